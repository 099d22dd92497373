#pragma once
// The TCP command server of the shop-floor terminals: text lines ended by
// CR LF, one reply line per command (TcpCommands). A connection ends at an
// empty line, when the client closes, or when a line grows past its bound.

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
  int idleSeconds = 0;  // 0: a silent terminal stays connected

  static TcpServerSettings Read();
};

class TcpCommandServer {
 public:
  static constexpr std::size_t kMaxLine = 4096;

  TcpCommandServer(TcpServerSettings settings, UiThread& ui, TcpCommandHost& host)
      : settings_(std::move(settings)),
        commands_(ui, host, TcpCommandOptions{settings_.allowIniWrites}) {}
  ~TcpCommandServer() { Stop(); }

  bool Start(std::string& error);
  void Stop() { listener_.Stop(); }
  unsigned short Port() const { return listener_.Port(); }
  std::size_t Connections() { return listener_.Connections(); }

 private:
  void Serve(asio::ip::tcp::socket& socket);

  TcpServerSettings settings_;
  TcpCommands commands_;
  TcpListener listener_;
};

}  // namespace tavo
