/*
 * A SerialLine for tests built on raw descriptors. The constructor makes them non-blocking, so
 * every read and write waits in poll under the caller's timeout rather than inside the system
 * call. SocketPair and PipePair build two joined lines. HangUp, which the destructor also runs,
 * closes the descriptors and sets them to -1, so later calls fail with EIO. Error codes and the
 * break flag are guarded by mutex_, but the descriptors themselves are read without it.
 */
#include "support/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavo::test {
namespace {

void NonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A negative timeout becomes 0, so poll returns at once instead of waiting without limit as -1
// would.
int Millis(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

}  // namespace

FdLine::FdLine(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
  NonBlocking(readFd_);
  if (writeFd_ != readFd_) NonBlocking(writeFd_);
}

FdLine::~FdLine() {
  HangUp();
}

std::pair<std::unique_ptr<FdLine>, std::unique_ptr<FdLine>> FdLine::SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  // Each socket end reads and writes on one descriptor, which HangUp therefore closes only once.
  return {std::make_unique<FdLine>(fds[0], fds[0]), std::make_unique<FdLine>(fds[1], fds[1])};
}

// Cross-wired: the first line reads toA[0] and writes toB[1], and the second reads toB[0] and
// writes toA[1]. If the second pipe fails, the first is closed, and an empty pair is returned.
std::pair<std::unique_ptr<FdLine>, std::unique_ptr<FdLine>> FdLine::PipePair(int pipeBytes) {
  int toB[2], toA[2];
  if (::pipe2(toB, O_CLOEXEC) != 0) return {};
  if (::pipe2(toA, O_CLOEXEC) != 0) {
    ::close(toB[0]);
    ::close(toB[1]);
    return {};
  }
  ::fcntl(toB[1], F_SETPIPE_SZ, pipeBytes);
  ::fcntl(toA[1], F_SETPIPE_SZ, pipeBytes);
  return {std::make_unique<FdLine>(toA[0], toB[1]), std::make_unique<FdLine>(toB[0], toA[1])};
}

void FdLine::HangUp() {
  std::lock_guard lock(mutex_);
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) ::close(writeFd_);
  readFd_ = writeFd_ = -1;
}

bool FdLine::InBreak() const {
  std::lock_guard lock(mutex_);
  return inBreak_;
}

// Records code for LastErrorCode and returns false, so it can end a bool method.
bool FdLine::Fail(int code) {
  std::lock_guard lock(mutex_);
  lastCode_ = code;
  return false;
}

int FdLine::LastErrorCode() const {
  std::lock_guard lock(mutex_);
  return lastCode_;
}

std::string FdLine::LastError() const {
  return std::strerror(LastErrorCode());
}

bool FdLine::Apply(const LineSettings& settings) {
  settings_ = settings;
  return true;
}

SerialLine::Read FdLine::ReadSome(unsigned char* data, size_t size, size_t& got,
                                  std::chrono::milliseconds timeout) {
  got = 0;
  if (readFd_ < 0) {
    Fail(EIO);
    return Read::kError;
  }
  pollfd p{readFd_, POLLIN, 0};
  int ready = ::poll(&p, 1, Millis(timeout));
  if (ready < 0) {
    Fail(errno);
    // An interrupted poll counts as a timeout, although its code is still recorded.
    return errno == EINTR ? Read::kTimeout : Read::kError;
  }
  if (ready == 0) return Read::kTimeout;
  ssize_t n = ::read(readFd_, data, size);
  if (n > 0) {
    got = static_cast<size_t>(n);
    return Read::kByte;
  }
  // EAGAIN means poll reported readiness but nothing could be read. Otherwise n == 0 is end of
  // file, which is reported as EIO.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::kTimeout;
  // The far end closed: the line is gone.
  Fail(n == 0 ? EIO : errno);
  return Read::kError;
}

size_t FdLine::Available() {
  int n = 0;
  if (readFd_ < 0 || ::ioctl(readFd_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

long FdLine::Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) {
  if (writeFd_ < 0) {
    Fail(EIO);
    return -1;
  }
  pollfd p{writeFd_, POLLOUT, 0};
  int ready = ::poll(&p, 1, Millis(timeout));
  // Returning 0 means nothing was written and the caller may try again; -1 means failure.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) {
    Fail(errno);
    return -1;
  }
  // MSG_NOSIGNAL turns a closed socket peer into EPIPE, which becomes EIO below. Pipes are not
  // sockets, so send fails with ENOTSOCK and write is used instead.
  ssize_t n = ::send(writeFd_, data, size, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(writeFd_, data, size);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  Fail(errno == EPIPE ? EIO : errno);
  return -1;
}

bool FdLine::SetBreak(bool on) {
  std::lock_guard lock(mutex_);
  inBreak_ = on;
  return true;
}

bool FdLine::Purge(bool input, bool) {
  // Only input is drained. The non-blocking read ends the loop with -1 once the buffer is empty,
  // or with 0 at end of file.
  if (!input || readFd_ < 0) return true;
  unsigned char buf[512];
  while (::read(readFd_, buf, sizeof buf) > 0) {
  }
  return true;
}

bool FdLine::SendXon() {
  unsigned char x = kXon;
  // With a zero timeout poll does not wait, so this is true only if the byte went out at once.
  return Write(&x, 1, std::chrono::milliseconds(0)) == 1;
}

}  // namespace tavo::test
