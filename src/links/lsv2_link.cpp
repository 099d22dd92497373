/*
 * Runs the LSV2 link over a LineIo. Send plays the master: ENQ, wait for DLE 0, the framed block,
 * wait for DLE 1, then EOT. ReadTelegram, Receive and NextSlaveTelegram take the control's
 * telegrams through ReadBlock, which feeds bytes into an Lsv2BlockReader and answers each block.
 * Spontaneous reports met while receiving, or while a send gives way, go through IsReport and
 * Enqueue into queue_, and NextSlaveTelegram hands them out later. Each loop is bounded by the
 * class constants and checks line_.Stopped(), so a stop request ends it with kTerminated.
 */
#include "links/lsv2_link.h"

#include <chrono>
#include <thread>

#include "core/notation.h"

namespace tavo {

namespace {

// The second bytes of DLE 0, which answers ENQ, and DLE 1, which acknowledges a block.
constexpr unsigned char kDigit0 = '0';
constexpr unsigned char kDigit1 = '1';

// The line's read attempts for the time a scope runs.
class ReadAttempts {
 public:
  // The current count is saved before it is overridden, so the destructor puts it back even when
  // the scope is left by an early return.
  ReadAttempts(LineIo& line, int attempts) : line_(line), saved_(line.ReadAttempts()) {
    line_.SetReadAttempts(attempts);
  }
  ~ReadAttempts() { line_.SetReadAttempts(saved_); }
  // Copying is deleted so that only one object restores the saved count.
  ReadAttempts(const ReadAttempts&) = delete;
  ReadAttempts& operator=(const ReadAttempts&) = delete;

 private:
  LineIo& line_;
  int saved_;
};

}  // namespace

// Each enumerator has its own text; the return after the switch covers a value outside the
// enumerators.
std::string Lsv2ResultText(Lsv2Result result) {
  switch (result) {
    case Lsv2Result::kOk:
      return {};
    case Lsv2Result::kTooLong:
      return "Telegrammet er lengre enn 2500 tegn";
    case Lsv2Result::kNoConnection:
      return "NC svarer ikke p\xE5 ENQ";
    case Lsv2Result::kRefused:
      return "NC avviste forbindelsen (NAK)";
    case Lsv2Result::kNoAck:
      return "Telegrammet ble ikke kvittert";
    case Lsv2Result::kLineFailed:
      return "Skriving til linjen feilet";
    case Lsv2Result::kNoTelegram:
      return "Mottok ikke noe telegram";
    case Lsv2Result::kBadBlocks:
      return "Telegrammet kom ikke fram feilfritt";
    case Lsv2Result::kTerminated:
      return "Kanalen stopper";
  }
  return {};
}

bool Lsv2Link::Put(std::string_view bytes, bool once) {
  return line_.Send(bytes, once);
}

bool Lsv2Link::PutByte(unsigned char byte, bool once) {
  // The view points at the parameter itself, which lives for the whole call.
  return Put(std::string_view(reinterpret_cast<const char*>(&byte), 1), once);
}

// Sleeps in 20 ms steps, so a stop is noticed within about 20 ms; ms of zero or less returns at
// once.
void Lsv2Link::Pause(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!line_.Stopped() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool Lsv2Link::ReadOnce(unsigned char& byte) {
  ReadAttempts one(line_, 1);
  return line_.ReadByte(false, byte);
}

// Makes up to kMaxNoise + 1 reads (65) with the line's configured attempts. anything is only set,
// never cleared, so callers start it false.
bool Lsv2Link::AwaitOneOf(std::string_view wanted, unsigned char& byte, bool& anything) {
  for (int skipped = 0; skipped <= kMaxNoise; ++skipped) {
    if (line_.Stopped() || !line_.ReadByte(false, byte)) return false;
    anything = true;
    if (wanted.find(static_cast<char>(byte)) != std::string_view::npos) return true;
  }
  return false;
}

// Reads with PollByte until it reports no byte, the line stops or kMaxDrain bytes have come; first
// is returned when nothing came.
unsigned char Lsv2Link::DrainNoise(unsigned char first) {
  unsigned char last = first, b = 0;
  for (size_t n = 0; n < kMaxDrain && !line_.Stopped(); ++n) {
    if (!line_.PollByte(b)) break;
    last = b;
  }
  return last;
}

bool Lsv2Link::AnswerEnq() {
  static constexpr char kDle0[] = {static_cast<char>(kLsv2Dle), static_cast<char>(kDigit0)};
  return Put(std::string_view(kDle0, 2), true);
}

// An empty added prefix matches every text.
bool Lsv2Link::IsReport(std::string_view text) const {
  if (Lsv2IsSpontaneous(text)) return true;
  for (const std::string& prefix : reportPrefixes_)
    if (text.starts_with(prefix)) return true;
  return false;
}

// An operating-mode report whose flag is not '1' is dropped without a message; Push fails only
// when kSlots texts wait.
void Lsv2Link::Enqueue(std::string_view text) {
  if (!Lsv2KeepSpontaneous(text)) return;
  if (!queue_.Push(text)) report_.Message("FEIL: Egenmeldingsk\xF8 er full");
}

// count is the number of attempts, so 1 means the first one succeeded and nothing is shown.
// lastText is empty when the last attempt left no block text (noise, a read that stopped,
// malformed or oversized), which selects the time-out text.
void Lsv2Link::ReportRetries(int count, const std::string& lastText) {
  if (count <= 1) return;
  if (options_.plainRetryText) {
    report_.TrafficNote(true, "BCC");
    report_.Message("Retransmittering pga. BCC-feil");
    return;
  }
  if (lastText.empty()) {
    report_.TrafficNote(true, "TimeOut");
    report_.Message("TimeOut, komplett linje ikke mottatt");
  } else {
    report_.TrafficNote(true, "BCC");
    report_.Message("Retransmittering pga. BCC-feil: " + VisibleText(lastText));
  }
}

Lsv2Result Lsv2Link::Send(std::string_view text) {
  // An over-long text is refused before anything goes on the line.
  if (text.size() > Lsv2BlockReader::kMaxText) return Lsv2Result::kTooLong;
  line_.SetReadAttempts(3);
  static constexpr char kSetupAnswers[] = {static_cast<char>(kLsv2Nak), static_cast<char>(kLsv2Dle),
                                           static_cast<char>(kLsv2Enq)};
  static constexpr char kDle0[] = {static_cast<char>(kLsv2Dle), static_cast<char>(kDigit0)};

  // Connection setup: ENQ until the control answers DLE 0.
  bool connected = false, refused = false;
  for (int tries = 0, limit = kConnectTries; !connected && !refused && tries < limit; ++tries) {
    if (line_.Stopped()) return Lsv2Result::kTerminated;
    // limit drops back to kConnectTries on every try and is raised only by a collision, so the
    // higher bound holds only while collisions go on. Example: collisions on tries 0 to 5, then no
    // answer on try 6: tries becomes 7, limit is 4, and the loop ends.
    limit = kConnectTries;
    // A failed write counts as a try.
    if (!PutByte(kLsv2Enq, true)) continue;
    unsigned char b = 0;
    bool anything = false;
    if (!AwaitOneOf(std::string_view(kSetupAnswers, 3), b, anything)) continue;
    if (b == kLsv2Enq) {
      // Both sides want to send: the control goes first.
      limit = kConnectTriesAfterEnq;
      if (!Put(std::string_view(kDle0, 2), true)) continue;
      std::string theirs;
      // ReadTelegram is told the ENQ is answered, since DLE 0 has just been sent.
      if (ReadTelegram(true, theirs) == Lsv2Result::kOk) {
        if (options_.queue && IsReport(theirs))
          Enqueue(theirs);
        else
          report_.MessageNow("Forkaster: " + VisibleText(theirs));
      }
      Pause(500);
    } else if (b == kLsv2Nak) {
      refused = true;
    } else if (ReadOnce(b)) {
      if (b == kDigit0)
        connected = true;
      else if (b == kDigit1)
        PutByte(kLsv2Eot, true);  // an acknowledgement out of turn
    }
  }
  if (!connected) {
    // EOT goes out after a refusal too.
    PutByte(kLsv2Eot, true);
    report_.EndTrafficLine();
    if (line_.Stopped()) return Lsv2Result::kTerminated;
    return refused ? Lsv2Result::kRefused : Lsv2Result::kNoConnection;
  }

  // The block, until the control acknowledges it with DLE 1.
  static constexpr char kAckAnswers[] = {static_cast<char>(kLsv2Dle), static_cast<char>(kLsv2Nak)};
  // Built once and sent unchanged on every repetition.
  const std::string frame = Lsv2Frame(text);
  bool acked = false, written = true;
  // count rises once for each ENQ re-ask in the inner loop and once for each new sending of the
  // frame, both against kBlockTries. Example: NAK to the first frame makes count 1, the frame goes
  // again, and DLE 1 ends the loop.
  for (int count = 0; !acked && count < kBlockTries;) {
    if (line_.Stopped()) return Lsv2Result::kTerminated;
    // When the write fails the inner loop is skipped and the attempt still counts; written keeps
    // only the last write's outcome, which picks the result at the end.
    written = Put(frame, false);
    while (written && !line_.Stopped()) {
      line_.SetReadAttempts(3);
      unsigned char b = 0;
      bool anything = false, nak = false;
      if (AwaitOneOf(std::string_view(kAckAnswers, 2), b, anything)) {
        if (b == kLsv2Nak)
          nak = true;
        else if (ReadOnce(b) && b == kDigit1)
          acked = true;
      }
      if (acked || nak || !anything) break;
      // Something came, but no acknowledgement: ask for it again.
      ++count;
      PutByte(kLsv2Enq, false);
      // The outer ++count then also runs, so the outer condition fails.
      if (count >= kBlockTries) break;
    }
    if (acked) break;
    ++count;
  }
  // EOT ends the transmission either way, so that the control does not
  // wait for a block that will not come.
  PutByte(kLsv2Eot, true);
  report_.EndTrafficLine();
  if (acked) return Lsv2Result::kOk;
  if (line_.Stopped()) return Lsv2Result::kTerminated;
  return written ? Lsv2Result::kNoAck : Lsv2Result::kLineFailed;
}

// enqAnswered is in and out: false means the control's ENQ is awaited first. count counts block
// attempts and noise bursts together.
Lsv2Result Lsv2Link::ReadBlock(std::string& text, unsigned char& end, bool& enqAnswered) {
  static constexpr char kDle0[] = {static_cast<char>(kLsv2Dle), static_cast<char>(kDigit0)};
  static constexpr char kDle1[] = {static_cast<char>(kLsv2Dle), static_cast<char>(kDigit1)};
  int count = 0;
  int restarts = 0;  // "T BD" telegrams dropped after noise
  bool afterNoise = false;
  std::string lastText;
  Lsv2BlockReader reader(options_.chains);
  for (;;) {
    if (line_.Stopped()) return Lsv2Result::kTerminated;
    if (!enqAnswered) {
      unsigned char b = 0;
      if (!line_.ReadByte(false, b)) {
        if (line_.Stopped()) return Lsv2Result::kTerminated;
        // A failed read before any attempt means nothing came (kNoTelegram); after attempts it
        // means faulty blocks.
        return count == 0 ? Lsv2Result::kNoTelegram : Lsv2Result::kBadBlocks;
      }
      // Anything but ENQ is dropped; the block is read all the same.
      if (b == kLsv2Enq && !Put(std::string_view(kDle0, 2), true)) return Lsv2Result::kLineFailed;
      enqAnswered = true;
    }

    // Block attempts.
    bool good = false, noise = false;
    unsigned char noiseLast = ' ';
    while (!good) {
      reader.Reset();
      unsigned char lastFed = ' ';
      while (reader.state() == Lsv2BlockReader::State::kMore) {
        if (line_.Stopped()) return Lsv2Result::kTerminated;
        // Bytes before the check are read with one attempt each; only the check byte waits with
        // the line's configured attempts. A failed read leaves the reader in kMore, which the
        // switch below leaves unanswered.
        bool got = reader.AwaitingCheck() ? line_.ReadByte(false, lastFed) : ReadOnce(lastFed);
        if (!got) break;
        reader.Feed(lastFed);
      }
      if (line_.Stopped()) return Lsv2Result::kTerminated;
      // Cleared for every attempt, so only a complete or bad-check block leaves text for
      // ReportRetries.
      lastText.clear();
      switch (reader.state()) {
        case Lsv2BlockReader::State::kNoise:
          noise = true;
          noiseLast = DrainNoise(lastFed);
          break;
        case Lsv2BlockReader::State::kComplete:
          if (!Put(std::string_view(kDle1, 2), false)) return Lsv2Result::kLineFailed;
          good = true;
          lastText = reader.Text();
          break;
        case Lsv2BlockReader::State::kBadCheck:
          lastText = reader.Text();
          report_.TrafficNote(false, "BCC=" + Visible(reader.Expected()));
          // count 0 to 2 get NAK; count 3, the last of kReceiveAttempts, gets EOT.
          if (!PutByte(count < 3 ? kLsv2Nak : kLsv2Eot, false)) return Lsv2Result::kLineFailed;
          break;
        case Lsv2BlockReader::State::kTooLong: {
          if (options_.oversizeIsNoise) {
            noise = true;
            noiseLast = DrainNoise(lastFed);
            break;
          }
          // Let the rest of the oversized block pass, then refuse it.
          unsigned char b = 0;
          for (size_t n = 0; n < kMaxDrain && ReadOnce(b); ++n) {
          }
          report_.MessageNow("Blokken er lengre enn 2500 tegn");
          if (!PutByte(count < 3 ? kLsv2Nak : kLsv2Eot, false)) return Lsv2Result::kLineFailed;
          break;
        }
        default:  // incomplete or malformed: not answered
          break;
      }
      // A burst leaves without ++count here; it is counted once below.
      if (noise) break;
      ++count;
      if (!good && count >= kReceiveAttempts) {
        ReportRetries(count, lastText);
        report_.EndTrafficLine();
        return Lsv2Result::kBadBlocks;
      }
    }

    if (noise) {
      // The first byte after a burst comes again from step one; an ENQ
      // that closed the burst is answered now. A burst counts as an attempt.
      enqAnswered = false;
      // noiseLast is the byte that ended the burst.
      if (noiseLast == kLsv2Enq) {
        if (!Put(std::string_view(kDle0, 2), true)) return Lsv2Result::kLineFailed;
        enqAnswered = true;
      }
      afterNoise = true;
      if (++count >= kReceiveAttempts) {
        ReportRetries(count, lastText);
        report_.EndTrafficLine();
        return Lsv2Result::kBadBlocks;
      }
      continue;
    }

    text = reader.Text();
    end = reader.End();
    if (end == kLsv2Etx) {
      // The control's closing EOT; anything else is the start of what
      // follows and stays for the next read.
      unsigned char b = 0;
      if (ReadOnce(b) && b != kLsv2Eot) line_.PushBack(b);
    }
    ReportRetries(count, lastText);
    report_.EndTrafficLine();
    // A "T BD" ending with ETX that follows a noise burst is dropped, and reading starts over with
    // fresh attempts and a new ENQ wait. afterNoise is not reset, so at most three such telegrams
    // are dropped and the fourth is returned.
    if (afterNoise && end == kLsv2Etx && text == "T BD" && ++restarts < kReceiveAttempts) {
      count = 0;
      enqAnswered = false;
      continue;
    }
    return Lsv2Result::kOk;
  }
}

// enqAnswered goes by reference into ReadBlock and is set after each ETB block, because the next
// block follows without an ENQ. Example: "T AB12" with ETB, then "T AB34" with ETX, gives "T
// AB1234"; a continuation of four characters or fewer adds nothing.
Lsv2Result Lsv2Link::ReadTelegram(bool enqAnswered, std::string& text) {
  text.clear();
  for (int block = 0; block < kMaxChainBlocks; ++block) {
    std::string part;
    unsigned char end = kLsv2Etx;
    Lsv2Result result = ReadBlock(part, end, enqAnswered);
    if (result != Lsv2Result::kOk) {
      text.clear();
      return result;
    }
    // A continuation block repeats the telegram code (4 characters).
    if (block == 0)
      text = std::move(part);
    else if (part.size() > 4)
      text.append(part, 4);
    if (end == kLsv2Etx) return Lsv2Result::kOk;
    enqAnswered = true;
  }
  // Reached after kMaxChainBlocks blocks that all ended with ETB.
  text.clear();
  report_.MessageNow("Telegrammet har for mange blokker");
  return Lsv2Result::kBadBlocks;
}

// Each queued report makes the next read wait for a new ENQ. After kMaxSpontaneousInRow reports in
// a row the result is kNoTelegram; with the queue off the first telegram is returned whatever it
// is.
Lsv2Result Lsv2Link::Receive(bool enqAnswered, std::string& text) {
  for (int n = 0; n < kMaxSpontaneousInRow; ++n) {
    Lsv2Result result = ReadTelegram(enqAnswered, text);
    if (result != Lsv2Result::kOk || !options_.queue || !IsReport(text)) return result;
    Enqueue(text);
    enqAnswered = false;
  }
  text.clear();
  return Lsv2Result::kNoTelegram;
}

Lsv2Result Lsv2Link::NextSlaveTelegram(bool enqAnswered, std::string& text) {
  // An answered ENQ means a telegram is already on its way on the line, so it is read before
  // anything queued.
  if (enqAnswered || queue_.Empty()) return ReadTelegram(enqAnswered, text);
  queue_.Pop(text);
  return Lsv2Result::kOk;
}

}  // namespace tavo
