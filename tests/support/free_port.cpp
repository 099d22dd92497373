/*
 * Picks a loopback TCP port for a test by drawing random candidates from 20000 to 31999. It keeps
 * one only if a trial bind succeeds and this process has not handed it out before. A single mutex
 * guards the generator and the set of given ports, so concurrent callers never receive the same
 * port.
 */
#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <set>

namespace tavo::test {

namespace {

// Linux hands out ephemeral ports from 32768 up by default; stay below.
constexpr int kFirstPort = 20000;
constexpr int kPortCount = 12000;

bool Bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int FreeLoopbackPort() {
  static std::mutex mutex;
  static std::set<int> given;
  static std::minstd_rand random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::lock_guard lock(mutex);
  for (int attempt = 0; attempt < 500; ++attempt) {
    // A draw of 12345 gives 12345 % 12000 = 345, so the candidate is port 20345.
    int port = kFirstPort + static_cast<int>(random() % kPortCount);
    if (given.contains(port) || !Bindable(port)) continue;
    given.insert(port);
    return port;
  }
  // Zero is returned after 500 draws that were all taken, already given or unbindable.
  return 0;
}

}  // namespace tavo::test
