/*
 * Plays the far side of a 3964R link on a SerialLine. Send sets up a connection with STX and waits
 * for DLE, then writes the telegram with its DLEs doubled and a block check byte added. Receive
 * answers the PC's STX with DLE, collects the block through FrameReader3964R, and replies with DLE
 * to accept it or NAK to reject it. Every wait goes through Next, which reads in slices of at most
 * 100 ms so that the cancel flag is seen soon. blocksSeen_ and reacted_ persist for the partner's
 * lifetime, so the NAK count and the single reaction carry across the repeated Receive calls of
 * ReceiveAll.
 */
#include "sim/partner_3964r.h"

#include <cstdio>
#include <fstream>

#include "core/notation.h"
#include "core/text_format.h"
#include "links/frame_3964r.h"

namespace tavo::sim {

using Clock = std::chrono::steady_clock;

Partner3964R::Partner3964R(SerialLine& line, PartnerOptions options)
    : line_(line), options_(std::move(options)) {}

// A cancel comes back as kError, so callers see it as a line failure unless they check Cancelled()
// themselves. A byte or a line error returns at once; only the deadline ends the loop with
// kTimeout.
SerialLine::Read Partner3964R::Next(unsigned char& b, ms timeout) {
  // In slices, so a cancel is seen soon.
  Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    if (Cancelled()) return SerialLine::Read::kError;
    ms left = std::chrono::duration_cast<ms>(end - Clock::now());
    if (left <= ms(0)) return SerialLine::Read::kTimeout;
    SerialLine::Read r = line_.ReadByte(b, std::min(left, ms(100)));
    if (r != SerialLine::Read::kTimeout) return r;
  }
}

// A short write counts as failure, just like an error.
bool Partner3964R::Put(std::string_view bytes) {
  long n = line_.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       options_.timeout);
  return n == static_cast<long>(bytes.size());
}

SimResult Partner3964R::Send(std::string_view telegram) {
  // The DLE ETX ending is checked before doubling; the check byte is then computed over the
  // doubled block, ending included.
  if (telegram.size() < 2 || telegram.substr(telegram.size() - 2) != "\x10\x03")
    return SimResult::Fail(kExitUsage, "Telegrammet m\xE5 slutte med [DLE][ETX]");
  std::string block = DoubleDle3964R(telegram);
  block.push_back(static_cast<char>(BlockCheck3964R(block)));
  // Up to 5 block attempts of up to 3 STX each, so at most 15 STX before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool connected = false;
    for (int tries = 0; tries < 3 && !connected; ++tries) {
      if (!Put("\x02")) return SimResult::Fail(kExitLineError, "Skriving feilet");
      unsigned char b = 0;
      // The partner keeps its own send: an STX from the PC is passed over.
      for (int skipped = 0; skipped < 16; ++skipped) {
        SerialLine::Read r = Next(b, ms(2000));
        if (r != SerialLine::Read::kByte) break;
        if (b == kDle3964) {
          connected = true;
          break;
        }
        if (b == kNak3964) break;
      }
    }
    // Next reports a cancel only as a read that ends a try, so it is checked here before the next
    // attempt.
    if (Cancelled()) return SimResult::Fail(kExitLineError, "Avbrutt");
    if (!connected) continue;
    if (!Put(block)) return SimResult::Fail(kExitLineError, "Skriving feilet");
    unsigned char b = 0;
    // DLE accepts the block. NAK makes the outer loop connect again and resend the whole block.
    if (Next(b, ms(2000)) != SerialLine::Read::kByte)
      return SimResult::Fail(kExitTimeout, "Ingen kvittering for telegrammet");
    if (b == kDle3964) return SimResult::Ok();
    if (b != kNak3964) return SimResult::Fail(kExitLineError, "Ukjent kvittering");
  }
  return SimResult::Fail(kExitTimeout, "PC-en tok ikke imot telegrammet");
}

SimResult Partner3964R::Receive(std::string& telegram) {
  telegram.clear();
  unsigned char b = 0;
  for (;;) {
    // Every ignored byte restarts the full time-out, so a steady stream of non-STX bytes never
    // times out.
    SerialLine::Read r = Next(b, options_.timeout);
    if (r == SerialLine::Read::kTimeout)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: ingen STX");
    if (r == SerialLine::Read::kError)
      return SimResult::Fail(kExitLineError, Cancelled() ? "Avbrutt" : "Linjen feilet");
    if (b != kStx3964 || options_.silent) continue;
    // On the first STX only, the partner sends its own telegram instead of answering with DLE.
    // That STX is left unanswered.
    if (!options_.reaction.empty() && !reacted_) {
      reacted_ = true;
      SimResult sent = Send(options_.reaction);
      if (!sent.ok()) return sent;
      continue;  // the PC starts again with STX
    }
    if (!Put("\x10")) return SimResult::Fail(kExitLineError, "Skriving feilet");
    // Feeding stops on a complete frame, a bad frame, or 2 s without a byte; the last two leave
    // the state unequal to kComplete, so the block is NAKed.
    FrameReader3964R reader;
    while (reader.state() == FrameReader3964R::State::kMore &&
           Next(b, ms(2000)) == SerialLine::Read::kByte)
      reader.Feed(b);
    bool good = reader.state() == FrameReader3964R::State::kComplete;
    // Only complete blocks are counted, because of the short-circuit. With nakBlocks 2, the first
    // two good blocks get NAK and the third is accepted.
    if (good && blocksSeen_++ < options_.nakBlocks) good = false;
    if (!good) {
      if (!Put("\x15")) return SimResult::Fail(kExitLineError, "Skriving feilet");
      continue;
    }
    if (!Put("\x10")) return SimResult::Fail(kExitLineError, "Skriving feilet");
    telegram = reader.Telegram();
    // The answer goes out after the DLE, and its result becomes Receive's result, although
    // telegram is already filled.
    if (!options_.answer.empty()) return Send(options_.answer);
    return SimResult::Ok();
  }
}

// count <= 0 means no limit. Lines are appended to outFile, so earlier contents stay.
SimResult Partner3964R::ReceiveAll(const std::string& outFile, int count, ms idle) {
  std::ofstream out(outFile, std::ios::binary | std::ios::app);
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + outFile);
  ms saved = options_.timeout;
  for (int n = 0; count <= 0 || n < count; ++n) {
    // The first telegram may take the full time-out; later ones get only idle. The saved value is
    // restored after every Receive.
    if (n > 0) options_.timeout = idle;
    std::string telegram;
    SimResult r = Receive(telegram);
    options_.timeout = saved;
    if (!r.ok()) {
      // Silence after at least one telegram ends an open-ended run.
      if (n > 0 && count <= 0 && r.code == kExitTimeout && telegram.empty()) return SimResult::Ok();
      return r;
    }
    std::string line;
    char hex[4];
    // Each byte becomes two upper-case hex digits and a space, and the last space is dropped:
    // bytes 0x41 0x10 give "41 10".
    for (char c : telegram) {
      std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
      line += hex;
    }
    if (!line.empty()) line.pop_back();
    out << line << '\n';
    // Flushing after each line keeps the file current if the run is cancelled.
    out.flush();
  }
  return SimResult::Ok();
}

SimResult Run3964R(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                   const std::atomic<bool>* cancel) {
  PartnerOptions options;
  options.timeout = timeout;
  options.cancel = cancel;
  std::vector<std::string> rest;
  int count = 1;
  ms idle{2000};
  // words[0] is the command itself. Options may stand anywhere, and exactly two other words must
  // remain.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Takes the following word as the value and advances i past it; false when no word follows.
    auto value = [&](std::string& v) {
      if (i + 1 >= words.size()) return false;
      v = words[++i];
      return true;
    };
    std::string v;
    if (w == "--silent") {
      options.silent = true;
    } else if (w == "--nak" || w == "--count" || w == "--idle") {
      // --nak, --count and --idle share one non-negative integer parse; --count 0 means no limit,
      // and --idle is in milliseconds.
      int n = 0;
      if (!value(v) || !ParseIntText(v, n) || n < 0)
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w);
      if (w == "--nak") options.nakBlocks = n;
      if (w == "--count") count = n;
      if (w == "--idle") idle = ms(n);
    } else if (w == "--react" || w == "--answer") {
      // Both texts are written in bracket notation and sent through Send, so they must end with
      // DLE ETX.
      if (!value(v) || !TranslateNotation(v))
        return SimResult::Fail(kExitUsage, "Ugyldig tekst etter " + w);
      (w == "--react" ? options.reaction : options.answer) = v;
    } else {
      rest.push_back(w);
    }
  }
  if (rest.size() != 2)
    return SimResult::Fail(kExitUsage, "3964r trenger receive UTFIL eller send TEKST");
  Partner3964R partner(line, options);
  if (rest[0] == "receive") return partner.ReceiveAll(rest[1], count, idle);
  if (rest[0] == "send") {
    std::string t = rest[1];
    if (!TranslateNotation(t)) return SimResult::Fail(kExitUsage, "Ugyldig tekst: " + rest[1]);
    return partner.Send(t);
  }
  return SimResult::Fail(kExitUsage, "Ukjent 3964r-kommando: " + rest[0]);
}

}  // namespace tavo::sim
