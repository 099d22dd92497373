#include "servers/ftp/ftp_server.h"

#include <poll.h>

#include "servers/net/socket_io.h"

namespace tavo {

using asio::ip::tcp;

FtpServer::FtpServer(FtpServerSettings settings, std::vector<std::string> names, FtpLog::Sink sink)
    : log_(settings.logging, settings.logFile, std::move(sink)), queue_(log_) {
  ctx_.settings = std::move(settings);
  ctx_.names = std::move(names);
  ctx_.log = &log_;
  ctx_.queue = &queue_;
}

FtpServer::~FtpServer() {
  Stop();
}

bool FtpServer::Start(std::string& error) {
  if (started_) return true;
  asio::error_code ec;
  asio::ip::address address = asio::ip::address_v4::any();
  if (!ctx_.settings.host.empty()) {
    address = asio::ip::make_address(ctx_.settings.host, ec);
    if (ec) {
      error = "Ugyldig adresse for FTP-serveren: " + ctx_.settings.host;
      return false;
    }
  }
  if (ctx_.settings.port < 0 || ctx_.settings.port > 65535) {
    error = "Ugyldig port for FTP-serveren: " + std::to_string(ctx_.settings.port);
    return false;
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(ctx_.settings.port));
  auto acceptor = std::make_unique<tcp::acceptor>(io_);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) {
    error = "FTP-serveren kan ikke lytte p\xE5 port " + std::to_string(ctx_.settings.port) + ": " +
            ec.message();
    return false;
  }
  port_ = acceptor->local_endpoint(ec).port();
  acceptor_ = std::move(acceptor);
  ctx_.stop = false;
  started_ = true;
  log_.Note(0, "Program startet");
  queue_.Start();
  listener_ = std::thread([this] { Listen(); });
  return true;
}

void FtpServer::Stop() {
  if (!started_) return;
  ctx_.stop = true;
  if (listener_.joinable()) listener_.join();
  asio::error_code ec;
  acceptor_->close(ec);
  {
    std::lock_guard lock(mutex_);
    for (Running& r : sessions_)
      r.session->Shutdown();
  }
  Reap(true);
  queue_.Stop();
  log_.Note(0, "Program stoppet");
  started_ = false;
}

std::size_t FtpServer::Connections() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (Running& r : sessions_)
    if (!r.session->Done()) ++n;
  return n;
}

void FtpServer::Reap(bool all) {
  std::vector<Running> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || it->session->Done()) {
        finished.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Running& r : finished)
    r.thread.join();
}

void FtpServer::Listen() {
  while (!ctx_.stop) {
    WaitFd(acceptor_->native_handle(), POLLIN, 1000, ctx_.stop);
    Reap(false);
    for (;;) {
      asio::error_code ec;
      tcp::socket socket = acceptor_->accept(ec);
      if (ec) break;
      if (Connections() >= static_cast<std::size_t>(ctx_.settings.maxConnections)) {
        socket.non_blocking(true, ec);
        WriteAll(socket.native_handle(), "421 Too many connections. Try again later.\r\n", 1000,
                 ctx_.stop);
        socket.close(ec);
        continue;
      }
      auto session = std::make_shared<FtpSession>(ctx_, std::move(socket));
      std::lock_guard lock(mutex_);
      sessions_.push_back({session, std::thread([session] { session->Run(); })});
    }
  }
}

}  // namespace tavo
