/*
 * Simulates the machine side of several serial handshakes for tavo-sim: an echoing reader and
 * punch, a DC2/XON start, a "!R"/"!S" dialogue with part numbers and ">" prompts, and a
 * line-by-line DLE "7" acknowledgement scheme. RunTapeControl treats the first two words as the
 * command and splits the rest into positional words, flags and option pairs. It converts the
 * numeric and bracket-notation options and hands them to one handler. Every handler talks through
 * one Wire, which bounds each write and read by a time-out and checks the cancel flag between 100
 * ms slices. Bytes go out and come in as they are, with no code conversion.
 */
#include "sim/tape_controls.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/host_fs.h"
#include "core/notation.h"
#include "core/text_format.h"

namespace tavo::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// DC1 and DC3 act as XON and XOFF; DC2 announces a punch, SUB ends a hybrid upload, ETX ends the
// PC's prompts, and EOT ends a line-by-line transfer.
constexpr unsigned char kXon = 0x11, kXoff = 0x13, kDc2 = 0x12, kSub = 0x1A, kEtx = 0x03,
                        kEot = 0x04;
// A Raskin control's acknowledgement and request of a line: DLE "7".
constexpr std::string_view kRaskinAck =
    "\x10"
    "7";
// The longest single blocking call on the line, so a cancel is noticed within about this long.
constexpr ms kSlice = 100ms;
// The longest line a hybrid download takes from the PC.
constexpr size_t kMaxLine = 64 * 1024;

// Lets unique_ptr close a FILE on early returns; paths that need fclose's result release the
// pointer and close it themselves.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

SimResult Usage(const std::string& text) {
  return SimResult::Fail(kExitUsage, text);
}

// The line with the waits every control here needs.
class Wire {
 public:
  // Keeps a reference to line, so the SerialLine must outlive the Wire; timeout bounds Put and
  // Expect, while Get takes its own limit.
  Wire(SerialLine& line, ms timeout, const std::atomic<bool>* cancel)
      : line_(line), timeout_(timeout), cancel_(cancel) {}

  // A null cancel pointer means the step cannot be cancelled.
  bool Cancelled() const { return cancel_ && cancel_->load(); }

  // Retries partial writes in slices of at most 100 ms. The deadline counts from the call and only
  // fails a slice that wrote nothing, so a slow but moving line can run past it. Empty input
  // returns Ok at once.
  SimResult Put(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t done = 0;
    Clock::time_point end = Clock::now() + timeout_;
    while (done < bytes.size()) {
      if (Cancelled()) return SimResult::Fail(kExitLineError, "Avbrutt");
      long n = line_.Write(data + done, bytes.size() - done, kSlice);
      if (n < 0) return SimResult::Fail(kExitLineError, "Skrivefeil p\xE5 linjen");
      done += static_cast<size_t>(n);
      if (n == 0 && Clock::now() >= end)
        return SimResult::Fail(kExitTimeout, "Tidsavbrudd: linjen tok ikke imot data");
    }
    return SimResult::Ok();
  }
  // Views the byte in place; Put is done with it before this returns.
  SimResult Put(unsigned char b) { return Put(std::string_view(reinterpret_cast<char*>(&b), 1)); }

  // One byte within limit: kByte, kTimeout, or kError (also when cancelled).
  SerialLine::Read Get(unsigned char& b, ms limit) {
    // Polls in slices of at most 100 ms so a cancel is seen between them; a cancel is reported as
    // kError. Example: a 250 ms limit waits 100, 100, then 50 ms.
    Clock::time_point end = Clock::now() + limit;
    for (;;) {
      if (Cancelled()) return SerialLine::Read::kError;
      // ceil keeps a remaining 0.4 ms from rounding down to zero, which would end the wait early.
      auto left = std::chrono::ceil<ms>(end - Clock::now());
      if (left <= ms::zero()) return SerialLine::Read::kTimeout;
      SerialLine::Read r = line_.ReadByte(b, std::min(left, kSlice));
      if (r != SerialLine::Read::kTimeout) return r;
    }
  }

  // Reads until text has come; what came before it (and the text) is added
  // to seen when given.
  SimResult Expect(std::string_view text, std::string* seen = nullptr) {
    // window holds recent bytes and is compared at its tail after each byte; the whole call shares
    // one deadline.
    std::string window;
    Clock::time_point end = Clock::now() + timeout_;
    while (window.size() < text.size() ||
           window.compare(window.size() - text.size(), text.size(), text) != 0) {
      unsigned char b;
      auto left = std::chrono::ceil<ms>(end - Clock::now());
      // At least 1 ms, so a byte already waiting is still taken after the deadline; otherwise Get
      // times out within about a millisecond.
      SerialLine::Read r = Get(b, std::max(left, ms(1)));
      if (r == SerialLine::Read::kError)
        return SimResult::Fail(kExitLineError, "Lesefeil p\xE5 linjen");
      if (r == SerialLine::Read::kTimeout)
        return SimResult::Fail(kExitTimeout,
                               "Tidsavbrudd: fikk ikke \"" + VisibleText(text) + "\"");
      window.push_back(static_cast<char>(b));
      if (seen) seen->push_back(static_cast<char>(b));
      // Trims to the last text.size() bytes once past 4096, which still matches a text that
      // straddles the cut; seen keeps every byte.
      if (window.size() > 4096) window.erase(0, window.size() - text.size());
    }
    return SimResult::Ok();
  }

  ms timeout() const { return timeout_; }

 private:
  SerialLine& line_;
  ms timeout_;
  const std::atomic<bool>* cancel_;
};

// The options of one command: "--name value" pairs; positional words stay.
struct Words {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;

  // The first pair with that name wins when an option is given twice.
  const std::string* Value(std::string_view name) const {
    for (const auto& [n, v] : options)
      if (n == name) return &v;
    return nullptr;
  }
  bool Flag(std::string_view name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    return false;
  }
};

// Starts at index 2 because words 0 and 1 are the command pair. A "--" word not in flagNames takes
// the next word as its value even if it starts with "--": "--idle --silent" gives idle the value
// "--silent".
bool Split(const std::vector<std::string>& words, const std::vector<std::string_view>& flagNames,
           Words& out, std::string& error) {
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("--")) {
      out.positional.push_back(w);
      continue;
    }
    bool isFlag = false;
    for (auto f : flagNames)
      isFlag = isFlag || w == f;
    if (isFlag) {
      out.flags.push_back(w);
    } else if (i + 1 < words.size()) {
      out.options.emplace_back(w, words[++i]);
    } else {
      error = "Mangler verdi etter " + w;
      return false;
    }
  }
  return true;
}

// Leaves value untouched when the option is absent, so the caller's default stands. Negative
// values are refused, so --lose and --wrong can be set only to 0 or more; their -1 default means
// none.
bool IntOption(const Words& w, std::string_view name, long& value, std::string& error) {
  const std::string* v = w.Value(name);
  if (!v) return true;
  int n = 0;
  if (!ParseIntText(*v, n) || n < 0) {
    error = "Ugyldig verdi for " + std::string(name) + ": " + *v;
    return false;
  }
  value = n;
  return true;
}

// Translates a copy from bracket notation, so value stays as it was when TranslateNotation fails.
bool TextOption(const Words& w, std::string_view name, std::string& value, std::string& error) {
  const std::string* v = w.Value(name);
  if (!v) return true;
  std::string t = *v;
  if (!TranslateNotation(t)) {
    error = "Ugyldig notasjon i " + std::string(name) + ": " + *v;
    return false;
  }
  value = t;
  return true;
}

// Appends to text rather than replacing it; a read error after some data leaves the part read
// appended.
SimResult ReadFileText(const std::string& path, std::string& text) {
  FilePtr in(HostFs::OpenFile(path, "rb"));
  if (!in) return SimResult::Fail(kExitLineError, "Kan ikke \xE5pne filen " + path);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0)
    text.append(buf, n);
  if (std::ferror(in.get())) return SimResult::Fail(kExitLineError, "Lesefeil i filen " + path);
  return SimResult::Ok();
}

// Captures everything that comes into out until the line is idle that long;
// with echo, every byte but flow control goes back (one of them lost or
// falsified when asked).
SimResult Capture(Wire& wire, const std::string& outFile, ms idle, bool echo, long lose,
                  long wrong) {
  // Opened before any wait, so a bad path fails at once and the file is truncated even when
  // nothing comes.
  FilePtr out(HostFs::OpenFile(outFile, "wb"));
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke opprette filen " + outFile);
  bool any = false, writeOk = true;
  long n = 0;
  for (;;) {
    unsigned char b;
    // The first byte may take the full time-out; after that, a gap of idle length ends the capture
    // normally.
    SerialLine::Read r = wire.Get(b, any ? idle : wire.timeout());
    if (r == SerialLine::Read::kError)
      return SimResult::Fail(kExitLineError, "Lesefeil p\xE5 linjen");
    if (r == SerialLine::Read::kTimeout) break;
    any = true;
    // A failed write doesn't stop the capture; it is reported once the line goes quiet.
    writeOk = writeOk && std::fputc(b, out.get()) != EOF;
    // XON and XOFF are stored but neither echoed nor counted, so lose and wrong index only echoed
    // bytes: lose 0 drops the first non-flow-control byte from the echo.
    if (!echo || b == kXon || b == kXoff) continue;
    long at = n++;
    if (at == lose) continue;
    // Flipping the lowest bit falsifies the byte: 'A' (0x41) goes back as 0x40.
    SimResult w = wire.Put(at == wrong ? static_cast<unsigned char>(b ^ 1) : b);
    if (!w.ok()) return w;
  }
  if (std::fclose(out.release()) != 0) writeOk = false;
  if (!writeOk) return SimResult::Fail(kExitLineError, "Skrivefeil i filen " + outFile);
  // Only a capture that got no byte at all counts as a time-out.
  if (!any) return SimResult::Fail(kExitTimeout, "Tidsavbrudd: ingen data");
  return SimResult::Ok();
}

// One byte at a time: the next goes only after the PC echoed the last. Any result but a byte, a
// cancel or line error included, is reported as a time-out.
SimResult EchoPunch(Wire& wire, const std::string& bytes) {
  for (unsigned char b : bytes) {
    SimResult r = wire.Put(b);
    if (!r.ok()) return r;
    unsigned char echo;
    SerialLine::Read got = wire.Get(echo, wire.timeout());
    if (got != SerialLine::Read::kByte)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: PC-en ekkoet ikke tegnet");
    if (echo != b) return SimResult::Fail(kExitLineError, "Feil ekko fra PC-en");
  }
  return SimResult::Ok();
}

SimResult HybridUpload(Wire& wire, const std::string& part, const std::string& file,
                       const std::string& answer) {
  std::string text;
  SimResult r = ReadFileText(file, text);
  if (r.ok()) r = wire.Put("!R");
  // The PC's prompts end in ETX; the part number is answered with CR, and bytes up to the next CR
  // LF are skipped.
  if (r.ok()) r = wire.Expect(std::string("Upload Part # ") + static_cast<char>(kEtx));
  if (r.ok()) r = wire.Put(part + "\r");
  std::string seen;
  if (r.ok()) r = wire.Expect("\r\n", &seen);
  if (!r.ok()) return r;
  // Either the PC is ready, or it asks before it overwrites.
  seen.clear();
  const std::string question = std::string(" Y OR N ") + static_cast<char>(kEtx);
  const std::string ready = "Ready To Receive*>";
  // Each byte gets the full time-out; more than 4096 bytes without either ending is taken as an
  // unknown reply.
  while (!seen.ends_with(question) && !seen.ends_with(ready)) {
    unsigned char b;
    if (wire.Get(b, wire.timeout()) != SerialLine::Read::kByte)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: PC-en svarte ikke p\xE5 delenummeret");
    seen.push_back(static_cast<char>(b));
    if (seen.size() > 4096) return SimResult::Fail(kExitLineError, "Ukjent svar fra PC-en");
  }
  if (seen.ends_with(question)) {
    // With an empty answer (--answer none) the step ends Ok without replying, leaving the PC's
    // question open.
    if (answer.empty()) return SimResult::Ok();  // stays silent
    r = wire.Put(answer + "\r");
    if (r.ok()) r = wire.Expect(ready);
    if (!r.ok()) return r;
  }
  // Line by line, each after the PC's ">".
  size_t at = 0;
  // Splits on LF, drops one CR before it, and sends each line with CR LF, waiting for ">" before
  // the next. A final LF adds no empty line, and an empty file sends only SUB. Example: "A\r\nB"
  // sends "A\r\n", waits for ">", then sends "B\r\n".
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r = wire.Put(line + "\r\n");
    if (r.ok()) r = wire.Expect(">");
    if (!r.ok()) return r;
  }
  return wire.Put(kSub);
}

SimResult HybridDownload(Wire& wire, const std::string& part, const std::string& outFile, ms idle) {
  SimResult r = wire.Put("!S");
  if (r.ok()) r = wire.Expect(std::string("Download Part # ") + static_cast<char>(kEtx));
  if (r.ok()) r = wire.Put(part + "\r");
  if (r.ok()) r = wire.Expect("Ready To Send*");
  if (!r.ok()) return r;
  // The file is opened only after the PC said it is ready, so a failed dialogue creates no file.
  FilePtr out(HostFs::OpenFile(outFile, "wb"));
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke opprette filen " + outFile);
  bool writeOk = true;
  std::string line;
  for (;;) {
    // Prompts with ">" before every line, including once more after the last line, whose silence
    // then ends the download.
    r = wire.Put('>');
    if (!r.ok()) return r;
    line.clear();
    unsigned char b = 0;
    SerialLine::Read got = SerialLine::Read::kTimeout;
    // A line is whatever arrives up to LF. A line reaching kMaxLine bytes without LF fails, but
    // one of exactly kMaxLine bytes ending in LF passes, since the LF test comes first.
    while ((got = wire.Get(b, idle)) == SerialLine::Read::kByte) {
      line.push_back(static_cast<char>(b));
      if (b == '\n') break;
      if (line.size() >= kMaxLine)
        return SimResult::Fail(kExitLineError, "Linjen fra PC-en er for lang");
    }
    if (got == SerialLine::Read::kError)
      return SimResult::Fail(kExitLineError, "Lesefeil p\xE5 linjen");
    writeOk = writeOk && std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
    // Bytes before the idle gap are written first, so a last line without LF is kept. Silence is
    // the only normal end: a PC that never sends yields an empty file and Ok.
    if (got == SerialLine::Read::kTimeout) break;  // no more lines
  }
  if (std::fclose(out.release()) != 0) writeOk = false;
  if (!writeOk) return SimResult::Fail(kExitLineError, "Skrivefeil i filen " + outFile);
  return SimResult::Ok();
}

// What a Raskin control reads from the PC: "R" answered with DLE "7" (or,
// spoilt, with a byte before it; or not at all), then each line answered
// the same way until EOT. The lines go to outFile with CR LF.
SimResult RaskinRead(Wire& wire, const std::string& outFile, ms idle, bool silent, bool spoil) {
  // silent stops after the request with Ok and leaves the PC unanswered.
  SimResult r = wire.Expect("R\r");
  if (!r.ok() || silent) return r;
  r = wire.Put(spoil ? "X" + std::string(kRaskinAck) : std::string(kRaskinAck));
  // With spoil an "X" precedes the acknowledgement and the step ends Ok without reading any line.
  if (!r.ok() || spoil) return r;
  FilePtr out(HostFs::OpenFile(outFile, "wb"));
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke opprette filen " + outFile);
  bool writeOk = true;
  std::string line;
  for (;;) {
    unsigned char b = 0;
    // Unlike the hybrid download, silence here is a time-out, since only EOT ends the reception.
    SerialLine::Read got = wire.Get(b, idle);
    if (got == SerialLine::Read::kError) return SimResult::Fail(kExitLineError, "Lesefeil");
    if (got == SerialLine::Read::kTimeout)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: PC-en sendte ikke EOT");
    // Bytes after the last CR are dropped when EOT comes.
    if (b == kEot) break;
    // Only CR closes a line; any other byte, LF included, stays in the line, so an LF after CR
    // starts the next line's text.
    if (b != '\r') {
      line.push_back(static_cast<char>(b));
      if (line.size() >= kMaxLine)
        return SimResult::Fail(kExitLineError, "Linjen fra PC-en er for lang");
      continue;
    }
    line += "\r\n";
    writeOk = writeOk && std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
    line.clear();
    r = wire.Put(kRaskinAck);
    if (!r.ok()) return r;
  }
  if (std::fclose(out.release()) != 0) writeOk = false;
  if (!writeOk) return SimResult::Fail(kExitLineError, "Skrivefeil i filen " + outFile);
  return SimResult::Ok();
}

// What a Raskin control sends when the PC fetches: after the PC's request
// (a line ended by CR), each line of file on the PC's DLE "7", then EOT.
// lines >= 0: only that many lines, then silence; overlong: a line longer
// than any program's first.
SimResult RaskinPunch(Wire& wire, const std::string& file, bool silent, long lines, bool overlong) {
  std::string text;
  SimResult r = ReadFileText(file, text);
  // Any bytes up to a CR count as the PC's request.
  if (r.ok()) r = wire.Expect("\r");
  if (!r.ok() || silent) return r;
  std::vector<std::string> out;
  // The overlong line of kMaxLine + 10 'X' bytes goes ahead of the file's lines.
  if (overlong) out.push_back(std::string(kMaxLine + 10, 'X'));
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (lines >= 0 && static_cast<long>(i) >= lines) return SimResult::Ok();
    r = wire.Expect(std::string(kRaskinAck));
    if (r.ok()) r = wire.Put(out[i] + "\r");
    if (!r.ok()) return r;
  }
  // One more acknowledgement is needed before EOT, so even an empty file waits for one DLE "7".
  r = wire.Expect(std::string(kRaskinAck));
  if (r.ok()) r = wire.Put(kEot);
  return r;
}

}  // namespace

SimResult RunTapeControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel) {
  if (words.size() < 2)
    return Usage(words.empty() ? "Mangler kommando" : words[0] + " trenger en underkommando");
  Wire wire(line, timeout, cancel);
  const std::string what = words[0] + " " + words[1];
  Words w;
  std::string error;
  if (!Split(words, {"--silent", "--spoil", "--overlong"}, w, error)) return Usage(error);
  // Defaults: idle 1.5 s, lose and wrong -1 (none), no trailer, start and stop "%", a single NUL
  // byte as first, answer "Y".
  long idleMs = 1500, lose = -1, wrong = -1, trailer = 0;
  std::string start = "%", stop = "%", first(1, '\0'), answer = "Y";
  if (!IntOption(w, "--idle", idleMs, error) || !IntOption(w, "--lose", lose, error) ||
      !IntOption(w, "--wrong", wrong, error) || !IntOption(w, "--trailer", trailer, error) ||
      !TextOption(w, "--start", start, error) || !TextOption(w, "--stop", stop, error) ||
      !TextOption(w, "--first", first, error) || !TextOption(w, "--answer", answer, error))
    return Usage(error);
  // The literal word "none" is checked against the raw option text and empties the answer.
  if (const std::string* a = w.Value("--answer"); a && *a == "none") answer.clear();
  const ms idle(idleMs);
  // Each step needs an exact count of positional words; any other count falls through to the usage
  // error.
  auto need = [&](size_t n) { return w.positional.size() == n; };

  if (what == "echo read" && need(1))
    return Capture(wire, w.positional[0], idle, true, lose, wrong);
  if (what == "echo punch" && need(1)) {
    std::string text;
    SimResult r = ReadFileText(w.positional[0], text);
    // With the defaults the echoed stream is a NUL, "%", the file, "%", and trailer LFs.
    if (r.ok())
      r = EchoPunch(wire,
                    first + start + text + stop + std::string(static_cast<size_t>(trailer), '\n'));
    return r;
  }
  if (what == "dc2 punch" && need(1)) {
    std::string text;
    SimResult r = ReadFileText(w.positional[0], text);
    if (r.ok()) r = wire.Put(kDc2);
    // Output starts only after the PC answers XON; any bytes before it are skipped.
    if (r.ok()) r = wire.Expect(std::string(1, static_cast<char>(kXon)));
    if (r.ok()) r = wire.Put(start + text + stop);
    return r;
  }
  if (what == "dc2 read" && need(1)) {
    // The capture begins with the PC's first DC2.
    SimResult r = wire.Expect(std::string(1, static_cast<char>(kDc2)));
    // --silent skips the XON, so the capture runs without the PC being told to go.
    if (r.ok() && !w.Flag("--silent")) r = wire.Put(kXon);
    if (!r.ok()) return r;
    return Capture(wire, w.positional[0], idle, false, -1, -1);
  }
  if (what == "hybrid upload" && need(2))
    return HybridUpload(wire, w.positional[0], w.positional[1], answer);
  if (what == "hybrid download" && need(2))
    return HybridDownload(wire, w.positional[0], w.positional[1], idle);
  if (what == "raskin read" && need(1))
    return RaskinRead(wire, w.positional[0], idle, w.Flag("--silent"), w.Flag("--spoil"));
  if (what == "raskin punch" && need(1))
    return RaskinPunch(wire, w.positional[0], w.Flag("--silent"), lose, w.Flag("--overlong"));
  // Unknown pairs, and known pairs with the wrong positional count, end here.
  return Usage("Ukjent bruk: " + what);
}

}  // namespace tavo::sim
