#pragma once
// The TCP command server of the shop-floor terminals: text lines ended by
// CR LF, one reply line per command (TcpCommands). A connection ends at an
// empty line, when the client closes, or when a line grows past its bound.

#include <functional>
#include <string>
#include <vector>

#include "servers/net/tcp_listener.h"
#include "servers/tcp/tcp_commands.h"

namespace tavo {

struct TcpServerSettings {
  bool active = false;
  std::string host;
  int port = 50000;
  int maxConnections = 20;
  std::vector<std::string> allowedClients;  // empty: every client
  bool allowIniWrites = true;
  bool allowPathWrites = false;  // TillatStier: SKRIV may change paths, devices, addresses
  int idleSeconds = 0;           // 0: a silent terminal stays connected

  static TcpServerSettings Read();
};

class TcpCommandServer {
 public:
  static constexpr std::size_t kMaxLine = 4096;

  // log: where refused commands are logged (see TcpCommandOptions).
  TcpCommandServer(TcpServerSettings settings, UiThread& ui, TcpCommandHost& host,
                   std::function<void(const std::string&)> log = {})
      : settings_(std::move(settings)), ui_(ui), host_(host) {
    options_.allowIniWrites = settings_.allowIniWrites;
    options_.allowPathWrites = settings_.allowPathWrites;
    options_.log = std::move(log);
  }
  ~TcpCommandServer() { Stop(); }

  bool Start(std::string& error);
  void Stop() { listener_.Stop(); }
  unsigned short Port() const { return listener_.Port(); }
  std::size_t Connections() { return listener_.Connections(); }

 private:
  void Serve(asio::ip::tcp::socket& socket);

  TcpServerSettings settings_;
  UiThread& ui_;
  TcpCommandHost& host_;
  TcpCommandOptions options_;
  TcpListener listener_;
};

}  // namespace tavo
