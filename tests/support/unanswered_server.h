#pragma once
// A device server that is switched on but never answers: a loopback port
// that listens with a backlog of one, filled by a connection of its own, so
// the kernel drops every further connection request and a client waits for
// its own time-out.

#include <string>

namespace tavo::test {

class UnansweredServer {
 public:
  // Listens on 127.0.0.1 at a port of its own choosing and fills the
  // backlog (port() is 0 when that failed).
  UnansweredServer();
  ~UnansweredServer();
  UnansweredServer(const UnansweredServer&) = delete;
  UnansweredServer& operator=(const UnansweredServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string Address() const;
  // Whether a client on this host is trying to connect to the port right
  // now (a socket of the machine waits for the server's answer).
  bool SomeoneConnecting() const;

 private:
  int listener_ = -1, filler_ = -1, port_ = 0;
};

}  // namespace tavo::test
