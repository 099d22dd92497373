#pragma once
// A TCP server on the loopback interface that a test plays by hand: it
// accepts one connection at a time and sends and receives raw bytes, so a
// test can be the device server at the other end of a network serial line.

#include <chrono>
#include <string>
#include <string_view>

namespace tavo::test {

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a port of its own choosing (port() is 0 when
  // that failed).
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string Address() const;

  // Takes the next connection as the peer (closing an earlier one); false
  // when none came in time.
  bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends all of bytes to the peer.
  bool Send(std::string_view bytes);
  // What the peer sent, until want bytes have come or nothing came for
  // quiet.
  std::string Receive(size_t want,
                      std::chrono::milliseconds quiet = std::chrono::milliseconds(500));
  // Closes the peer connection (the device server hangs up).
  void ClosePeer();
  // Stops listening: the port then refuses connections.
  void StopListening();

 private:
  int listener_ = -1, peer_ = -1, port_ = 0;
};

}  // namespace tavo::test
