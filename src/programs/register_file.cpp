#include "programs/register_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/operator.h"

namespace tavo {
namespace {

constexpr std::size_t kKeySize = 4;
// TryOpen: the name led elsewhere once the lock was ours; try again at once.
constexpr int kRetryNow = -1;

void RealPause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsToolRegisterName(const std::string& name) {
  return name.find(".TDM") != std::string::npos || name.find(".TDT") != std::string::npos;
}

// Whole-file OFD lock: shared for readers, exclusive for writers. Returns 0
// or the errno of the failure.
int LockWholeFile(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

int ErrorCodeOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kRegisterNotFound;
    case EACCES:
    case EPERM:
    case EAGAIN:
      return kRegisterAccessDenied;
    default:
      return kRegisterHostError + err;
  }
}

// True while the name still leads to the file open on fd. A file that was
// deleted (or deleted and created anew) after we opened it must not be
// written: the data would go to a file nobody sees again.
bool StillNamed(int fd, const std::string& name) {
  struct stat open {};
  if (::fstat(fd, &open) != 0) return false;
  int probe = HostFs::OpenFd(name, O_PATH);
  if (probe < 0) return false;
  struct stat named {};
  bool same =
      ::fstat(probe, &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  ::close(probe);
  return same;
}

bool ReadFull(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteFull(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

off_t OffsetOf(const FilBesk& d, std::int64_t index) {
  return static_cast<off_t>(index) * static_cast<off_t>(d.recordSize);
}

// Writes at an index up to count (count appends one record).
bool WriteAt(FilBesk& d, std::int64_t index, const RegisterRecord& record) {
  if (!d.IsOpen() || d.mode == RegisterMode::kRead || index < 0 || index > d.count ||
      record.size() != d.recordSize)
    return false;
  if (!WriteFull(d.handle, record.data(), record.size(), OffsetOf(d, index))) {
    d.failed = true;
    return false;
  }
  if (index == d.count) ++d.count;
  return true;
}

// One open attempt: the fd, or -1 with the error code in err.
int TryOpen(const FilBesk& d, RegisterMode mode, int& err) {
  const bool update = mode != RegisterMode::kRead;
  int fd = HostFs::OpenFd(d.fileName, update ? O_RDWR : O_RDONLY);
  if (fd < 0 && mode == RegisterMode::kUpdate && errno == ENOENT) {
    if (!IsToolRegisterName(d.fileName) && IsSiteProfile() &&
        !CurrentOperator().AskYesNo("Filen eksisterer ikke", "Opprette " + d.fileName + "?")) {
      err = kRegisterNotFound;
      return -1;
    }
    fd = HostFs::OpenFd(d.fileName, O_RDWR | O_CREAT, 0644);
  }
  if (fd < 0) {
    err = ErrorCodeOf(errno);
    return -1;
  }
  if (int e = LockWholeFile(fd, update); e != 0) {
    ::close(fd);
    err = ErrorCodeOf(e == EACCES ? EAGAIN : e);
    return -1;
  }
  if (!StillNamed(fd, d.fileName)) {
    // Replaced or deleted while we waited for the lock; the next attempt
    // opens whatever the name leads to now.
    ::close(fd);
    err = kRetryNow;
    return -1;
  }
  err = kRegisterOk;
  return fd;
}

}  // namespace

std::uint16_t RecordSizeOf(RegisterKind kind) {
  switch (kind) {
    case RegisterKind::kMillTool:
    case RegisterKind::kLatheTool:
      return 52;
    case RegisterKind::kTotalTool:
      return 122;
    case RegisterKind::kMillNominal:
      return 136;
    case RegisterKind::kLatheNominal:
      return 92;
  }
  return 0;
}

RegisterRecord NewRecordOf(RegisterKind kind) {
  RegisterRecord r(RecordSizeOf(kind), 0);
  switch (kind) {
    case RegisterKind::kMillTool:
      break;
    case RegisterKind::kLatheTool:
      r[29] = 99;
      r[44] = 3;
      break;
    case RegisterKind::kTotalTool:
      r[10] = 1;
      r[51] = 3;
      r[92] = 3;
      break;
    case RegisterKind::kMillNominal:
      r[117] = 1;
      r[123] = 1;
      break;
    case RegisterKind::kLatheNominal:
      r[62] = 3;
      r[63] = 3;
      r[64] = 99;  // 16-bit, little-endian
      r[78] = 1;
      break;
  }
  return r;
}

std::int32_t RecordKey(const RegisterRecord& record) {
  if (record.size() < kKeySize) return 0;
  std::uint32_t v =
      static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
      static_cast<std::uint32_t>(record[2]) << 16 | static_cast<std::uint32_t>(record[3]) << 24;
  return static_cast<std::int32_t>(v);
}

void SetRecordKey(RegisterRecord& record, std::int32_t key) {
  if (record.size() < kKeySize) record.resize(kKeySize, 0);
  auto v = static_cast<std::uint32_t>(key);
  for (std::size_t i = 0; i < kKeySize; ++i)
    record[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

int CompareRecordKeys(const RegisterRecord& a, const RegisterRecord& b) {
  std::int32_t ka = RecordKey(a), kb = RecordKey(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

bool HasPositiveKey(const RegisterRecord& record) {
  return RecordKey(record) > 0;
}

FilBesk::FilBesk() : validKey(HasPositiveKey), pause(RealPause) {}

FilBesk::~FilBesk() {
  CloseRegister(*this);
}

FilBesk::FilBesk(FilBesk&& other) noexcept
    : recordSize(other.recordSize),
      fileName(std::move(other.fileName)),
      compare(std::move(other.compare)),
      validKey(std::move(other.validKey)),
      buffer(std::move(other.buffer)),
      blank(std::move(other.blank)),
      next(other.next),
      handle(std::exchange(other.handle, -1)),
      count(other.count),
      mode(other.mode),
      failed(other.failed),
      pause(std::move(other.pause)) {}

FilBesk& FilBesk::operator=(FilBesk&& other) noexcept {
  if (this != &other) {
    CloseRegister(*this);
    recordSize = other.recordSize;
    fileName = std::move(other.fileName);
    compare = std::move(other.compare);
    validKey = std::move(other.validKey);
    buffer = std::move(other.buffer);
    blank = std::move(other.blank);
    next = other.next;
    handle = std::exchange(other.handle, -1);
    count = other.count;
    mode = other.mode;
    failed = other.failed;
    pause = std::move(other.pause);
  }
  return *this;
}

FilBesk SetupRegister(RegisterKind kind, std::string fileName) {
  FilBesk d;
  d.recordSize = RecordSizeOf(kind);
  d.fileName = std::move(fileName);
  d.compare = CompareRecordKeys;
  d.validKey = HasPositiveKey;
  d.blank = NewRecordOf(kind);
  return d;
}

int OpenRegister(FilBesk& d, RegisterMode mode) {
  CloseRegister(d);
  if (d.fileName.empty()) return kRegisterNoName;
  if (d.recordSize < kKeySize || !d.compare) return kRegisterBadSize;

  if (mode == RegisterMode::kRead) {
    bool exists = false;
    for (int i = 0; i < kRegisterExistTests && !exists; ++i) {
      if (i > 0) std::this_thread::yield();
      exists = HostFs::FileExists(d.fileName);
    }
    if (!exists) return kRegisterNotFound;
  }

  int err = kRegisterOk;
  int fd = -1;
  for (int attempt = 1; attempt <= kRegisterOpenAttempts; ++attempt) {
    fd = TryOpen(d, mode, err);
    if (fd >= 0 || err == kRegisterNotFound) break;
    if (err == kRetryNow)
      err = kRegisterAccessDenied;
    else if (err == kRegisterAccessDenied && attempt < kRegisterOpenAttempts && d.pause)
      d.pause(kRegisterRetryMs);
  }
  if (fd < 0) return err;

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return kRegisterHostError + e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return kRegisterHostError + EISDIR;
  }
  // A partial record at the end means the file is not of this kind or was
  // cut short; working on it would misread every record or overwrite the
  // tail, so it is left as it is.
  if (st.st_size % d.recordSize != 0) {
    ::close(fd);
    return kRegisterBadSize;
  }
  d.handle = fd;
  d.mode = mode;
  d.count = st.st_size / d.recordSize;
  d.next = 0;
  d.failed = false;
  d.buffer.assign(d.recordSize, 0);
  return kRegisterOk;
}

void CloseRegister(FilBesk& d) {
  if (d.handle < 0) return;
  // An empty file is deleted only under an exclusive lock, after checking
  // again that it is empty and that the name still leads to it (another
  // reader may have deleted it and a writer created a new one under the
  // same name). A reader's descriptor cannot hold that lock: it takes it on
  // a second descriptor once its own shared lock is gone, and leaves the
  // file to whoever else still reads it.
  struct stat st {};
  const bool empty = ::fstat(d.handle, &st) == 0 && st.st_size == 0;
  int fd = d.handle;
  if (empty && d.mode == RegisterMode::kRead) {
    int writable = HostFs::OpenFd(d.fileName, O_RDWR);
    ::close(d.handle);
    fd = writable >= 0 && LockWholeFile(writable, true) == 0 ? writable : -1;
    if (fd < 0 && writable >= 0) ::close(writable);
  }
  if (empty && fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size == 0 && StillNamed(fd, d.fileName))
    HostFs::DeleteFile(d.fileName);
  if (fd >= 0) ::close(fd);
  d.handle = -1;
  d.count = 0;
}

bool ReadRecord(FilBesk& d, std::int64_t index, RegisterRecord& record) {
  if (!d.IsOpen() || index < 0 || index >= d.count) return false;
  record.resize(d.recordSize);
  if (!ReadFull(d.handle, record.data(), record.size(), OffsetOf(d, index))) {
    d.failed = true;
    return false;
  }
  return true;
}

bool WriteRecord(FilBesk& d, std::int64_t index, const RegisterRecord& record) {
  return index < d.count && WriteAt(d, index, record);
}

std::int64_t FindRecord(FilBesk& d, const RegisterRecord& probe) {
  if (!d.IsOpen() || !d.compare) return -1;
  const std::int64_t n = d.count;
  if (n <= 0) return -1;
  // Records are usually appended in ascending order: try the last first.
  if (!ReadRecord(d, n - 1, d.buffer)) return -1;
  if (d.compare(probe, d.buffer) == 0) return n - 1;
  std::int64_t low = 0, high = n - 1, mid = (n - 1) / 2;
  while (high >= low && mid < n) {
    if (!ReadRecord(d, mid, d.buffer)) return -1;
    int c = d.compare(probe, d.buffer);
    if (c == 0) return mid;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
    mid = (low + high) / 2;
  }
  return -1;
}

std::int64_t FindRecord(FilBesk& d, std::int32_t key) {
  RegisterRecord probe = d.blank;
  probe.resize(std::max<std::size_t>(d.recordSize, kKeySize), 0);
  SetRecordKey(probe, key);
  return FindRecord(d, probe);
}

namespace {

template <typename Key>
bool GetRecordBy(FilBesk& d, const Key& key, RegisterRecord& record) {
  record = d.blank;
  if (OpenRegister(d, RegisterMode::kRead) != kRegisterOk) return false;
  std::int64_t index = FindRecord(d, key);
  bool found = index >= 0 && ReadRecord(d, index, record);
  if (!found) record = d.blank;
  CloseRegister(d);
  return found;
}

}  // namespace

bool GetRecord(FilBesk& d, std::int32_t key, RegisterRecord& record) {
  return GetRecordBy(d, key, record);
}

bool GetRecord(FilBesk& d, const RegisterRecord& probe, RegisterRecord& record) {
  return GetRecordBy(d, probe, record);
}

bool StoreRecord(FilBesk& d, const RegisterRecord& record) {
  const bool keyOk = d.validKey ? d.validKey(record) : HasPositiveKey(record);
  if (record.size() != d.recordSize || !keyOk) return false;
  if (OpenRegister(d, RegisterMode::kUpdate) != kRegisterOk) return false;
  bool ok = false;
  std::int64_t index = FindRecord(d, record);
  if (d.failed) {
    // A failed read leaves it open whether the key is there; inserting
    // could store it twice.
  } else if (index >= 0) {
    ok = WriteRecord(d, index, record);
  } else {
    // Shift the greater records one place towards the end, from the back.
    std::int64_t i = d.count - 1;
    ok = true;
    while (ok && i >= 0) {
      ok = ReadRecord(d, i, d.buffer);
      if (!ok || d.compare(record, d.buffer) >= 0) break;
      ok = WriteAt(d, i + 1, d.buffer);
      --i;
    }
    ok = ok && WriteAt(d, i + 1, record);
  }
  CloseRegister(d);
  return ok;
}

bool TruncateRegister(FilBesk& d, std::int64_t count) {
  if (!d.IsOpen() || d.mode == RegisterMode::kRead || count < 0 || count > d.count) return false;
  if (::ftruncate(d.handle, OffsetOf(d, count)) != 0) {
    d.failed = true;
    return false;
  }
  d.count = count;
  if (d.next > count) d.next = count;
  return true;
}

bool FirstRecord(FilBesk& d, RegisterRecord& record) {
  if (OpenRegister(d, RegisterMode::kRead) != kRegisterOk) return false;
  return NextRecord(d, record);
}

bool NextRecord(FilBesk& d, RegisterRecord& record) {
  if (!d.IsOpen()) return false;
  if (ReadRecord(d, d.next, record)) {
    ++d.next;
    return true;
  }
  CloseRegister(d);
  return false;
}

bool DeleteRegister(const std::string& fileName) {
  // Not while another operation has the register open: a writer would go
  // on storing into a file that no longer has a name.
  int fd = HostFs::OpenFd(fileName, O_RDWR);
  if (fd < 0) return false;
  bool ok =
      LockWholeFile(fd, true) == 0 && StillNamed(fd, fileName) && HostFs::DeleteFile(fileName);
  ::close(fd);
  return ok;
}

bool ExpireAll(const std::string& fileName) {
  FilBesk d = SetupRegister(RegisterKind::kMillTool, fileName);
  // A register that is not there has nothing to expire; it is not created.
  if (OpenRegister(d, RegisterMode::kModify) != kRegisterOk) return false;
  bool ok = true;
  RegisterRecord record;
  for (std::int64_t i = 0; ReadRecord(d, i, record); ++i) {
    if (record[kExpiredFlagOffset] != 0) continue;
    record[kExpiredFlagOffset] = 1;
    if (!WriteRecord(d, i, record)) {
      ok = false;
      break;
    }
  }
  ok = ok && !d.failed;
  CloseRegister(d);
  return ok;
}

}  // namespace tavo
