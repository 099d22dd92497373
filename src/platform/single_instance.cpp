/*
 * Keeps one running copy per user by holding an exclusive flock on NAME.lock in the run directory.
 * A second Acquire that finds the lock taken connects to NAME.sock beside it, writes kRaise and
 * returns false. The winner binds that socket and starts a thread running Listen, which polls the
 * socket together with the read end of a wake pipe. The destructor writes to that pipe, joins the
 * thread, closes the descriptors and, only in the copy that took the lock, removes the socket file
 * before closing the lock.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavo {
namespace {

// The whole request a second start sends; only the bytes before the terminating NUL go on the wire
// and are compared.
constexpr char kRaise[] = "RAISE\n";

// False when path plus its NUL would not fit in sun_path, so the copied name always keeps a zero
// byte from the memset after it.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    char b = 1;
    // Listen polls with no time-out, so without this byte join would wait forever.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &b, 1);
    listener_.join();
  }
  for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
    if (fd >= 0) ::close(fd);
  // Only the lock holder removes the socket file; a copy that lost Acquire never set lockFd_ and
  // leaves the winner's socket alone.
  if (lockFd_ >= 0) {
    ::unlink((RunDir() + "/" + name_ + ".sock").c_str());
    ::close(lockFd_);  // the lock goes with it
  }
}

// Takes the first usable candidate in order; unset or empty variables are skipped, and the service
// directory counts only when this user may write and search it.
std::string SingleInstance::RunDir(const std::string& serviceRunDir) {
  if (const char* dir = std::getenv("TAVO_RUN_DIR"); dir && *dir) return dir;
  if (!serviceRunDir.empty() && ::access(serviceRunDir.c_str(), W_OK | X_OK) == 0)
    return serviceRunDir;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
    return std::string(dir) + "/tavo";
  // Per user by uid, e.g. uid 1000 gives /tmp/tavo-1000.
  return "/tmp/tavo-" + std::to_string(::getuid());
}

bool SingleInstance::Acquire(std::function<void()> onRaise) {
  std::string dir = RunDir();
  ::mkdir(dir.c_str(), 0700);
  std::string lockPath = dir + "/" + name_ + ".lock";
  std::string sockPath = dir + "/" + name_ + ".sock";

  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no run directory: nothing to guard with, go on
  // LOCK_NB fails at once on a held lock instead of waiting; the kernel releases a flock when its
  // descriptor closes, so a copy that ended abnormally leaves no lock taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    // Another copy runs: ask it to come to the front.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    if (s >= 0 && FillAddress(sockPath, addr) &&
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Best effort: false is returned whether or not the running copy got the request.
      [[maybe_unused]] ssize_t n = ::write(s, kRaise, sizeof kRaise - 1);
    }
    if (s >= 0) ::close(s);
    return false;
  }
  lockFd_ = fd;
  onRaise_ = std::move(onRaise);

  ::unlink(sockPath.c_str());  // left behind by a copy that did not end cleanly
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (listenFd_ < 0 || !FillAddress(sockPath, addr) ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 4) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    return true;  // the lock alone still keeps a second copy out
  }
  listener_ = std::thread([this] { Listen(); });
  return true;
}

void SingleInstance::Listen() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    char buf[16] = {};
    pollfd in{c, POLLIN, 0};
    // One client at a time; a client that sends nothing within 1000 ms is closed without a call,
    // and at most 15 bytes are read so buf stays NUL-terminated.
    ssize_t n = ::poll(&in, 1, 1000) > 0 ? ::read(c, buf, sizeof buf - 1) : 0;
    ::close(c);
    if (n > 0 && std::strncmp(buf, kRaise, sizeof kRaise - 1) == 0 && onRaise_) onRaise_();
  }
}

}  // namespace tavo
