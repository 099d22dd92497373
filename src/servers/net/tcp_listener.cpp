/*
 * Accepts TCP connections on a thread of its own and runs serve_ for each accepted connection on a
 * separate thread. Start binds a non-blocking acceptor and starts Accept. Accept wakes at least
 * once a second, reaps finished connections, drains every pending accept, and drops peers past the
 * limit or outside the allowed list. connections_ is shared under mutex_: each connection thread
 * closes its socket and sets done under that mutex, and Reap joins done threads outside it. Stop
 * stops accepting, shuts down live sockets and joins everything.
 */
#include "servers/net/tcp_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include "servers/net/client_addresses.h"
#include "servers/net/socket_io.h"

namespace tavo {

using asio::ip::tcp;

bool TcpListener::Start(const Options& options, Serve serve, std::string& error) {
  // A second Start reports success and ignores the new options and serve function.
  if (started_) return true;
  options_ = options;
  serve_ = std::move(serve);
  asio::error_code ec;
  asio::ip::address address = asio::ip::address_v4::any();
  if (!options.host.empty()) {
    address = asio::ip::make_address(options.host, ec);
    if (ec) {
      error = options.name + ": ugyldig adresse " + options.host;
      return false;
    }
  }
  if (options.port < 0 || options.port > 65535) {
    error = options.name + ": ugyldig port " + std::to_string(options.port);
    return false;
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(options.port));
  auto acceptor = std::make_unique<tcp::acceptor>(io_);
  acceptor->open(ep.protocol(), ec);
  // reuse_address lets a restarted server bind a port that still has connections in TIME_WAIT.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // In non-blocking mode, accept fails with would_block once no connection is pending, which ends
  // the inner loop in Accept.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) {
    error = options.name + " kan ikke lytte p\xE5 port " + std::to_string(options.port) + ": " +
            ec.message();
    return false;
  }
  // Reads back the real port, which matters when port 0 let the system choose one.
  port_ = acceptor->local_endpoint(ec).port();
  acceptor_ = std::move(acceptor);
  stop_ = false;
  started_ = true;
  thread_ = std::thread([this] { Accept(); });
  return true;
}

void TcpListener::Stop() {
  if (!started_) return;
  stop_ = true;
  // The accept thread is joined before the acceptor closes, so Accept never touches a closed
  // acceptor.
  if (thread_.joinable()) thread_.join();
  asio::error_code ec;
  acceptor_->close(ec);
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
      if (!c->done) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
  }
  Reap(true);
  started_ = false;
}

std::size_t TcpListener::Connections() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& c : connections_)
    if (!c->done) ++n;
  return n;
}

void TcpListener::Reap(bool all) {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The joins happen outside the lock, because a finishing thread needs mutex_ to set done.
  for (auto& c : finished)
    c->thread.join();
}

void TcpListener::Accept() {
  while (!stop_) {
    // The wait's result is ignored; accept is tried anyway, and the loop breaks on would_block.
    WaitFd(acceptor_->native_handle(), POLLIN, 1000, stop_);
    Reap(false);
    for (;;) {
      asio::error_code ec;
      tcp::socket socket = acceptor_->accept(ec);
      if (ec) break;
      socket.non_blocking(true, ec);
      // Both servers answer requests with short lines, one reply at a time;
      // held back until the client acknowledges the reply before it (which
      // the client delays by up to 40 ms), every reply after a transfer
      // would cost a client that long.
      socket.set_option(tcp::no_delay(true), ec);
      asio::ip::address peer = socket.remote_endpoint(ec).address();
      // Only connections not yet done count toward maxConnections.
      bool full = Connections() >= static_cast<std::size_t>(options_.maxConnections);
      if (ec || full || !ClientAllowed(options_.allowed, peer)) {
        // The refusal line goes only to peers turned away for the limit, not to disallowed
        // addresses, and is written with a one-second timeout.
        if (full && !options_.refusal.empty())
          WriteAll(socket.native_handle(), options_.refusal + "\r\n", 1000, stop_);
        socket.close(ec);
        continue;
      }
      auto c = std::make_unique<Connection>(std::move(socket));
      Connection* raw = c.get();
      // Holding mutex_ until the thread is stored in raw->thread means the new thread cannot set
      // done before then.
      std::lock_guard lock(mutex_);
      connections_.push_back(std::move(c));
      raw->thread = std::thread([this, raw] {
        serve_(raw->socket);
        std::lock_guard lock(mutex_);
        asio::error_code ignored;
        raw->socket.close(ignored);
        raw->done = true;
      });
    }
  }
}

}  // namespace tavo
