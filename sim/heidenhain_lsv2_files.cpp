/*
 * Serves a directory of files to the PC over LSV2 telegrams, using SimLsv2Control only for the
 * link-level Send and Receive. Serve receives telegrams and Handle dispatches on their
 * four-character code. The login state and the C_DC subdirectory decide whether a name is accepted
 * and where it lands. A file being written goes to a ".part" file beside its target and is renamed
 * only at T_FD. DropWriting removes an unfinished file on logout, on another C_FL, on too much
 * data, on an error and at the end of serving.
 */
#include "sim/heidenhain_lsv2_files.h"

#include <cstdio>

#include "core/notation.h"
#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo::sim {

namespace {

namespace fs = std::filesystem;

// How long SendFile waits for the PC's T_OK after each S_FL block.
constexpr ms kReplyWait{10000};
// A file the memory takes, at most.
constexpr size_t kMaxFile = 64 * 1024 * 1024;
// Blocks the control sends carry fewer than this many characters of lines.
constexpr size_t kBlockLimit = 120;
// Lines read from a file are cut to this many characters before they are sent.
constexpr size_t kMaxLine = 2400;

// The name after a four-character code, up to the first control byte.
std::string NameAfterCode(const std::string& text) {
  // For example, "R_FL" followed by "PART.H" and a NUL gives "PART.H".
  std::string name;
  for (size_t i = 4; i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20; ++i)
    name.push_back(text[i]);
  return name;
}

}  // namespace

HhLsv2FileServer::HhLsv2FileServer(SerialLine& line, HhLsv2FilesOptions options,
                                   const std::atomic<bool>* cancel)
    : link_(
          line,
          [&] {
            Lsv2ControlOptions o;
            o.dir = options.dir;
            o.logFile = options.logFile;
            o.wireFile = options.wireFile;
            return o;
          }(),
          cancel),
      options_(std::move(options)) {}

bool HhLsv2FileServer::ValidPath(const std::string& path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("\\/", start);
    std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    // ValidName rejects empty parts, parts that start with a dot, and parts longer than 32
    // characters, so "..", "a//b" and a trailing separator all fail.
    if (!SimLsv2Control::ValidName(part)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

fs::path HhLsv2FileServer::Where(const std::string& name) const {
  fs::path p = fs::path(options_.dir);
  std::string rel = subdir_.empty() ? name : subdir_ + "/" + name;
  // The PC may use backslashes; they are turned into slashes here.
  for (char& c : rel)
    if (c == '\\') c = '/';
  return p / rel;
}

void HhLsv2FileServer::DropWriting() {
  if (writing_.empty()) return;
  out_.close();
  std::error_code ec;
  fs::remove(part_, ec);
  notes_.push_back("? filen " + writing_.filename().string() + " ble ikke avsluttet");
  writing_.clear();
}

SimResult HhLsv2FileServer::OpenForWriting(const std::string& name) {
  std::error_code ec;
  // Names are refused before a login, as well as when they are not valid paths.
  if (!loggedIn_ || !ValidPath(name)) {
    notes_.push_back("? ugyldig filnavn " + VisibleText(name));
    return Reply(false);
  }
  fs::path target = Where(name);
  // An existing file is never overwritten; the PC gets T_ER.
  if (fs::exists(target, ec)) {
    notes_.push_back("? filen finnes fra f\xF8r: " + name);
    return Reply(false);
  }
  // A file still being written is dropped before a new one starts.
  DropWriting();
  writing_ = target;
  part_ = target;
  part_ += ".part";
  out_.open(part_, std::ios::binary | std::ios::trunc);
  written_ = 0;
  if (!out_) {
    writing_.clear();
    return Reply(false);
  }
  return Reply(true);
}

SimResult HhLsv2FileServer::SendFile(const std::string& name) {
  std::error_code ec;
  fs::path file = Where(name);
  if (!loggedIn_ || !ValidPath(name) || !fs::is_regular_file(file, ec)) {
    notes_.push_back("? ukjent fil " + VisibleText(name));
    return Reply(false);
  }
  std::ifstream in(file, std::ios::binary);
  std::string block, line, answer;
  // Sends the gathered block as one S_FL telegram and requires T_OK before the next one.
  auto flush = [&]() -> SimResult {
    SimResult sent = link_.Send("S_FL" + block);
    if (!sent.ok()) return sent;
    SimResult got = link_.Receive(answer, kReplyWait);
    if (!got.ok()) return got;
    if (answer != "T_OK") return SimResult::Fail(kExitLineError, "Ventet T_OK, fikk " + answer);
    block.clear();
    return SimResult::Ok();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, kMaxLine);
    line.push_back('\0');
    // A block is sent before it would reach kBlockLimit. For example, a 100-character block and a
    // 25-character line (with its NUL) would make 125, so the 100 go first. A single line longer
    // than the limit travels alone in its own block.
    if (!block.empty() && block.size() + line.size() >= kBlockLimit) {
      SimResult sent = flush();
      if (!sent.ok()) return sent;
    }
    block += line;
  }
  if (!block.empty()) {
    SimResult sent = flush();
    if (!sent.ok()) return sent;
  }
  // T_FD ends the file and is not waited on.
  return link_.Send("T_FD");
}

SimResult HhLsv2FileServer::Handle(const std::string& text) {
  const std::string code = text.substr(0, 4);
  if (code == "A_LG") {
    loggedIn_ = !options_.refuseLogin;
    subdir_.clear();
    return Reply(loggedIn_);
  }
  if (code == "A_LO") {
    DropWriting();
    loggedIn_ = false;
    subdir_.clear();
    return Reply(true);
  }
  if (code == "C_DC") {
    std::string dir = NameAfterCode(text);
    std::error_code ec;
    // The directory is checked relative to the memory's root and not to subdir_, so each C_DC
    // starts from the root.
    bool ok = loggedIn_ && ValidPath(dir) && fs::is_directory(fs::path(options_.dir) / dir, ec);
    if (ok) subdir_ = dir;
    return Reply(ok);
  }
  if (code == "C_FL") return OpenForWriting(NameAfterCode(text));
  if (code == "S_FL") {
    if (writing_.empty()) return Reply(false);
    std::string data = text.substr(4);
    written_ += data.size();
    // The limit counts the bytes as they came, before each NUL becomes CR LF.
    if (written_ > kMaxFile) {
      DropWriting();
      return Reply(false);
    }
    // On the line a NUL ends each line; in the memory CR LF does.
    for (char c : data) {
      if (c == '\0')
        out_ << "\r\n";
      else
        out_.put(c);
    }
    return Reply(static_cast<bool>(out_));
  }
  // T_FD gets no answer. A failed rename leaves the ".part" file in place and adds a note.
  if (code == "T_FD") {
    if (writing_.empty()) return SimResult::Ok();
    out_.close();
    std::error_code ec;
    fs::rename(part_, writing_, ec);
    if (ec) notes_.push_back("? kunne ikke lagre " + writing_.filename().string());
    writing_.clear();
    return SimResult::Ok();
  }
  if (code == "R_FL") return SendFile(NameAfterCode(text));
  // Unknown codes are noted and refused with T_ER.
  notes_.push_back("? " + VisibleText(text));
  return Reply(false);
}

SimResult HhLsv2FileServer::Serve(ms idle, ms timeout) {
  bool any = false;
  for (;;) {
    std::string text;
    SimResult r = link_.Receive(text, any ? idle : timeout);
    if (!r.ok()) {
      // Only a quiet line after at least one telegram ends serving normally; any other failure is
      // passed on.
      if (any && r.code == kExitTimeout && text.empty()) break;
      DropWriting();
      return r;
    }
    any = true;
    r = Handle(text);
    if (!r.ok()) {
      DropWriting();
      return r;
    }
  }
  DropWriting();
  return SimResult::Ok();
}

SimResult RunHeidenhainLsv2Files(SerialLine& line, const std::vector<std::string>& words,
                                 ms timeout, const std::atomic<bool>* cancel) {
  HhLsv2FilesOptions options;
  std::vector<std::string> rest;
  ms idle{2000};
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--refuse-login") {
      options.refuseLogin = true;
    } else if (w == "--idle") {
      int n = 0;
      if (i + 1 >= words.size() || !ParseIntText(words[++i], n) || n < 0)
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for --idle");
      idle = ms(n);
    } else if (w == "--dir" || w == "--log" || w == "--wire") {
      if (i + 1 >= words.size()) return SimResult::Fail(kExitUsage, "Mangler verdi etter " + w);
      (w == "--dir" ? options.dir : w == "--log" ? options.logFile : options.wireFile) = words[++i];
    } else {
      rest.push_back(w);
    }
  }
  // Exactly one plain word is allowed, "serve", and a directory is required.
  if (rest.size() != 1 || rest[0] != "serve" || options.dir.empty())
    return SimResult::Fail(kExitUsage, "hhlsv2 trenger serve og --dir KATALOG");
  HhLsv2FileServer server(line, options, cancel);
  SimResult r = server.Serve(idle, timeout);
  for (const std::string& note : server.Notes())
    std::fprintf(stderr, "tavo-sim: %s\n", AnsiToUtf8(note).c_str());
  return r;
}

}  // namespace tavo::sim
