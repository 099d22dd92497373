/*
 * SimMachine plays a tape machine, or a device from the peer registry, on a SerialLine. All output
 * passes through WriteOut, which paces bytes to the baud rate and cuts them into bursts. With
 * XON/XOFF, WriteOut also stops while the PC holds the line, keeping bytes read meanwhile in kept_
 * so that ReadRaw hands them out first. Read and Expect take bytes through ReadRaw and translate
 * them from the machine code unless raw. Run checks one command's words with CommandWords and
 * dispatches it, while RunScript splits each script line and passes it to Run, prefixing errors
 * with the file and line.
 */
#include "sim/sim_machine.h"

#include "sim/peer_registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "core/control_chars.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "core/win1252.h"

namespace tavo::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// No wait is longer than this between two looks at the cancel flag.
constexpr ms kSlice = 100ms;
// Bytes received while punching kept for a later read; older ones go first.
constexpr std::size_t kKeptLimit = 64 * 1024;
// File and capture buffers.
constexpr std::size_t kChunk = 4096;

// Deleter for FilePtr; closes the file only when one was opened.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// For messages, a duration in seconds as %g: 2500 ms gives "2.5" and 30000 ms gives "30".
std::string Seconds(ms duration) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(duration.count()) / 1000.0);
  return buf;
}

// Rounds up, so a wait is not cut to zero while time remains: 0.3 ms left gives 1 ms. Never
// negative.
ms Left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<ms>(deadline - Clock::now());
  return left > ms::zero() ? left : ms::zero();
}

// The whole text must be a decimal number in [min, max]. A sign of '+', spaces or trailing text
// fail, and value is unchanged on failure.
bool ParseLong(std::string_view text, long& value, long min, long max) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  value = v;
  return true;
}

// Seconds, with decimals ("2", "0.5"), as milliseconds.
bool ParseSeconds(const std::string& text, ms& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double s = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters, NaN or infinity, negatives, and anything beyond a
  // year.
  if (errno != 0 || *end != '\0' || !std::isfinite(s) || s < 0 || s > 86400.0 * 365) return false;
  // Rounds to the nearest millisecond: "0.5" gives 500 ms and "0.0004" gives 0.
  value = ms(static_cast<long long>(std::llround(s * 1000.0)));
  return true;
}

SimResult Usage(std::string text) {
  return SimResult::Fail(kExitUsage, std::move(text));
}

// Bracket notation to bytes; false on a token that cannot be read.
bool Notation(const std::string& text, std::string& bytes) {
  bytes = text;
  return TranslateNotation(bytes);
}

SimResult BadNotation(std::string_view option, std::string_view text) {
  return Usage("Ugyldig notasjon i " + std::string(option) + ": " + std::string(text));
}

// Options of one command: "--name value" pairs and bare flags, after the
// positional words.
class CommandWords {
 public:
  // Holds a reference to words, so the object must not outlive the vector.
  explicit CommandWords(const std::vector<std::string>& words) : words_(words) {}

  // The positional word n (after the command), or nullptr.
  const std::string* Positional(std::size_t n) const {
    // Words starting with "--" that are not known flags are taken to carry a value, so Check must
    // run first to fill flags_. Example: in "read --raw out.txt", once Check has been given --raw
    // as a flag, Positional(0) is out.txt.
    std::size_t seen = 0;
    for (std::size_t i = 1; i < words_.size(); ++i) {
      if (words_[i].starts_with("--")) {
        if (!IsFlag(words_[i])) ++i;  // skip the value
        continue;
      }
      if (seen++ == n) return &words_[i];
    }
    return nullptr;
  }

  // Checks every option against the known ones and the positional count.
  SimResult Check(const std::vector<std::string_view>& valued,
                  const std::vector<std::string_view>& flags, std::size_t positional) {
    // Options and positional words may be mixed in any order; an unknown option or a missing value
    // ends the check at that word.
    flags_ = flags;
    std::size_t seen = 0;
    for (std::size_t i = 1; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (!w.starts_with("--")) {
        ++seen;
        continue;
      }
      if (IsFlag(w)) continue;
      if (std::find(valued.begin(), valued.end(), w) == valued.end())
        return Usage("Ukjent valg for " + words_[0] + ": " + w);
      if (i + 1 >= words_.size()) return Usage("Mangler verdi etter " + w);
      ++i;
    }
    if (seen < positional) return Usage("For f\xE5 argumenter til " + words_[0]);
    if (seen > positional) return Usage("For mange argumenter til " + words_[0]);
    return SimResult::Ok();
  }

  // When an option is repeated, the last value counts.
  const std::string* Value(std::string_view option) const {
    const std::string* found = nullptr;
    for (std::size_t i = 1; i + 1 < words_.size(); ++i)
      if (words_[i] == option) found = &words_[i + 1];
    return found;
  }
  // A flag counts wherever it stands after the command word.
  bool Flag(std::string_view flag) const {
    return std::find(words_.begin() + 1, words_.end(), flag) != words_.end();
  }

 private:
  bool IsFlag(const std::string& w) const {
    return std::find(flags_.begin(), flags_.end(), w) != flags_.end();
  }

  const std::vector<std::string>& words_;
  std::vector<std::string_view> flags_;
};

}  // namespace

// Each {NAME} is replaced from left to right, and inserted text is not searched again: "{NAME}.NC"
// with name P1 gives "P1.NC".
std::string RequestText(std::string_view name, std::string_view templ) {
  constexpr std::string_view kField = "{NAME}";
  std::string text;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = templ.find(kField, pos);
    if (at == std::string_view::npos) break;
    text.append(templ.substr(pos, at - pos));
    text.append(name);
    pos = at + kField.size();
  }
  text.append(templ.substr(pos));
  return text;
}

// code is left unchanged when the name matches none of the three.
bool ParseCodeName(std::string_view name, int& code) {
  if (SameText(name, "ASCII"))
    code = kCodeAscii;
  else if (SameText(name, "ISO"))
    code = kCodeIso;
  else if (SameText(name, "EIA"))
    code = kCodeEia;
  else
    return false;
  return true;
}

// Splits on spaces, tabs, CR and LF. A double quote switches quoting on or off anywhere in a word
// and is itself dropped: send "A B"C gives send and "A BC". A pair of quotes alone makes an empty
// word, and an unclosed quote gives false.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        word += c;
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return false;
  if (inWord) words.push_back(std::move(word));
  return true;
}

SimMachine::SimMachine(SerialLine& line, MachineOptions options) : line_(line), options_(options) {}

bool SimMachine::Cancelled() const {
  return options_.cancel && options_.cancel->load();
}

SimResult SimMachine::Cancel() const {
  return SimResult::Fail(kExitLineError, "Avbrutt");
}

// Appends the line's last error text when there is one.
SimResult SimMachine::LineFailure(std::string_view what) const {
  std::string error = line_.LastError();
  return SimResult::Fail(kExitLineError, std::string(what) + (error.empty() ? "" : ": " + error));
}

SerialLine::Read SimMachine::ReadRaw(unsigned char& byte, ms timeout) {
  // Kept bytes come first, with neither pacing nor waiting.
  if (!kept_.empty()) {
    byte = kept_.front();
    kept_.pop_front();
    return SerialLine::Read::kByte;
  }
  // Pacing assumes ten bit times per byte. At 9600 baud that is 960 bytes/s, so 16 bytes are due
  // about 16.7 ms after the origin, and being more than 100 ms behind starts a new origin.
  if (options_.pacedRead && options_.baud > 0 && readBytes_ % 16 == 0) {
    // Every 16 bytes (a UART's FIFO), wait until they are due; after a
    // silence pacing starts over instead of catching up.
    using Sec = std::chrono::duration<double>;
    const double perSecond = options_.baud / 10.0;
    double elapsed = Sec(Clock::now() - readOrigin_).count();
    double due = static_cast<double>(readBytes_) / perSecond;
    if (readBytes_ == 0 || elapsed > due + 0.1) {
      readOrigin_ = Clock::now();
      readBytes_ = 0;
    } else if (due > elapsed) {
      std::this_thread::sleep_for(Sec(due - elapsed));
    }
  }
  SerialLine::Read r = line_.ReadByte(byte, timeout);
  if (r == SerialLine::Read::kByte) ++readBytes_;
  return r;
}

// The first read waits up to timeout, and later reads take only what is already there. Returns
// false only on a line error; a quiet line gives true.
bool SimMachine::TakeIncoming(ms timeout) {
  unsigned char b;
  for (;;) {
    SerialLine::Read r = line_.ReadByte(b, timeout);
    if (r == SerialLine::Read::kError) return false;
    if (r == SerialLine::Read::kTimeout) return true;
    timeout = ms::zero();  // after the first byte take only what is waiting
    if (b == kXoff) {
      held_ = true;
    } else if (b == kXon) {
      held_ = false;
    } else {
      // XON and XOFF only change held_, while every other byte is kept. Beyond 64 KiB, the oldest
      // kept byte is dropped.
      if (kept_.size() >= kKeptLimit) kept_.pop_front();
      kept_.push_back(b);
    }
  }
}

SimResult SimMachine::WriteOut(const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  Clock::time_point lastProgress = Clock::now();
  // A new pace origin is set only when no bytes have been paced since the last restart, so
  // consecutive calls continue one schedule.
  if (options_.baud > 0 && pacedBytes_ == 0) paceOrigin_ = Clock::now();
  while (done < size) {
    if (Cancelled()) return Cancel();
    if (options_.xonXoff) {
      // While held, each look waits up to a slice for XON; otherwise it only takes what is already
      // waiting.
      if (!TakeIncoming(held_ ? kSlice : ms::zero())) return LineFailure("Lesefeil p\xE5 linjen");
      if (held_) {
        // The time-out runs from the last byte that went out, not from when the hold began.
        if (Clock::now() - lastProgress >= options_.timeout)
          return SimResult::Fail(
              kExitTimeout, "Tidsavbrudd: holdt av XOFF i " + Seconds(options_.timeout) + " s");
        // Pacing starts over once output resumes, without catching up.
        paceOrigin_ = Clock::now();
        pacedBytes_ = 0;
        continue;
      }
    }
    const auto burst = static_cast<std::size_t>(std::max(options_.burst, 0));
    // Without bursts, XON/XOFF output goes in pieces of 256 so that an XOFF is noticed between
    // them; otherwise in pieces of 4096.
    std::size_t chunk = burst > 0 ? burst : options_.xonXoff ? std::size_t{256} : kChunk;
    chunk = std::min(chunk, size - done);
    if (options_.baud > 0) {
      // Byte k (from 0) is due k * 10 / baud seconds after the pace origin.
      using Sec = std::chrono::duration<double>;
      const double perSecond = options_.baud / 10.0;
      double elapsed = Sec(Clock::now() - paceOrigin_).count();
      // One is added because byte 0 is due at the origin. At 9600 baud and 50 ms elapsed, 48 + 1 =
      // 49 bytes are due.
      auto due = static_cast<std::uint64_t>(elapsed * perSecond) + 1;
      // Far behind (the line was slow to take bytes): start over rather than
      // catch up in a rush.
      if (due > pacedBytes_ + burst + std::max(16.0, perSecond / 20)) {
        paceOrigin_ = Clock::now();
        pacedBytes_ = 0;
        elapsed = 0;
        due = 1;
      }
      // Bursts end where the count since the pace origin reaches a multiple
      // of their size. One cut short (the end of this call, a short write)
      // is finished by the next write, and the bursts stay in step.
      if (burst > 0) chunk = std::min<std::size_t>(chunk, burst - pacedBytes_ % burst);
      // A burst goes when its last byte is due; without bursts, whatever is
      // due goes.
      const std::uint64_t need = burst > 0 ? chunk : 1;
      // With burst 16 at 9600 baud from a fresh origin, the sixteenth byte is due at 15/960 s,
      // about 15.6 ms. The sleep is capped at one slice so that cancel and XOFF are looked at
      // again.
      if (due < pacedBytes_ + need) {
        Sec wait(static_cast<double>(pacedBytes_ + need - 1) / perSecond - elapsed);
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(wait), kSlice));
        continue;
      }
      // Without bursts, only the bytes already due go out.
      if (burst == 0) chunk = std::min<std::size_t>(chunk, due - pacedBytes_);
    }
    // A zero return means the line took nothing within the slice, which counts toward the time-out
    // and is not an error.
    long n = line_.Write(data + done, chunk, kSlice);
    if (n < 0) return LineFailure("Skrivefeil p\xE5 linjen");
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      pacedBytes_ += static_cast<std::uint64_t>(n);
      bytesSent_ += static_cast<std::uint64_t>(n);
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress >= options_.timeout) {
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: linjen tok ikke imot data p\xE5 " +
                                               Seconds(options_.timeout) + " s");
    }
  }
  return SimResult::Ok();
}

SimResult SimMachine::WriteCoded(std::string_view text) {
  // Each byte goes through the machine-code table, one buffer of 4096 at a time.
  const CodeTable& table = ToMachineTable(options_.code);
  unsigned char buf[kChunk];
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), sizeof buf);
    for (std::size_t i = 0; i < n; ++i)
      buf[i] = table[static_cast<unsigned char>(text[i])];
    SimResult r = WriteOut(buf, n);
    if (!r.ok()) return r;
    text.remove_prefix(n);
  }
  return SimResult::Ok();
}

SimResult SimMachine::WriteNuls(int count) {
  // NUL is NUL in every code.
  static constexpr unsigned char kNuls[256] = {};
  SimResult r;
  // Sent in pieces of 256 from one static block of zeros; the loop stops at the first failure.
  for (int left = count; left > 0 && r.ok(); left -= 256)
    r = WriteOut(kNuls, static_cast<std::size_t>(std::min(left, 256)));
  return r;
}

SimResult SimMachine::PunchText(std::string_view text) {
  return WriteCoded(text);
}

SimResult SimMachine::SendRaw(std::string_view bytes) {
  return WriteOut(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

SimResult SimMachine::Punch(std::string_view file, const PunchOptions& options) {
  FilePtr in(HostFs::OpenFile(file, "rb"));
  if (!in)
    return SimResult::Fail(kExitLineError, "Kan ikke \xE5pne filen " + std::string(file) + ": " +
                                               std::strerror(errno));
  // Order: leader NULs, start text, the file, stop text, trailer NULs. All text goes through the
  // machine code, and the first failing step ends the punch.
  SimResult r = WriteNuls(options.leader);
  if (r.ok()) r = WriteCoded(options.start);
  char buf[kChunk];
  while (r.ok()) {
    std::size_t n = std::fread(buf, 1, sizeof buf, in.get());
    if (n > 0) r = WriteCoded(std::string_view(buf, n));
    // A short read means end of file or a read error; ferror tells them apart.
    if (n < sizeof buf) {
      if (std::ferror(in.get()))
        return SimResult::Fail(kExitLineError, "Lesefeil i filen " + std::string(file));
      break;
    }
  }
  if (r.ok()) r = WriteCoded(options.stop);
  if (r.ok()) r = WriteNuls(options.trailer);
  return r;
}

SimResult SimMachine::Request(std::string_view name, std::string_view templ) {
  return WriteCoded(RequestText(name, templ));
}

SimResult SimMachine::Wait(ms duration) {
  Clock::time_point end = Clock::now() + duration;
  while (Clock::now() < end) {
    if (Cancelled()) return Cancel();
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), kSlice));
  }
  return SimResult::Ok();
}

SimResult SimMachine::Expect(std::string_view text, ms timeout, bool raw) {
  // Empty text matches at once, without reading.
  if (text.empty()) return SimResult::Ok();
  // raw reads through the ASCII table instead of the machine's code.
  const CodeTable& table = FromMachineTable(raw ? kCodeAscii : options_.code);
  // The last text.size() bytes seen, compared after each byte.
  std::string window;
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (Cancelled()) return Cancel();
    ms left = Left(deadline);
    // After the deadline, bytes already waiting are still examined, so a match that has arrived is
    // not lost.
    if (left == ms::zero() && kept_.empty() && line_.Available() == 0)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: fikk ikke \"" + VisibleText(text) +
                                               "\" innen " + Seconds(timeout) + " s");
    unsigned char b;
    SerialLine::Read r = ReadRaw(b, std::min(left, kSlice));
    if (r == SerialLine::Read::kError) return LineFailure("Lesefeil p\xE5 linjen");
    if (r == SerialLine::Read::kTimeout) continue;
    ++bytesRead_;
    window += static_cast<char>(table[b]);
    // Keeps only the last text.size() bytes: expecting "OK", the bytes "xOK" leave "OK" and match.
    if (window.size() > text.size()) window.erase(0, window.size() - text.size());
    if (window == text) return SimResult::Ok();
  }
}

SimResult SimMachine::Read(std::string_view outFile, const ReadOptions& options) {
  // The output file is created or truncated before anything is read, so even a failed read leaves
  // a file.
  FilePtr out(HostFs::OpenFile(outFile, "wb"));
  if (!out)
    return SimResult::Fail(kExitLineError, "Kan ikke opprette filen " + std::string(outFile) +
                                               ": " + std::strerror(errno));
  // A time-out given with the read replaces the machine's own.
  const ms timeout = options.timeout.value_or(options_.timeout);

  // For none and xon there is no modem line to change, so this returns true.
  auto raise = [&](bool on) {
    switch (options.startSignal) {
      case StartSignal::kRts:
        return line_.SetRts(on);
      case StartSignal::kDtr:
        return line_.SetDtr(on);
      default:
        return true;
    }
  };
  if (!raise(true)) return LineFailure("Kan ikke sette startsignalet");
  // The XON start signal is sent raw, not through the machine code.
  if (options.startSignal == StartSignal::kXon) {
    SimResult r = SendRaw(std::string_view("\x11", 1));
    if (!r.ok()) return r;
  }

  const CodeTable& table = FromMachineTable(options_.code);
  // The stop byte, or -1 for none (a plain int: GCC's release build warns
  // falsely about an optional here).
  const int stopByte = options.raw || !options.stop ? -1 : *options.stop;
  // A printable stop byte ends reception only after data, and it is written to the file. A leading
  // '%' before any data is stored as data. A control-character stop ends reception at any point
  // and is not written.
  const bool printableStop = stopByte >= 32;
  bool dataSeen = false, stopped = false, idleEnd = false, writeOk = true;
  long sinceXoff = 0;
  bool xoffSent = false;
  long whileHeld = 0;      // bytes that came while our XOFF held the line
  std::string heldCounts;  // one line per XOFF, for options.xoffLog
  Clock::time_point xoffUntil{};
  Clock::time_point lastByte = Clock::now();
  SimResult result;

  while (!stopped) {
    if (Cancelled()) {
      result = Cancel();
      break;
    }
    Clock::time_point now = Clock::now();
    // At the end of a pause, XON goes out and the count of bytes that came during the hold becomes
    // one line of the log.
    if (xoffSent && now >= xoffUntil) {
      SimResult r = SendRaw(std::string_view("\x11", 1));
      if (!r.ok()) {
        result = r;
        break;
      }
      xoffSent = false;
      heldCounts += std::to_string(whileHeld) + "\n";
    }
    // The next moment something is due: the idle end, the time-out, XON.
    Clock::time_point next = lastByte + timeout;
    if (dataSeen && options.idle > ms::zero()) next = std::min(next, lastByte + options.idle);
    if (xoffSent) next = std::min(next, xoffUntil);
    ms wait = std::min(Left(next), kSlice);

    unsigned char raw;
    SerialLine::Read r = ReadRaw(raw, wait);
    if (r == SerialLine::Read::kError) {
      result = LineFailure("Lesefeil p\xE5 linjen");
      break;
    }
    if (r == SerialLine::Read::kTimeout) {
      now = Clock::now();
      // Idle silence ends the read only after data; before that, only the time-out applies.
      if (dataSeen && options.idle > ms::zero() && now - lastByte >= options.idle) {
        idleEnd = true;
        break;
      }
      if (now - lastByte >= timeout) {
        result = SimResult::Fail(
            kExitTimeout,
            dataSeen ? "Tidsavbrudd: ingen stopptegn, linjen stille i " + Seconds(timeout) + " s"
                     : "Tidsavbrudd: ingen data p\xE5 " + Seconds(timeout) + " s");
        break;
      }
      continue;
    }
    ++bytesRead_;
    if (xoffSent) ++whileHeld;
    // lastByte is updated before NULs are skipped, so leader and blank tape keep the idle and
    // time-out clocks from running out.
    lastByte = Clock::now();
    unsigned char b = options.raw ? raw : table[raw];
    if (b == 0 && !options.raw) continue;  // leader, trailer and blank tape
    if (stopByte >= 0 && b == stopByte && (!printableStop || dataSeen)) {
      if (printableStop) writeOk = writeOk && std::fputc(b, out.get()) != EOF;
      stopped = true;
      break;
    }
    dataSeen = true;
    writeOk = writeOk && std::fputc(b, out.get()) != EOF;
    // Bytes keep counting while our XOFF is in force, so once the count is reached, the next XOFF
    // follows the first data byte after XON.
    if (options.xoffEvery > 0 && ++sinceXoff >= options.xoffEvery && !xoffSent) {
      sinceXoff = 0;
      SimResult w = SendRaw(std::string_view("\x13", 1));
      if (!w.ok()) {
        result = w;
        break;
      }
      xoffSent = true;
      whileHeld = 0;
      xoffUntil = Clock::now() + options.xoffPause;
    }
  }

  // Output held by our XOFF is released whatever ended the reception.
  if (xoffSent && result.code != kExitLineError) SendRaw(std::string_view("\x11", 1));
  // The last hold's count is recorded even when reception ended during it.
  if (xoffSent) heldCounts += std::to_string(whileHeld) + "\n";
  if (!options.xoffLog.empty()) {
    FilePtr log(HostFs::OpenFile(options.xoffLog, "wb"));
    // The log is written even when no XOFF was sent, which leaves an empty file.
    if (!log || std::fputs(heldCounts.c_str(), log.get()) < 0 || std::fclose(log.release()) != 0)
      writeOk = false;
  }
  // The start signal is dropped whatever happened, and its result is ignored.
  raise(false);
  if (std::fflush(out.get()) != 0) writeOk = false;
  if (std::fclose(out.release()) != 0) writeOk = false;
  // A file write error outranks the reception's own result.
  if (!writeOk)
    return SimResult::Fail(kExitLineError, "Skrivefeil i filen " + std::string(outFile));
  // A stop byte or idle end is success; any other end returns the failure it set.
  if (stopped || idleEnd) return SimResult::Ok();
  return result;
}

SimResult SimMachine::Run(const std::vector<std::string>& words) {
  if (words.empty()) return Usage("Mangler kommando");
  const std::string& cmd = words[0];
  CommandWords cw(words);

  auto timeoutOption = [&](ms& value) -> SimResult {
    if (const std::string* t = cw.Value("--timeout"))
      if (!ParseSeconds(*t, value)) return Usage("Ugyldig verdi for --timeout: " + *t);
    return SimResult::Ok();
  };

  // Peers are looked up before the built-in commands and receive all words unchecked.
  if (const PeerRow* peer = FindPeer(cmd))
    return peer->run(line_, words, options_.timeout, options_.cancel);

  if (cmd == "punch") {
    SimResult c = cw.Check({"--start", "--stop", "--leader", "--trailer"}, {}, 1);
    if (!c.ok()) return c;
    PunchOptions po;
    for (auto [option, target] : {std::pair{"--start", &po.start}, std::pair{"--stop", &po.stop}})
      if (const std::string* t = cw.Value(option))
        if (!Notation(*t, *target)) return BadNotation(option, *t);
    for (auto [option, target] :
         {std::pair{"--leader", &po.leader}, std::pair{"--trailer", &po.trailer}}) {
      long n = 0;
      if (const std::string* t = cw.Value(option)) {
        // Leader and trailer counts run from 0 to 1048576 NULs.
        if (!ParseLong(*t, n, 0, 1 << 20))
          return Usage("Ugyldig verdi for " + std::string(option) + ": " + *t);
        *target = static_cast<int>(n);
      }
    }
    // Check has required one positional word, so Positional(0) is not null here.
    return Punch(*cw.Positional(0), po);
  }

  if (cmd == "read") {
    SimResult c = cw.Check({"--start-signal", "--stop", "--idle", "--timeout", "--xoff-every",
                            "--xoff-ms", "--xoff-log"},
                           {"--raw"}, 1);
    if (!c.ok()) return c;
    ReadOptions ro;
    ro.raw = cw.Flag("--raw");
    if (ro.raw && cw.Value("--stop")) return Usage("--raw og --stop kan ikke brukes sammen");
    if (const std::string* t = cw.Value("--start-signal")) {
      if (SameText(*t, "xon"))
        ro.startSignal = StartSignal::kXon;
      else if (SameText(*t, "rts"))
        ro.startSignal = StartSignal::kRts;
      else if (SameText(*t, "dtr"))
        ro.startSignal = StartSignal::kDtr;
      else if (SameText(*t, "none"))
        ro.startSignal = StartSignal::kNone;
      else
        return Usage("Ugyldig verdi for --start-signal: " + *t);
    }
    // "none" clears the stop byte; anything else must come to exactly one byte after notation.
    if (const std::string* t = cw.Value("--stop")) {
      std::string bytes;
      if (SameText(*t, "none"))
        ro.stop.reset();
      else if (!Notation(*t, bytes) || bytes.size() != 1)
        return Usage("--stop m\xE5 v\xE6re ett tegn (eller none): " + *t);
      else
        ro.stop = static_cast<unsigned char>(bytes[0]);
    }
    long n = 0;
    if (const std::string* t = cw.Value("--idle")) {
      if (!ParseLong(*t, n, 0, 86400L * 1000)) return Usage("Ugyldig verdi for --idle: " + *t);
      ro.idle = ms(n);
    }
    if (const std::string* t = cw.Value("--xoff-every")) {
      if (!ParseLong(*t, n, 0, 1L << 30)) return Usage("Ugyldig verdi for --xoff-every: " + *t);
      ro.xoffEvery = n;
    }
    if (const std::string* t = cw.Value("--xoff-ms")) {
      if (!ParseLong(*t, n, 0, 3600L * 1000)) return Usage("Ugyldig verdi for --xoff-ms: " + *t);
      ro.xoffPause = ms(n);
    }
    if (const std::string* t = cw.Value("--xoff-log")) ro.xoffLog = *t;
    if (cw.Value("--timeout")) {
      ms t{};
      SimResult r = timeoutOption(t);
      if (!r.ok()) return r;
      ro.timeout = t;
    }
    // Without a stop byte, only idle silence can end the read successfully, so --idle is required.
    if (ro.raw && ro.idle == ms::zero())
      return Usage("--raw trenger --idle (ellers ender lesingen aldri)");
    if (!ro.stop && ro.idle == ms::zero())
      return Usage("--stop none trenger --idle (ellers ender lesingen aldri)");
    return Read(*cw.Positional(0), ro);
  }

  if (cmd == "request") {
    SimResult c = cw.Check({"--template"}, {}, 1);
    if (!c.ok()) return c;
    // The request text passes through the notation, and {NAME} is replaced later by RequestText.
    std::string templ(kDefaultRequestTemplate);
    if (const std::string* t = cw.Value("--template"))
      if (!Notation(*t, templ)) return BadNotation("--template", *t);
    return Request(*cw.Positional(0), templ);
  }

  if (cmd == "send" || cmd == "expect") {
    bool isSend = cmd == "send";
    // send takes no valued options, expect takes --timeout, and both accept --raw. Without --raw,
    // send goes through the machine code.
    SimResult c = cw.Check(
        isSend ? std::vector<std::string_view>{} : std::vector<std::string_view>{"--timeout"},
        {"--raw"}, 1);
    if (!c.ok()) return c;
    std::string bytes;
    if (!Notation(*cw.Positional(0), bytes)) return BadNotation(cmd, *cw.Positional(0));
    bool raw = cw.Flag("--raw");
    if (isSend) return raw ? SendRaw(bytes) : PunchText(bytes);
    ms t = options_.timeout;
    SimResult r = timeoutOption(t);
    if (!r.ok()) return r;
    return Expect(bytes, t, raw);
  }

  if (cmd == "wait") {
    SimResult c = cw.Check({}, {}, 1);
    if (!c.ok()) return c;
    long n = 0;
    if (!ParseLong(*cw.Positional(0), n, 0, 86400L * 1000))
      return Usage("Ugyldig ventetid: " + *cw.Positional(0));
    return Wait(ms(n));
  }

  if (cmd == "settings") {
    SimResult c = cw.Check({"--until", "--timeout"}, {}, 1);
    if (!c.ok()) return c;
    ms t = options_.timeout;
    SimResult r = timeoutOption(t);
    if (!r.ok()) return r;
    // Without --until the search text is empty, which any text contains, so the first reading is
    // written at once.
    const std::string* until = cw.Value("--until");
    return Settings(*cw.Positional(0), until ? *until : "", t);
  }

  // Refused here because Run handles one command at a time and a script line may not start another
  // script.
  if (cmd == "script") return Usage("Et skript kan ikke kalle et annet skript");
  return Usage("Ukjent kommando: " + cmd);
}

SimResult SimMachine::Settings(std::string_view outFile, std::string_view until, ms timeout) {
  if (!options_.lineSettings)
    return Usage("Linjens innstillinger kan bare leses p\xE5 en pseudoterminal (--pty)");
  auto end = std::chrono::steady_clock::now() + timeout;
  std::string text = options_.lineSettings();
  // The settings are polled every 50 ms until they contain the text or the time-out passes.
  while (text.find(until) == std::string::npos) {
    if (Cancelled()) return Cancel();
    if (std::chrono::steady_clock::now() >= end)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: innstillingene ble aldri \"" +
                                               std::string(until) + "\" (" + text + ")");
    std::this_thread::sleep_for(ms(50));
    text = options_.lineSettings();
  }
  FilePtr out(HostFs::OpenFile(outFile, "wb"));
  if (!out || std::fputs((text + "\n").c_str(), out.get()) < 0 || std::fclose(out.release()) != 0)
    return SimResult::Fail(kExitLineError, "Skrivefeil i filen " + std::string(outFile));
  return SimResult::Ok();
}

// Lines are limited to 64 KiB. Blank lines and lines starting with # are skipped, and the first
// failing command ends the script with its file and line prefixed.
SimResult SimMachine::RunScript(std::string_view file) {
  FilePtr in(HostFs::OpenFile(file, "rb"));
  if (!in)
    return SimResult::Fail(kExitLineError, "Kan ikke \xE5pne skriptet " + std::string(file) + ": " +
                                               std::strerror(errno));
  std::string line;
  int number = 0;
  bool more = true;
  while (more) {
    line.clear();
    int c;
    while ((c = std::fgetc(in.get())) != EOF && c != '\n') {
      if (line.size() >= 64 * 1024)
        return Usage("Skriptet " + std::string(file) + " linje " + std::to_string(number + 1) +
                     ": linjen er for lang");
      line += static_cast<char>(c);
    }
    // A last line without a newline still runs; a CR before the newline is treated as a space by
    // SplitWords.
    more = c != EOF;
    if (!more && std::ferror(in.get()))
      return SimResult::Fail(kExitLineError, "Lesefeil i skriptet " + std::string(file));
    ++number;
    std::vector<std::string> words;
    std::string where = "Skriptet " + std::string(file) + " linje " + std::to_string(number) + ": ";
    if (!SplitWords(line, words)) return Usage(where + "anf\xF8rselstegn mangler slutt");
    if (words.empty() || words[0].starts_with("#")) continue;
    SimResult r = Run(words);
    if (!r.ok()) {
      r.message = where + r.message;
      return r;
    }
  }
  return SimResult::Ok();
}

}  // namespace tavo::sim
