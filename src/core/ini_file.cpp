#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host_fs.h"
#include "win1252.h"

namespace tavo {
namespace {

// Longest line looked at when reading: a value is capped far below this, and
// a file with no line ends at all must not be pulled into memory whole.
constexpr size_t kMaxParsedLine = 1 << 20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

struct Line {
  enum Kind { kBlank, kSection, kKey, kNoValue } kind = kBlank;
  std::string name;   // section or key name
  std::string value;  // value as stored (trimmed), for kKey
};

Line ParseLine(std::string_view raw) {
  Line line;
  std::string converted;
  if (LooksLikeUtf8(raw)) {
    converted = Utf8ToAnsi(raw);
    raw = converted;
  }
  std::string_view s = Trim(raw);
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) s = Trim(s.substr(0, nul));
  if (s.empty()) return line;
  if (s.front() == '[') {
    size_t close = s.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      line.kind = Line::kSection;
      line.name = Trim(s.substr(1, close - 1));
      return line;
    }
    // A header without "]" is no header: it reads as a key without a value.
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) {
    line.kind = Line::kNoValue;
    line.name = s;
    return line;
  }
  line.kind = Line::kKey;
  line.name = Trim(s.substr(0, eq));
  line.value = Trim(s.substr(eq + 1));
  return line;
}

std::string Unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.size() > IniFile::kMaxValue) value.resize(IniFile::kMaxValue);
  return value;
}

// Reads a descriptor line by line. Each line comes without its "\n"; with a
// cap, only the first cap bytes of a longer line are kept.
class LineReader {
 public:
  LineReader(int fd, size_t cap) : fd_(fd), cap_(cap) {}

  // False at the end of the file (or on a read error, see failed()).
  bool Next(std::string& line, bool& terminated) {
    line.clear();
    terminated = false;
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        if (eof_) return any;
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed_ = n < 0;
          eof_ = true;
          return any;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        if (first_) {
          first_ = false;
          if (len_ >= 3 && buf_[0] == '\xEF' && buf_[1] == '\xBB' && buf_[2] == '\xBF') {
            pos_ = 3;
            bom_ = true;
          }
        }
        if (pos_ == len_) continue;  // nothing but the mark so far
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (line.size() < cap_) line.append(start, std::min(take, cap_ - line.size()));
      pos_ += take;
      if (nl) {
        ++pos_;
        terminated = true;
        return true;
      }
    }
  }

  bool failed() const { return failed_; }
  bool bom() const { return bom_; }

 private:
  int fd_;
  size_t cap_;
  char buf_[65536];
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, failed_ = false, first_ = true, bom_ = false;
};

bool Lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) return true;
    if (errno == EINTR) continue;
    // A file system without locks still gets read and written.
    return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP;
  }
}

// Within this process, writes of one file take turns in the order they
// come, and a write that waits holds back the reads of the file that start
// after it: shared file locks alone let a steady stream of overlapping reads
// keep a write waiting for as long as the reads go on, and two writers left
// to race for the lock can keep finding the file replaced under them. A read
// held back waits for one finished write at most, so a stream of writes
// cannot keep reads out either. Files are told apart by host path; other
// processes are kept apart by the file locks alone.
class WriteTurns {
 public:
  void BeforeRead(const std::string& host) {
    std::unique_lock lock(mutex_);
    if (!files_.contains(host)) return;
    std::uint64_t seen = finished_;
    changed_.wait(lock, [&] { return finished_ != seen || !files_.contains(host); });
  }

  // Waits for the turn of a write of the file and holds it for its lifetime.
  class Write {
   public:
    Write(WriteTurns& turns, const std::string& host) : turns_(turns), host_(host) {
      std::unique_lock lock(turns_.mutex_);
      Queue& queue = turns_.files_[host_];
      std::uint64_t ticket = queue.next++;
      turns_.changed_.wait(lock, [&] { return queue.serving == ticket; });
    }
    ~Write() {
      {
        std::lock_guard lock(turns_.mutex_);
        Queue& queue = turns_.files_[host_];
        if (++queue.serving == queue.next) turns_.files_.erase(host_);
        ++turns_.finished_;
      }
      turns_.changed_.notify_all();
    }
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;

   private:
    WriteTurns& turns_;
    std::string host_;
  };

 private:
  struct Queue {
    std::uint64_t next = 0, serving = 0;  // tickets given out and the one whose turn it is
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Queue> files_;  // only files with a write waiting or running
  std::uint64_t finished_ = 0;
};

WriteTurns& Turns() {
  static WriteTurns turns;
  return turns;
}

// The lines of each ini file read lately, parsed, with what stat said of
// the file when they were read. Settings are read far more often than they
// change (every transfer reads some), so a read that finds the file as it
// was walks the parsed lines instead of opening and parsing it again. A
// file replaced (every write renames a new one into place), grown, shrunk
// or touched is parsed again; this process's own writes forget them all.
class ParsedFiles {
 public:
  struct File {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    std::vector<Line> lines;
  };
  // A larger file is walked from the disk each time.
  static constexpr off_t kMaxSize = 1 << 20;
  static constexpr size_t kMaxFiles = 32;
  static constexpr std::int64_t kSettleNs = 200'000'000;

  static bool Same(const File& f, const struct stat& st) {
    return f.dev == st.st_dev && f.ino == st.st_ino && f.size == st.st_size &&
           f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           f.ctime.tv_sec == st.st_ctim.tv_sec && f.ctime.tv_nsec == st.st_ctim.tv_nsec;
  }

  // A file changed within the last moments may change again within the
  // same tick of the file system's clock, and stat could not tell the two
  // versions apart: such a file is parsed, and not kept, until it has been
  // still for a while.
  static bool Settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec& t) {
      return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim)) > kSettleNs;
  }

  std::shared_ptr<const File> Find(const std::string& host, const struct stat& st) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(host);
    if (it == files_.end() || !Same(*it->second, st)) return nullptr;
    return it->second;
  }
  void Keep(const std::string& host, std::shared_ptr<const File> file) {
    std::lock_guard lock(mutex_);
    if (files_.size() >= kMaxFiles && !files_.contains(host)) files_.clear();
    files_[host] = std::move(file);
  }
  void ForgetAll() {
    std::lock_guard lock(mutex_);
    files_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const File>> files_;
};

ParsedFiles& Parsed() {
  static ParsedFiles parsed;
  return parsed;
}

// Walks the lines of the file; the visitor returns false to stop early. A
// file not parsed before (or changed since) is opened under a shared lock.
bool VisitLines(std::string_view file, const std::function<bool(const Line&)>& visit) {
  if (file.empty()) return false;
  std::string host = HostFs::ToHost(file);
  Turns().BeforeRead(host);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (auto parsed = Parsed().Find(host, st)) {
      for (const Line& line : parsed->lines)
        if (!visit(line)) break;
      return true;
    }
  }
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = Lock(fd, F_RDLCK);
  if (ok) ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  if (ok) {
    auto parsed = std::make_shared<ParsedFiles::File>();
    const bool keep =
        S_ISREG(st.st_mode) && st.st_size <= ParsedFiles::kMaxSize && ParsedFiles::Settled(st);
    auto reader = std::make_unique<LineReader>(fd, kMaxParsedLine);
    std::string raw;
    bool terminated, visiting = true;
    while (reader->Next(raw, terminated)) {
      Line line = ParseLine(raw);
      if (visiting) visiting = visit(line);
      if (!keep && !visiting) break;
      if (keep) parsed->lines.push_back(std::move(line));
    }
    ok = !reader->failed();
    // The lines belong to the file as it was under the lock.
    if (ok && keep) {
      parsed->dev = st.st_dev;
      parsed->ino = st.st_ino;
      parsed->size = st.st_size;
      parsed->mtime = st.st_mtim;
      parsed->ctime = st.st_ctim;
      Parsed().Keep(host, std::move(parsed));
    }
  }
  ::close(fd);
  return ok;
}

// Finds the key in the first matching section.
class Finder {
 public:
  Finder(std::string_view section, std::string_view key) : section_(section), key_(key) {}

  // False once the answer is known.
  bool operator()(const Line& line) {
    if (line.kind == Line::kSection) {
      if (inSection_) return false;  // left the first matching section
      inSection_ = SameText(line.name, section_);
      return true;
    }
    if (inSection_ && line.kind != Line::kBlank && SameText(line.name, key_)) {
      found_ = line.kind == Line::kKey;
      if (found_) value_ = Unquote(line.value);
      return false;
    }
    return true;
  }

  bool found() const { return found_; }
  std::string& value() { return value_; }

 private:
  std::string_view section_, key_;
  bool inSection_ = false, found_ = false;
  std::string value_;
};

}  // namespace

bool IniFile::Read(std::string_view file, std::string_view section, std::string_view key,
                   std::string& value) {
  if (section.empty() || key.empty()) return false;
  Finder finder(section, key);
  VisitLines(file, std::ref(finder));
  if (!finder.found()) return false;
  value = std::move(finder.value());
  return true;
}

bool IniFile::FindInText(std::string_view content, std::string_view section, std::string_view key,
                         std::string& value) {
  if (section.empty() || key.empty()) return false;
  if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  Finder finder(section, key);
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view raw = content.substr(0, std::min(nl, kMaxParsedLine));
    if (!finder(ParseLine(raw))) break;
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
  }
  if (!finder.found()) return false;
  value = std::move(finder.value());
  return true;
}

bool IniFile::HasSection(std::string_view file, std::string_view section) {
  bool found = false;
  VisitLines(file, [&](const Line& line) {
    found = line.kind == Line::kSection && SameText(line.name, section);
    return !found;
  });
  return found;
}

bool IniFile::ReadSection(std::string_view file, std::string_view section,
                          std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  bool inSection = false, seen = false;
  bool ok = VisitLines(file, [&](const Line& line) {
    if (line.kind == Line::kSection) {
      if (inSection) return false;
      inSection = SameText(line.name, section);
      seen = seen || inSection;
    } else if (inSection && line.kind == Line::kKey) {
      pairs.emplace_back(line.name, Unquote(line.value));
    }
    return true;
  });
  return ok && seen;
}

bool IniFile::ReadEntries(std::string_view file, std::vector<IniEntry>& entries) {
  entries.clear();
  int number = 0;
  return VisitLines(file, [&](const Line& line) {
    ++number;
    if (line.kind == Line::kSection)
      entries.push_back({number, true, line.name, {}});
    else if (line.kind == Line::kKey)
      entries.push_back({number, false, line.name, Unquote(line.value)});
    return true;
  });
}

namespace {

// Writes the new content of an ini file line by line to a descriptor.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}

  void Raw(std::string_view bytes) {
    while (ok_ && !bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // A line of the file as it was, with its "\n" when it had one.
  void Line(std::string_view text, bool terminated) {
    Raw(text);
    if (terminated) Raw("\n");
    atLineStart_ = terminated;
  }
  // A new line of the system's own (after making sure the last line ended).
  void NewLine(std::string_view text, std::string_view eol) {
    EndLine(eol);
    Raw(text);
    Raw(eol);
  }
  // Ends an unterminated last line.
  void EndLine(std::string_view eol) {
    if (!atLineStart_) Raw(eol);
    atLineStart_ = true;
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = true;
  bool atLineStart_ = true;
};

// True when the file holds non-ASCII text and all of it is valid UTF-8.
bool FileIsUtf8(int fd) {
  LineReader reader(fd, SIZE_MAX);
  std::string raw;
  bool terminated, high = false;
  while (reader.Next(raw, terminated)) {
    if (reader.bom()) high = true;
    for (char c : raw)
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!IsValidUtf8(raw)) return false;
        high = true;
        break;
      }
  }
  return high;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool HasHighBytes(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Copies the file from in to out with the key set; in is at its start.
bool Rewrite(int in, int out, std::string_view section, std::string_view key,
             std::string_view value, bool utf8) {
  std::string sectionText(section), keyText(key), valueText(value);
  if (utf8) {
    sectionText = AnsiToUtf8(section);
    keyText = AnsiToUtf8(key);
    valueText = AnsiToUtf8(value);
  }
  LineReader reader(in, SIZE_MAX);
  Writer writer(out);
  std::string eol;  // the file's own line end, taken from its first line
  std::string raw;
  std::vector<std::string> pendingBlank;  // blank lines at the end of the target section
  bool terminated, inSection = false, sectionSeen = false, done = false;
  bool bomKept = false, anyLine = false;
  // The reader skips a byte order mark; it goes back in front of the copy so
  // that a UTF-8 file stays marked as one.
  auto keepBom = [&] {
    if (!bomKept && reader.bom()) writer.Raw(kBom);
    bomKept = true;
  };
  auto flushBlank = [&] {
    for (auto& b : pendingBlank)
      writer.Line(b, true);
    pendingBlank.clear();
  };
  while (reader.Next(raw, terminated)) {
    keepBom();
    anyLine = true;
    if (eol.empty() && terminated) eol = !raw.empty() && raw.back() == '\r' ? "\r\n" : "\n";
    if (done) {
      writer.Line(raw, terminated);
      continue;
    }
    Line line = ParseLine(raw);
    if (line.kind == Line::kSection) {
      if (inSection) {  // end of the target section: the key goes after its last line
        if (!key.empty()) writer.NewLine(keyText + "=" + valueText, eol);
        flushBlank();
        done = true;
        writer.Line(raw, terminated);
        continue;
      }
      inSection = !sectionSeen && SameText(line.name, section);
      sectionSeen = sectionSeen || inSection;
      if (inSection && key.empty()) done = true;
      writer.Line(raw, terminated);
      continue;
    }
    if (inSection && line.kind == Line::kBlank && terminated) {
      pendingBlank.push_back(raw);
      continue;
    }
    flushBlank();
    if (inSection && (line.kind == Line::kKey || line.kind == Line::kNoValue) &&
        SameText(line.name, key)) {
      // Keep the key's own spelling and the line's end. A key line without
      // "=" is the one a read finds first, so it is the one that gets the
      // value.
      std::string keep;
      if (line.kind == Line::kKey) {
        keep = raw.substr(0, raw.find('=') + 1);
      } else {
        std::string_view name(raw);
        name = name.substr(0, name.find('\0'));
        while (!name.empty() && IsBlank(name.back()))
          name.remove_suffix(1);
        keep = std::string(name) + "=";
      }
      std::string lineEnd = !raw.empty() && raw.back() == '\r' ? "\r" : "";
      writer.Line(keep + valueText + lineEnd, terminated);
      done = true;
      continue;
    }
    writer.Line(raw, terminated);
  }
  if (reader.failed()) return false;
  keepBom();
  if (eol.empty()) eol = "\r\n";
  if (!done) {
    if (inSection) {
      if (!key.empty()) writer.NewLine(keyText + "=" + valueText, eol);
      flushBlank();
    } else {
      flushBlank();
      if (anyLine) {  // a blank line before the new section
        writer.EndLine(eol);
        writer.Raw(eol);
      }
      writer.NewLine("[" + sectionText + "]", eol);
      if (!key.empty()) writer.NewLine(keyText + "=" + valueText, eol);
    }
  }
  return writer.ok();
}

}  // namespace

bool IniFile::Write(std::string_view file, std::string_view section, std::string_view key,
                    std::string_view value) {
  if (file.empty() || section.empty()) return false;
  // Each name and value must stay on its one line and read back as written:
  // a line end would add lines of its own, a NUL would cut the value short,
  // and an "=" in a key would move the split between key and value.
  constexpr std::string_view kLineBreakers("\r\n\0", 3);
  if (section.find_first_of(kLineBreakers) != std::string_view::npos ||
      key.find_first_of(kLineBreakers) != std::string_view::npos ||
      value.find_first_of(kLineBreakers) != std::string_view::npos ||
      key.find('=') != std::string_view::npos)
    return false;
  std::string host = HostFs::ToHost(file);
  WriteTurns::Write turn(Turns(), host);  // keyed like the reads, before following a link
  // Whatever was parsed may be about to change, under this name or a link's.
  Parsed().ForgetAll();
  if (char* real = ::realpath(host.c_str(), nullptr)) {  // write through a link, not over it
    host = real;
    std::free(real);
  }
  // Until the lock is held on the file that is at the path: a writer in
  // another process may have replaced it while this one waited for the lock.
  // Another pass comes only after such a write has finished, so the loop
  // never spins.
  for (;;) {
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat locked, current;
    if (!Lock(fd, F_WRLCK) || ::fstat(fd, &locked) != 0 || S_ISDIR(locked.st_mode)) {
      ::close(fd);
      return false;
    }
    if (::stat(host.c_str(), &current) != 0 || current.st_ino != locked.st_ino ||
        current.st_dev != locked.st_dev) {
      ::close(fd);
      continue;
    }
    bool utf8 = false;
    if (HasHighBytes(section) || HasHighBytes(key) || HasHighBytes(value)) {
      utf8 = FileIsUtf8(fd);
      ::lseek(fd, 0, SEEK_SET);
    }
    bool ok = false;
    std::string tmpl = host + ".XXXXXX";
    int tmp = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (tmp >= 0) {
      ::fchmod(tmp, locked.st_mode & 07777);
      ok = Rewrite(fd, tmp, section, key, value, utf8) && ::fsync(tmp) == 0;
      ok = ::close(tmp) == 0 && ok;
      ok = ok && ::rename(tmpl.c_str(), host.c_str()) == 0;
      if (!ok) ::unlink(tmpl.c_str());
    } else {
      // No room for a temporary file beside it (a read-only directory, say):
      // build the new content elsewhere and copy it back under the lock.
      std::FILE* scratch = std::tmpfile();
      if (scratch) {
        int s = ::fileno(scratch);
        ok = Rewrite(fd, s, section, key, value, utf8);
        ok = ok && ::lseek(s, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0 &&
             ::lseek(fd, 0, SEEK_SET) == 0;
        char buf[65536];
        while (ok) {
          ssize_t n = ::read(s, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            ok = n == 0;
            break;
          }
          ok = ::write(fd, buf, static_cast<size_t>(n)) == n;
        }
        std::fclose(scratch);
      }
    }
    ::close(fd);
    // A reader may have parsed the old content meanwhile (before this write
    // took its lock); an in-place copy keeps the file's identity.
    Parsed().ForgetAll();
    return ok;
  }
}

}  // namespace tavo
