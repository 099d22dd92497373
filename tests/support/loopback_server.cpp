/*
 * Owns a listening loopback socket and at most one accepted peer socket, and closes both on
 * destruction. The constructor binds port 0 so the kernel chooses the port, then reads it back
 * with getsockname. Accept replaces the peer, and Send and Receive act on the current peer. A
 * descriptor of -1 marks a closed socket, which makes ClosePeer and StopListening harmless to
 * repeat.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavo::test {

LoopbackServer::LoopbackServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // If bind, listen or getsockname fails, the listener is closed and port_ stays 0.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    StopListening();
    return;
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackServer::~LoopbackServer() {
  ClosePeer();
  StopListening();
}

std::string LoopbackServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool LoopbackServer::Accept(std::chrono::milliseconds timeout) {
  ClosePeer();
  if (listener_ < 0) return false;
  pollfd p{listener_, POLLIN, 0};
  // poll returns 0 on time-out and -1 on error, and in both cases no connection is taken.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return peer_ >= 0;
}

bool LoopbackServer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A send interrupted by a signal is retried. MSG_NOSIGNAL makes a vanished peer produce an
    // error return instead of SIGPIPE.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string LoopbackServer::Receive(size_t want, std::chrono::milliseconds quiet) {
  std::string got;
  char buf[65536];
  while (got.size() < want && peer_ >= 0) {
    pollfd p{peer_, POLLIN, 0};
    // quiet limits the gap between chunks, not the total time, because each chunk restarts the
    // wait. One recv may bring more than want still lacks, so the result can be longer than want.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) != 1) break;
    ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void LoopbackServer::ClosePeer() {
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
}

void LoopbackServer::StopListening() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

}  // namespace tavo::test
