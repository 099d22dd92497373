/*
 * Plays the control side of the Heidenhain block protocol over a serial line. RunHeidenhain parses
 * options and a verb, then one HeidenhainControl runs a single Upload, Download or List. Every
 * read goes through Next, which splits each wait into reads of at most 100 ms so the cancel flag
 * is seen, and copies each received byte to the wire file. Reply and ReadBlock build on Next to
 * take the PC's one-byte answers and its STX-to-ETB blocks. Failures come back as a SimResult that
 * carries either a time-out or a line-error exit code.
 */
#include "sim/heidenhain_control.h"

#include "core/text_format.h"
#include "protocols/heidenhain/block_codec.h"

namespace tavo::sim {

using namespace heidenhain;

namespace {

// Builds SOH, type letter, name, direction letter and ETB, then appends the check byte that
// BlockCheck computes over all the bytes before it.
std::string CommandBlock(char type, const std::string& name, char letter) {
  std::string body = std::string(1, static_cast<char>(kSoh)) + type + name + letter;
  body.push_back(static_cast<char>(kEtb));
  body.push_back(static_cast<char>(BlockCheck(body)));
  return body;
}

// Sends of one upload line before the upload is given up as refused.
constexpr int kAttempts = 5;

}  // namespace

HeidenhainControl::HeidenhainControl(SerialLine& line, HeidenhainOptions options)
    : line_(line), options_(std::move(options)) {
  // Opened in append mode, so several runs collect their bytes in one wire file.
  if (!options_.wire.empty()) wire_.open(options_.wire, std::ios::binary | std::ios::app);
}

bool HeidenhainControl::Next(unsigned char& b, ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Cancel ends the wait with false, which callers treat the same as a time-out.
  while (!(options_.cancel && options_.cancel->load())) {
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0)) return false;
    // Each read waits at most 100 ms, so a set cancel flag is noticed within about a tenth of a
    // second. A line error ends the wait, while a short time-out only goes round again.
    SerialLine::Read r = line_.ReadByte(b, std::min(left, ms(100)));
    if (r == SerialLine::Read::kByte) {
      if (wire_.is_open()) wire_.put(static_cast<char>(b)).flush();
      return true;
    }
    if (r == SerialLine::Read::kError) return false;
  }
  return false;
}

// Succeeds only when every byte was written within the options' time-out.
bool HeidenhainControl::Put(std::string_view bytes) {
  return line_.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     options_.timeout) == static_cast<long>(bytes.size());
}

unsigned char HeidenhainControl::Reply() {
  unsigned char b;
  // XON and XOFF are flow-control bytes and never an answer, so they are skipped.
  while (Next(b, options_.timeout))
    if (b != kXon && b != kXoff) return b;
  return 0;
}

bool HeidenhainControl::ReadBlock(std::string& text, bool& good) {
  text.clear();
  unsigned char b;
  // The STX the caller has already consumed is put back, so the check is computed over the same
  // bytes the PC's check byte covers.
  std::string data(1, static_cast<char>(kStx));
  while (Next(b, options_.timeout)) {
    if (b == kEtb) {
      unsigned char check;
      if (!Next(check, options_.timeout)) return false;
      good = check == (BlockCheck(data) ^ kEtb);
      // The returned text leaves out the STX.
      text = data.substr(1);
      return true;
    }
    // A block longer than any line is noise.
    if (data.size() > kMaxBlock) return false;
    data.push_back(static_cast<char>(b));
  }
  return false;
}

SimResult HeidenhainControl::Upload(const std::string& file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  // The file is opened before anything is sent, so a missing file never starts a transfer on the
  // line.
  if (!in) return SimResult::Fail(kExitLineError, "Kan ikke lese " + file);
  if (!Put(CommandBlock(options_.type, name, 'A')))
    return SimResult::Fail(kExitLineError, "Linjen tok ikke kommandoen");
  if (unsigned char r = Reply(); r != kAck)
    return SimResult::Fail(kExitTimeout, "PC-en svarte ikke ACK p\xE5 kommandoen");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // The CR is removed so that files with CR LF and files with LF give the same blocks.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is too long is a usage error, reported before anything of it is sent. The
    // message uses number + 1 because number still counts only the lines already sent.
    if (line.size() > kMaxBlock - 2)
      return SimResult::Fail(kExitUsage, "Linje " + std::to_string(number + 1) + " er for lang");
    ++number;
    const std::string block = FrameBlock(line, false);
    // A fault is injected once. For example, with --bad-check 3 the third line is first sent with
    // its last byte XOR 0x40, the PC must answer NAK, and then the loop below sends the correct
    // block.
    if (number == options_.badCheck) {
      std::string bad = block;
      bad.back() = static_cast<char>(bad.back() ^ 0x40);
      if (!Put(bad)) return SimResult::Fail(kExitLineError, "Linjen tok ikke blokken");
      if (Reply() != kNak)
        return SimResult::Fail(kExitTimeout, "PC-en svarte ikke NAK p\xE5 feil kontrolltegn");
    }
    bool acknowledged = false;
    // A NAK, or any other answer that is not zero, leads to a resend. Silence (a Reply of 0) fails
    // at once with a time-out.
    for (int i = 0; i < kAttempts && !acknowledged; ++i) {
      if (!Put(block)) return SimResult::Fail(kExitLineError, "Linjen tok ikke blokken");
      unsigned char r = Reply();
      if (r == 0)
        return SimResult::Fail(kExitTimeout,
                               "PC-en svarte ikke p\xE5 linje " + std::to_string(number));
      acknowledged = r == kAck;
    }
    if (!acknowledged)
      return SimResult::Fail(kExitLineError,
                             "PC-en avviste linje " + std::to_string(number) + " fem ganger");
  }
  // ETX EOT ends the transfer.
  if (!Put(std::string{static_cast<char>(kEtx), static_cast<char>(kEot)}))
    return SimResult::Fail(kExitLineError, "Linjen tok ikke slutten");
  if (options_.message.empty()) return SimResult::Ok();
  unsigned char b;
  // Bytes before an STX are skipped. Each block is answered with ACK or NAK, and a block with a
  // bad check byte is waited for again. The first good block alone decides whether the upload
  // succeeds.
  while (Next(b, options_.timeout)) {
    if (b != kStx) continue;
    std::string text;
    bool good = false;
    if (!ReadBlock(text, good)) break;
    Put(std::string(1, static_cast<char>(good ? kAck : kNak)));
    if (!good) continue;
    if (!text.empty() && text.back() == ' ') text.pop_back();
    if (text == options_.message) return SimResult::Ok();
    return SimResult::Fail(kExitLineError,
                           "PC-en meldte \"" + text + "\", ikke \"" + options_.message + "\"");
  }
  return SimResult::Fail(kExitTimeout, "Ingen melding fra PC-en");
}

SimResult HeidenhainControl::Download(const std::string& name, const std::string& outFile) {
  std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + outFile);
  if (!Put(CommandBlock(options_.type, name, 'E')))
    return SimResult::Fail(kExitLineError, "Linjen tok ikke kommandoen");
  // For the whole directory the control asks for the next file after each
  // one; an end with no file before it is the end of the directory.
  const bool all = name.empty();
  // number counts every stored line, for nakLine. sinceEnd counts the lines since the last
  // command, which separates the end of one file from the end of the directory.
  int number = 0, sinceEnd = 0;
  bool refused = false;
  unsigned char b;
  while (Next(b, options_.timeout)) {
    if (b == kEtx) {
      if (all && sinceEnd > 0) {
        sinceEnd = 0;
        if (!Put(CommandBlock(options_.type, "", 'E')))
          return SimResult::Fail(kExitLineError, "Linjen tok ikke kommandoen");
        continue;
      }
      if (!Put(std::string(1, static_cast<char>(kEot))))
        return SimResult::Fail(kExitLineError, "Linjen tok ikke EOT");
      out.flush();
      return out ? SimResult::Ok() : SimResult::Fail(kExitLineError, "Skrivefeil i " + outFile);
    }
    if (b != kStx) continue;
    std::string text;
    bool good = false;
    if (!ReadBlock(text, good)) break;
    // The refusal happens only once. number does not advance, so the resent line gets the same
    // number and is then accepted because refused is set.
    if (good && number + 1 == options_.nakLine && !refused) {
      refused = true;
      good = false;
    } else if (good) {
      ++number;
      ++sinceEnd;
      // A space the PC added to keep the check byte printable is no part
      // of the line.
      if (!text.empty() && text.back() == ' ') text.pop_back();
      out << text << "\r\n";
    }
    if (!Put(std::string(1, static_cast<char>(good ? kAck : kNak))))
      return SimResult::Fail(kExitLineError, "Linjen tok ikke svaret");
  }
  // Reached on time-out, on cancel, or when a block grew too long.
  return SimResult::Fail(kExitTimeout, "PC-en avsluttet ikke sendingen med ETX");
}

// The bytes are stored raw. The first byte may take up to the full time-out, and after that the
// listing ends once the line has been quiet for idle.
SimResult HeidenhainControl::List(const std::string& outFile) {
  std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + outFile);
  if (!Put("\x1BO D\r\n")) return SimResult::Fail(kExitLineError, "Linjen tok ikke kommandoen");
  unsigned char b;
  if (!Next(b, options_.timeout)) return SimResult::Fail(kExitTimeout, "Ingen katalogliste kom");
  do
    out.put(static_cast<char>(b));
  while (Next(b, options_.idle));
  out.flush();
  return out ? SimResult::Ok() : SimResult::Fail(kExitLineError, "Skrivefeil i " + outFile);
}

SimResult RunHeidenhain(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                        const std::atomic<bool>* cancel) {
  HeidenhainOptions options;
  options.timeout = timeout;
  options.cancel = cancel;
  std::vector<std::string> positional;
  // words[0] is the command word itself. Options may appear anywhere among the positional words.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("--")) {
      positional.push_back(w);
      continue;
    }
    if (w == "--all") {
      // The whole directory: a command without a name.
      positional.push_back("");
      continue;
    }
    if (i + 1 >= words.size()) return SimResult::Fail(kExitUsage, "Mangler verdi etter " + w);
    const std::string& v = words[++i];
    int n = 0;
    if (w == "--type") {
      if (v.size() != 1) return SimResult::Fail(kExitUsage, "--type tar ett tegn");
      options.type = v[0];
    } else if (w == "--bad-check" || w == "--nak" || w == "--idle") {
      if (!ParseIntText(v, n) || n < 0)
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w + ": " + v);
      if (w == "--bad-check") options.badCheck = n;
      if (w == "--nak") options.nakLine = n;
      // The --idle value is taken as milliseconds.
      if (w == "--idle") options.idle = ms(n);
    } else if (w == "--message") {
      options.message = v;
    } else if (w == "--wire") {
      options.wire = v;
    } else {
      return SimResult::Fail(kExitUsage, "Ukjent valg for heidenhain: " + w);
    }
  }
  const std::string verb = positional.empty() ? "" : positional[0];
  HeidenhainControl control(line, options);
  // upload FIL NAVN | download NAVN UTFIL | download --all UTFIL | list UTFIL
  if (verb == "upload" && positional.size() == 3)
    return control.Upload(positional[1], positional[2]);
  if (verb == "download" && positional.size() == 3)
    return control.Download(positional[1], positional[2]);
  if (verb == "list" && positional.size() == 2) return control.List(positional[1]);
  return SimResult::Fail(
      kExitUsage, "Bruk: heidenhain upload FIL NAVN | download (NAVN | --all) UTFIL | list UTFIL");
}

}  // namespace tavo::sim
