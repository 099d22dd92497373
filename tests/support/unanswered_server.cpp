/*
 * Builds a loopback TCP listener that never accepts, then fills its backlog with a nonblocking
 * connection of its own, so later connection requests go unanswered. port_ is set only after every
 * step succeeds. Any early return leaves it 0, and the destructor closes whatever sockets were
 * opened. SomeoneConnecting reads the kernel's /proc/net/tcp table to see whether a local socket
 * is waiting in SYN-SENT for this port.
 */
#include "support/unanswered_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavo::test {

UnansweredServer::UnansweredServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0, so bind lets the kernel pick a port. getsockname then writes the chosen port
  // back into addr, which connect reuses.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A backlog of 0 holds one connection that is not accepted; with that one
  // taken, Linux drops the requests that follow.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (filler_ < 0) return;
  // EINPROGRESS is the normal result of a nonblocking connect.
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      errno != EINPROGRESS)
    return;
  pollfd p{filler_, POLLOUT, 0};
  int err = 0;
  socklen_t errLen = sizeof err;
  // Waits up to 2000 ms for writability, then SO_ERROR tells whether the connection actually
  // completed.
  if (::poll(&p, 1, 2000) != 1 || ::getsockopt(filler_, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 ||
      err != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

UnansweredServer::~UnansweredServer() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}

std::string UnansweredServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool UnansweredServer::SomeoneConnecting() const {
  // A socket in SYN-SENT (state 02) whose far end is this port.
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port_);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The first four whitespace-separated fields are the slot, the local address, the remote
    // address and the state.
    fields >> slot >> local >> remote >> state;
    if (remote == want && state == "02") return true;
  }
  return false;
}

}  // namespace tavo::test
