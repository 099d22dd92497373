/*
 * Maps Windows-style path texts (drive letters, UNC shares, backslashes, any letter case,
 * Windows-1252 names) onto host paths and wraps the POSIX file calls on them. ToHost takes its
 * root from the drive map set by SetDriveMap or from a default under DefaultDriveRoot. It then
 * matches each component exactly or without regard to case against the entries on disk, caching
 * matches in CaseHints; once a component is missing, the rest is appended as spelled. Every HostFs
 * operation converts its path through ToHost on each call, and the listings convert host names
 * back to the system code page before filtering them with WildcardMatch.
 */
#include "host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "win1252.h"

namespace tavo {
namespace {

// Many ToHost calls may read roots at once, while SetDriveMap replaces the whole map under the
// exclusive lock.
std::shared_mutex gMapMutex;
HostFs::DriveMap gDriveMap;  // keys upper-cased: "C" or "\\SERVER\SHARE"

// "c:" becomes "C" and "//srv/share/" becomes "\\SRV\SHARE"; trimming stops at two characters, so
// a bare "\\" survives.
std::string NormaliseDriveKey(std::string_view key) {
  std::string k = AnsiUpper(key);
  std::replace(k.begin(), k.end(), '/', '\\');
  if (k.size() == 2 && k[1] == ':') k.resize(1);
  while (k.size() > 2 && k.back() == '\\')
    k.pop_back();
  return k;
}

// Linear search with exact comparison, so the key must already be in normalised form; empty when
// unmapped.
std::string MappedRoot(const std::string& key) {
  std::shared_lock lock(gMapMutex);
  for (const auto& [k, dir] : gDriveMap)
    if (k == key) return dir;
  return {};
}

// Uses lstat, so a dangling symbolic link still counts as an existing entry while resolving.
bool LstatOk(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Host spelling of a name given in the system's code page.
std::string HostName(std::string_view name) {
  // Pure ASCII names are used as they are; a single byte at or above 0x80 converts the whole name
  // to UTF-8.
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return AnsiToUtf8(name);
  return std::string(name);
}

// The system's (Windows-1252) spelling of a host name.
std::string SystemName(const char* hostName) {
  std::string_view n(hostName);
  // Names LooksLikeUtf8 rejects are kept byte for byte.
  return LooksLikeUtf8(n) ? Utf8ToAnsi(n) : std::string(n);
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  // An empty dir gives the bare name, a path relative to the working directory.
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Entries found without regard to case, by directory and upper-cased name.
// Settings spell directories upper-cased, so without this every access
// would list each directory on its way; an entry is only a hint, used when
// it still exists under the spelling it was found with.
class CaseHints {
 public:
  std::string Find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = hints_.find(key);
    return it == hints_.end() ? std::string() : it->second;
  }
  void Remember(std::string key, std::string path) {
    std::lock_guard lock(mutex_);
    // When full, the whole map is dropped instead of evicting single entries, which keeps it at
    // most kMaxHints entries.
    if (hints_.size() >= kMaxHints) hints_.clear();
    hints_[std::move(key)] = std::move(path);
  }

 private:
  static constexpr size_t kMaxHints = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> hints_;
};

CaseHints gCaseHints;

// Finds the entry of dir whose name equals name: exactly first, then
// without regard to case. Empty when none exists.
std::string MatchEntry(const std::string& dir, std::string_view name) {
  std::string exact = JoinHost(dir, HostName(name));
  if (LstatOk(exact)) return exact;
  // A NUL separates directory and upper-cased name; it cannot occur in a path, so two different
  // splits of one text never share a key.
  std::string key = dir;
  key += '\0';
  key += AnsiUpper(name);
  // A hint is used only if it still exists; a stale one falls through to a fresh listing, whose
  // result then replaces it.
  if (std::string hint = gCaseHints.Find(key); !hint.empty() && LstatOk(hint)) return hint;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    // The first entry in directory order that equals the name ignoring case wins, so among names
    // differing only in case the directory's order decides.
    if (SameText(SystemName(e->d_name), name)) {
      found = JoinHost(dir, e->d_name);
      break;
    }
  }
  ::closedir(d);
  // Only hits are remembered; a miss lists the directory again on every call.
  if (!found.empty()) gCaseHints.Remember(std::move(key), found);
  return found;
}

}  // namespace

void HostFs::SetDriveMap(const DriveMap& entries) {
  DriveMap normalised;
  // Entries with an empty key or directory are dropped; if a key occurs twice both are kept, and
  // MappedRoot returns the first.
  for (const auto& [key, dir] : entries)
    if (!key.empty() && !dir.empty()) normalised.emplace_back(NormaliseDriveKey(key), dir);
  std::unique_lock lock(gMapMutex);
  gDriveMap = std::move(normalised);
}

std::string HostFs::DefaultDriveRoot() {
  // XDG_DATA_HOME first, then HOME, then a fixed directory under /tmp; unset and empty variables
  // are treated alike.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::string(xdg) + "/tavo/drives";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/tavo/drives";
  return "/tmp/tavo-drives";
}

std::string HostFs::ToHost(std::string_view pathText) {
  if (pathText.empty()) return {};
  std::string s(pathText);
  std::replace(s.begin(), s.end(), '\\', '/');

  std::string root;  // host directory the rest is resolved under
  size_t restStart = 0;
  // UNC form: the key is "\\SERVER" or "\\SERVER\SHARE", and an unmapped share goes under
  // DefaultDriveRoot()/unc/server/share in lower case. For example, "\\Srv\Data\a.txt" gives root
  // ".../unc/srv/data" and rest "/a.txt".
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    // \\server\share\rest
    size_t serverEnd = s.find('/', 2);
    std::string server =
        s.substr(2, serverEnd == std::string::npos ? std::string::npos : serverEnd - 2);
    std::string share;
    if (serverEnd != std::string::npos) {
      size_t shareEnd = s.find('/', serverEnd + 1);
      share = s.substr(serverEnd + 1, shareEnd == std::string::npos ? std::string::npos
                                                                    : shareEnd - serverEnd - 1);
      restStart = shareEnd == std::string::npos ? s.size() : shareEnd;
    } else {
      restStart = s.size();
    }
    std::string key = "\\\\" + AnsiUpper(server);
    if (!share.empty()) key += "\\" + AnsiUpper(share);
    root = MappedRoot(key);
    if (root.empty()) {
      root = DefaultDriveRoot() + "/unc/" + HostName(AnsiLower(server));
      if (!share.empty()) root += "/" + HostName(AnsiLower(share));
    }
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    // A drive letter looks up key "D", else uses DefaultDriveRoot()/d; the rest starts after the
    // colon, so "D:x" and "D:\x" resolve alike.
    std::string key(1, AnsiUpperChar(s[0]));
    root = MappedRoot(key);
    if (root.empty()) root = DefaultDriveRoot() + "/" + AnsiLower(key);
    restStart = 2;
  } else if (s[0] == '/') {
    root = "/";
    restStart = 1;
  }

  std::string host = root;
  bool resolving = true;  // false once a component does not exist
  // Where each component began in host and whether resolving was still on
  // before it, so that ".." can take the component off again. ".." is
  // resolved on the text, as Windows does, and never climbs above the root
  // of a drive, a share or "/".
  struct Mark {
    size_t size;
    bool resolving;
  };
  std::vector<Mark> marks;
  size_t pos = restStart;
  // The <= bound lets the final component be processed; empty components, from doubled or trailing
  // separators, are skipped.
  while (pos <= s.size()) {
    size_t next = s.find('/', pos);
    if (next == std::string::npos) next = s.size();
    std::string_view comp(s.data() + pos, next - pos);
    if (!comp.empty() && comp != ".") {
      if (comp == "..") {
        if (!marks.empty()) {
          // ".." restores host and resolving to their state before the previous component, so
          // "a/b/../c" resolves as "a/c" without looking at b on disk.
          host.resize(marks.back().size);
          resolving = marks.back().resolving;
          marks.pop_back();
        } else if (root.empty()) {
          host = JoinHost(host, "..");  // a relative path may leave the working directory
        }
      } else {
        marks.push_back({host.size(), resolving});
        // Once a component is missing, none below it can exist, so matching stops and later names
        // are only converted to host spelling.
        std::string match = resolving ? MatchEntry(host, comp) : std::string();
        if (match.empty()) {
          resolving = false;
          host = JoinHost(host, HostName(comp));
        } else {
          host = std::move(match);
        }
      }
    }
    pos = next + 1;
  }
  // A relative path whose components cancel out, such as "a/..", becomes ".".
  if (host.empty()) host.assign(1, '.');
  // A trailing separator in the input is kept on the host path.
  if (s.back() == '/' && host.back() != '/') host += '/';
  return host;
}

std::string HostFs::ShownPath(std::string_view pathText) {
  std::string host = ToHost(pathText);
  // The host path converted back to the system code page for display, or left as bytes when it is
  // not valid UTF-8.
  return IsValidUtf8(host) ? Utf8ToAnsi(host) : host;
}

bool HostFs::Exists(std::string_view pathText) {
  struct stat st;
  // stat follows links, unlike the lstat used while resolving, so a dangling link resolves but is
  // reported here as absent.
  return !pathText.empty() && ::stat(ToHost(pathText).c_str(), &st) == 0;
}

bool HostFs::FileExists(std::string_view pathText) {
  struct stat st;
  return !pathText.empty() && ::stat(ToHost(pathText).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostFs::DirectoryExists(std::string_view pathText) {
  struct stat st;
  return !pathText.empty() && ::stat(ToHost(pathText).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostFs::DirectoryWritable(std::string_view pathText) {
  // Requires both write and search permission, which creating entries in the directory needs.
  return DirectoryExists(pathText) && ::access(ToHost(pathText).c_str(), W_OK | X_OK) == 0;
}

bool HostFs::FileSize(std::string_view pathText, std::uint64_t& size) {
  struct stat st;
  if (pathText.empty() || ::stat(ToHost(pathText).c_str(), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool HostFs::FileTime(std::string_view pathText, std::chrono::system_clock::time_point& time) {
  struct stat st;
  if (pathText.empty() || ::stat(ToHost(pathText).c_str(), &st) != 0) return false;
  // The modification time keeps its nanosecond part, cut to the clock's resolution by
  // duration_cast.
  time = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return true;
}

std::FILE* HostFs::OpenFile(std::string_view pathText, const char* mode) {
  if (pathText.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // The glibc "e" mode flag opens with O_CLOEXEC, so spawned programs do not inherit the stream.
  std::string m = std::string(mode) + "e";  // close on exec
  return std::fopen(ToHost(pathText).c_str(), m.c_str());
}

int HostFs::OpenFd(std::string_view pathText, int flags, int mode) {
  if (pathText.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(ToHost(pathText).c_str(), flags | O_CLOEXEC, mode);
}

bool HostFs::CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  int in = OpenFd(from, O_RDONLY);
  if (in < 0) return false;
  struct stat source;
  // A directory source fails with EISDIR before the target is opened or created.
  if (::fstat(in, &source) != 0 || S_ISDIR(source.st_mode)) {
    ::close(in);
    errno = EISDIR;
    return false;
  }
  // The target is emptied only after making sure it is not the source
  // itself (two spellings of one name, or a link), which would lose it.
  int out = OpenFd(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0), 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  struct stat target;
  // The same device and inode means the target is the source under another name, so the copy is
  // refused with EEXIST before anything is truncated. Only a regular target is truncated; any
  // other is written to as it is.
  if (::fstat(out, &target) != 0 ||
      (target.st_dev == source.st_dev && target.st_ino == source.st_ino) ||
      (S_ISREG(target.st_mode) && ::ftruncate(out, 0) != 0)) {
    ::close(in);
    ::close(out);
    errno = EEXIST;
    return false;
  }
  // 64 KiB chunks on the stack; partial writes are resumed within each chunk.
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as failure, so the inner loop cannot spin.
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // A failing close of the target fails the copy, since write errors may be reported only at
  // close.
  if (::close(out) != 0) ok = false;
  return ok;
}

bool HostFs::DeleteFile(std::string_view pathText) {
  return !pathText.empty() && ::unlink(ToHost(pathText).c_str()) == 0;
}

bool HostFs::CreateDirectory(std::string_view pathText) {
  return !pathText.empty() && ::mkdir(ToHost(pathText).c_str(), 0755) == 0;
}

bool HostFs::RemoveDirectory(std::string_view pathText) {
  return !pathText.empty() && ::rmdir(ToHost(pathText).c_str()) == 0;
}

bool HostFs::ForceDirectories(std::string_view pathText) {
  if (pathText.empty()) return false;
  std::string host = ToHost(pathText);
  // Walks host at each '/' and at the end, making each missing prefix with mode 0755. Starting at
  // 1 skips the root of an absolute path, so "/d/a/b" checks "/d", "/d/a" and "/d/a/b".
  for (size_t pos = 1; pos <= host.size(); ++pos) {
    if (pos != host.size() && host[pos] != '/') continue;
    std::string part = host.substr(0, pos);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0) {
      // An existing non-directory on the way fails the call.
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST is accepted, since the directory may appear between the stat and the mkdir.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view mask, std::string_view name) {
  // "*.*" matches every name, including one without a dot.
  if (mask == "*.*" || mask == "*") return true;
  // A mask ending in "." matches the names without an extension only.
  if (mask.size() > 1 && mask.back() == '.') {
    if (name.find('.') != std::string_view::npos) return false;
    mask.remove_suffix(1);
  }
  // Iterative match with backtracking to the last "*".
  size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || AnsiUpperChar(mask[m]) == AnsiUpperChar(name[n]))) {
      ++m, ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "abc*" matches "abc".
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

namespace {

// Calls visit with the host directory, the host name and the name of every
// entry of the mask's directory whose name matches the mask's last part, in
// the order the directory gives them, until visit returns false. False when
// the directory cannot be read.
bool ForEachMatch(std::string_view mask,
                  const std::function<bool(const std::string& dir, std::string_view hostName,
                                           std::string name)>& visit) {
  size_t cut = mask.find_last_of("\\/");
  // The directory part keeps its separator and goes through ToHost; a mask without one lists the
  // working directory.
  std::string dirText =
      cut == std::string_view::npos ? std::string() : std::string(mask.substr(0, cut + 1));
  std::string pattern(cut == std::string_view::npos ? mask : mask.substr(cut + 1));
  std::string dir = dirText.empty() ? std::string(".") : HostFs::ToHost(dirText);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view hostName(e->d_name);
    if (hostName == "." || hostName == "..") continue;
    // Matching uses the system-code-page name, while visit also gets the host spelling so it can
    // stat the entry.
    std::string name = SystemName(e->d_name);
    if (!WildcardMatch(pattern, name)) continue;
    if (!visit(dir, hostName, std::move(name))) break;
  }
  ::closedir(d);
  return true;
}

}  // namespace

bool HostFs::FindFiles(std::string_view mask, std::vector<std::string>& names, bool filesOnly) {
  names.clear();
  bool ok = ForEachMatch(mask, [&](const std::string& dir, std::string_view hostName,
                                   std::string name) {
    struct stat st;
    // With filesOnly only regular files pass; stat follows links, and an entry that cannot be
    // stat'ed is left out.
    if (!filesOnly || (::stat(JoinHost(dir, hostName).c_str(), &st) == 0 && S_ISREG(st.st_mode)))
      names.push_back(std::move(name));
    return true;
  });
  if (!ok) return false;
  // Sorted by upper-cased name, a case-insensitive order independent of the directory's own.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AnsiUpper(a) < AnsiUpper(b); });
  return true;
}

bool HostFs::ForEachEntry(
    std::string_view mask, EntryKind kind,
    const std::function<bool(const std::string& name, const EntryInfo&)>& visit) {
  return ForEachMatch(mask,
                      [&](const std::string& dir, std::string_view hostName, std::string name) {
                        struct stat st;
                        // Entries that cannot be stat'ed are skipped without stopping the walk;
                        // EntryKind::Files keeps regular files, and any other kind keeps
                        // directories.
                        if (::stat(JoinHost(dir, hostName).c_str(), &st) != 0) return true;
                        bool isDir = S_ISDIR(st.st_mode);
                        if (kind == EntryKind::Files ? !S_ISREG(st.st_mode) : !isDir) return true;
                        EntryInfo info;
                        info.directory = isDir;
                        info.size = static_cast<std::uint64_t>(st.st_size);
                        info.time = std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::seconds(st.st_mtim.tv_sec) +
                                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
                        // A false from visit stops the listing, yet the call still returns true;
                        // false comes only when the directory cannot be opened.
                        return visit(name, info);
                      });
}

}  // namespace tavo
