#pragma once
// The listening half of a TCP server: accepts connections on a thread of
// its own and serves each on a thread of its own, up to a limit (a
// connection past it gets a refusal line and is closed), optionally only
// from allowed client addresses. Stop closes the listener, cuts every
// connection and waits for their threads.

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo {

class TcpListener {
 public:
  struct Options {
    std::string host;  // empty: every local address
    int port = 0;      // 0: a free port
    int maxConnections = 100;
    std::string refusal;               // sent (with CR LF) past the limit
    std::vector<std::string> allowed;  // client addresses; empty: all
    std::string name;                  // for messages ("FTP-serveren")
  };
  // Serves one connection; runs on the connection's thread. The socket is
  // closed by the listener once it returns.
  using Serve = std::function<void(asio::ip::tcp::socket& socket)>;

  TcpListener() = default;
  ~TcpListener() { Stop(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // False with a Norwegian error text when the address cannot be listened on.
  bool Start(const Options& options, Serve serve, std::string& error);
  void Stop();

  unsigned short Port() const { return port_; }
  std::size_t Connections();
  // Set while the server stops; connections wait in slices and check it.
  const std::atomic<bool>& Stopping() const { return stop_; }

 private:
  struct Connection {
    asio::ip::tcp::socket socket;
    std::atomic<bool> done{false};
    std::thread thread;
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
  };
  void Accept();
  void Reap(bool all);

  Options options_;
  Serve serve_;
  asio::io_context io_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool started_ = false;
};

}  // namespace tavo
