// Renaming, file times, locks and atomic replacement of files (HostFs,
// HostFileLock, AtomicFile).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "host_fs.h"
#include "win1252.h"

namespace tavo {
namespace {

// Directory part of a host path ("." for a bare name, "/" for "/name").
std::string HostDir(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string HostJoin(const std::string& dir, std::string_view name) {
  if (dir == "/") return "/" + std::string(name);
  return dir + "/" + std::string(name);
}

// Host spelling of a name in the system's code page.
std::string HostSpelling(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return AnsiToUtf8(name);
  return std::string(name);
}

// Last component of path text (either separator), without trailing ones.
std::string_view LastComponent(std::string_view text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/'))
    text.remove_suffix(1);
  size_t cut = text.find_last_of("\\/");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);  // "C:NAME"
  return text;
}

bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// rename(2) that never replaces: EEXIST when the target is there. Falls back
// to a check and a plain rename on file systems without RENAME_NOREPLACE.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool PlainRename(const std::string& from, const std::string& to, bool replace) {
  return replace ? ::rename(from.c_str(), to.c_str()) == 0 : RenameNoReplace(from, to);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

constexpr std::string_view kTempPrefix = ".tavo-";
constexpr std::string_view kHeldPrefix = ".tavo-held-";
constexpr size_t kTempRandom = 6;
constexpr char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsRandomPart(std::string_view part) {
  if (part.size() != kTempRandom) return false;
  for (char c : part)
    if (std::string_view(kTempLetters).find(c) == std::string_view::npos) return false;
  return true;
}

bool IsTempName(std::string_view name) {
  return name.size() == kTempPrefix.size() + kTempRandom && name.starts_with(kTempPrefix) &&
         IsRandomPart(name.substr(kTempPrefix.size()));
}

std::string RandomPart() {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kTempLetters - 2);
  std::string part;
  for (size_t i = 0; i < kTempRandom; ++i)
    part += kTempLetters[pick(random)];
  return part;
}

// An open file description lock on the whole file; false with errno set.
bool LockWhole(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates an empty temporary file ".tavo-XXXXXX" in dir, with the
// permission bits open(2) gives a new file (0666 less the umask); its
// descriptor, or -1 with errno set.
//
// The file is write-locked for as long as its description is open, which
// tells the clean-up of leftovers (AtomicFile::RescueLeftovers) that it is
// in use. Should a clean-up have taken the file away before the lock was
// had, another name is tried.
int MakeTemp(const std::string& dir, std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    path = HostJoin(dir, std::string(kTempPrefix) + RandomPart());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // A file system without such locks still gets its stores.
    bool locked = LockWhole(fd, F_WRLCK);
    if (!locked && (errno == EAGAIN || errno == EACCES)) {
      ::close(fd);
      continue;
    }
    struct stat mine, there;
    if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 && SameFile(mine, there))
      return fd;
    ::close(fd);
  }
  path.clear();
  return -1;
}

// Copies what is left to read of in to out.
bool CopyFd(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buf, static_cast<size_t>(n))) return false;
  }
}

// The move of a plain file to another file system: copy beside the target,
// sync, rename into place, delete the source.
bool MoveAcross(const std::string& from, const std::string& to, const struct stat& source,
                bool replace) {
  if (!S_ISREG(source.st_mode)) {
    errno = EXDEV;
    return false;
  }
  // The source must be removable at the end; find out before copying.
  if (::access(HostDir(from).c_str(), W_OK | X_OK) != 0) return false;
  struct stat st;
  if (!replace && ::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temp;
  int out = MakeTemp(HostDir(to), temp);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  bool ok = CopyFd(in, out);
  // The moved file keeps its permission bits and times, as a rename would.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  ok = ok && ::fchmod(out, source.st_mode & 07777) == 0 && ::futimens(out, times) == 0 &&
       ::fsync(out) == 0;
  int e = errno;
  ::close(in);
  // A second descriptor keeps the temporary file's lock until it has its name.
  int hold = ::dup(out);
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && !PlainRename(temp, to, replace)) {
    ok = false;
    e = errno;
  }
  if (!ok) ::unlink(temp.c_str());
  if (hold >= 0) ::close(hold);
  if (!ok) {
    errno = e;
    return false;
  }
  SyncDirectory(HostDir(to));
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

bool HostFs::SetFileTime(std::string_view pathText, std::chrono::system_clock::time_point time) {
  if (pathText.empty()) {
    errno = ENOENT;
    return false;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  if (times[1].tv_nsec < 0) {  // before 1970: the seconds round down
    times[1].tv_nsec += 1000000000;
    --times[1].tv_sec;
  }
  return ::utimensat(AT_FDCWD, ToHost(pathText).c_str(), times, 0) == 0;
}

bool HostFs::Hold(std::string_view pathText, std::string& holdPath) {
  holdPath.clear();
  std::string host = pathText.empty() ? std::string() : ToHost(pathText);
  struct stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = ENOENT;
    return false;
  }
  const std::string dir = HostDir(host);
  const std::string fileName = host.substr(host.rfind('/') + 1);
  // The link fails with EEXIST should another thread take the name first.
  for (int tries = 0; tries < 20; ++tries) {
    std::string name = HostJoin(dir, std::string(kHeldPrefix) + RandomPart() + "." + fileName);
    if (::link(host.c_str(), name.c_str()) == 0) {
      holdPath = std::move(name);
      return true;
    }
    if (errno == ENAMETOOLONG) {
      // A long program name: the held version goes without it.
      std::string plain;
      int fd = MakeTemp(dir, plain);
      if (fd < 0) return false;
      ::close(fd);
      ::unlink(plain.c_str());
      if (::link(host.c_str(), plain.c_str()) == 0) {
        holdPath = std::move(plain);
        return true;
      }
    }
    if (errno != EEXIST) break;
  }
  // No links here (or not for this file): a copy with the file's bits and times.
  int in = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temp;
  int out = MakeTemp(dir, temp);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = CopyFd(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 &&
            ::futimens(out, times) == 0 && ::fsync(out) == 0;
  int e = errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = e;
    return false;
  }
  // The complete copy takes the name that says whose version it is.
  std::string name = HostJoin(dir, std::string(kHeldPrefix) + RandomPart() + "." + fileName);
  if (::rename(temp.c_str(), name.c_str()) == 0) temp = std::move(name);
  holdPath = std::move(temp);
  return true;
}

bool HostFs::SameFile(std::string_view a, std::string_view b) {
  struct stat x, y;
  return !a.empty() && !b.empty() && ::stat(ToHost(a).c_str(), &x) == 0 &&
         ::stat(ToHost(b).c_str(), &y) == 0 && tavo::SameFile(x, y);
}

bool HostFs::Rename(std::string_view from, std::string_view to, bool replace) {
  if (from.empty() || to.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string source = ToHost(from), target = ToHost(to);
  struct stat s;
  if (::lstat(source.c_str(), &s) != 0) return false;
  struct stat t;
  if (::lstat(target.c_str(), &t) == 0 && t.st_dev == s.st_dev && t.st_ino == s.st_ino) {
    if (source != target) {
      // Two hard links of one file: rename(2) would keep both names.
      if (!replace) {
        errno = EEXIST;
        return false;
      }
      return ::unlink(source.c_str()) == 0;
    }
    // The source named again, perhaps in other letters: take the spelling
    // given. An entry spelt exactly so does not exist, or ToHost had found it.
    std::string spelling = HostSpelling(LastComponent(to));
    std::string respelt = HostJoin(HostDir(source), spelling);
    if (spelling.empty() || respelt == source) return true;
    return RenameNoReplace(source, respelt);
  }
  if (PlainRename(source, target, replace)) return true;
  if (errno != EXDEV) return false;
  return MoveAcross(source, target, s, replace);
}

// ---------------------------------------------------------------------------

HostFileLock::~HostFileLock() {
  Unlock();
}

HostFileLock::HostFileLock(HostFileLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

HostFileLock& HostFileLock::operator=(HostFileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void HostFileLock::Unlock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases its lock
  fd_ = -1;
}

bool HostFileLock::Lock(std::string_view pathText, Mode mode, int attempts,
                        std::chrono::milliseconds delay) {
  Unlock();
  const bool exclusive = mode == Mode::Exclusive;
  int fd = HostFs::OpenFd(pathText, exclusive ? O_RDWR | O_CREAT : O_RDONLY, 0644);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      fd_ = fd;
      return true;
    }
    int e = errno;
    if (e == EINTR) continue;
    if ((e != EAGAIN && e != EACCES) || attempt >= attempts) {
      ::close(fd);
      errno = e == EACCES ? EAGAIN : e;
      return false;
    }
    std::this_thread::sleep_for(delay);
  }
}

// ---------------------------------------------------------------------------

AtomicFile::~AtomicFile() {
  Abort();
}

bool AtomicFile::Open(std::string_view targetText) {
  Abort();
  if (targetText.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string target = HostFs::ToHost(targetText);
  if (target.back() == '/') {  // a directory, not a file
    errno = EISDIR;
    return false;
  }
  fd_ = MakeTemp(HostDir(target), tempPath_);
  if (fd_ < 0) return false;
  targetPath_ = std::move(target);
  failed_ = false;
  return true;
}

std::FILE* AtomicFile::File() {
  if (!file_ && fd_ >= 0) file_ = ::fdopen(fd_, "wb");
  return file_;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return false;
  bool ok = file_ ? std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()
                  : WriteAll(fd_, bytes.data(), bytes.size());
  if (!ok) failed_ = true;
  return ok;
}

bool AtomicFile::Commit(const std::function<bool()>& beforeRename) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = !failed_;
  if (file_) ok = std::fflush(file_) == 0 && !std::ferror(file_) && ok;
  // The replacement keeps the target's permission bits; a new file keeps
  // the ones it was created with.
  struct stat st;
  if (ok && ::stat(targetPath_.c_str(), &st) == 0) ok = ::fchmod(fd_, st.st_mode & 07777) == 0;
  ok = ok && ::fsync(fd_) == 0;
  // A second descriptor keeps the temporary file's lock until it has its
  // name, so no clean-up of leftovers takes it while the backups rotate.
  int hold = ::dup(fd_);
  int closed = file_ ? std::fclose(file_) : ::close(fd_);
  file_ = nullptr;
  fd_ = -1;
  ok = ok && closed == 0;
  if (ok && beforeRename) ok = beforeRename();
  ok = ok && ::rename(tempPath_.c_str(), targetPath_.c_str()) == 0;
  int e = errno;
  if (!ok) ::unlink(tempPath_.c_str());
  if (hold >= 0) ::close(hold);
  tempPath_.clear();
  if (!ok) {
    errno = e;
    return false;
  }
  SyncDirectory(HostDir(targetPath_));
  return true;
}

void AtomicFile::Abort() {
  // Removed while still open (and locked), so it is never seen as a leftover.
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  if (file_)
    std::fclose(file_);
  else if (fd_ >= 0)
    ::close(fd_);
  file_ = nullptr;
  fd_ = -1;
  failed_ = false;
}

std::string AtomicFile::HeldFileName(std::string_view leftover) {
  if (!leftover.starts_with(kHeldPrefix)) return {};
  std::string_view rest = leftover.substr(kHeldPrefix.size());
  if (rest.size() < kTempRandom + 2 || !IsRandomPart(rest.substr(0, kTempRandom)) ||
      rest[kTempRandom] != '.')
    return {};
  return std::string(rest.substr(kTempRandom + 1));
}

void AtomicFile::RescueLeftovers(std::string_view dirText,
                                 const std::function<void(const std::string& name)>& rescue) {
  std::string mask(dirText);
  if (!mask.empty() && mask.back() != '\\' && mask.back() != '/') mask += '\\';
  std::string dirPart = mask;
  std::vector<std::string> names, held;
  if (!HostFs::FindFiles(mask + std::string(kTempPrefix) + std::string(kTempRandom, '?'), names,
                         true))
    return;
  if (HostFs::FindFiles(mask + std::string(kHeldPrefix) + "*", held, true))
    names.insert(names.end(), held.begin(), held.end());
  for (const std::string& name : names) {
    // The masks match other letter cases too.
    if (!IsTempName(name) && HeldFileName(name).empty()) continue;
    std::string host = HostFs::ToHost(dirPart + name);
    // A store still writing it holds its lock: then it is no leftover. The
    // write lock also keeps out a second clean-up.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    short type = F_WRLCK;
    int fd = ::open(host.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) {
      type = F_RDLCK;
      fd = ::open(host.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) continue;
    struct stat mine, there;
    if (LockWhole(fd, type) && ::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) &&
        ::lstat(host.c_str(), &there) == 0 && SameFile(mine, there))
      rescue(name);
    ::close(fd);
  }
}

}  // namespace tavo
