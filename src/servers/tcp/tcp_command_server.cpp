/*
 * Reads the command server's settings from the TcpServer ini section and runs its listener. Start
 * hands each accepted socket to Serve, and Serve feeds each line to a TcpCommands object made for
 * that connection alone, writing back one reply per line.
 */
#include "servers/tcp/tcp_command_server.h"

#include <algorithm>

#include "core/config.h"
#include "servers/net/client_addresses.h"
#include "servers/net/socket_io.h"

namespace tavo {

namespace {
constexpr std::string_view kSection = "TcpServer";
}

TcpServerSettings TcpServerSettings::Read() {
  TcpServerSettings s;
  s.active = ReadIniBool(kSection, "Aktiv", false);
  s.host = ReadIniUpper(kSection, "Host", "");
  std::string port = ReadIniUpper(kSection, "Port", "50000");
  // atoi yields 0 for text that is not a number.
  s.port = std::atoi(port.c_str());
  s.maxConnections = std::clamp(ReadIniInt(kSection, "MaksForbindelser", 20), 1, 1000);
  s.allowedClients = ParseClientList(ReadIniString(kSection, "Klienter", ""));
  s.allowIniWrites = ReadIniBool(kSection, "TillatSkriving", true);
  s.allowPathWrites = ReadIniBool(kSection, "TillatStier", false);
  s.idleSeconds = std::max(0, ReadIniInt(kSection, "TidsavbruddSek", 0));
  return s;
}

bool TcpCommandServer::Start(std::string& error) {
  TcpListener::Options o;
  o.host = settings_.host;
  o.port = settings_.port;
  o.maxConnections = settings_.maxConnections;
  o.refusal = "For mange forbindelser";
  o.allowed = settings_.allowedClients;
  o.name = "TCP-kommandoserveren";
  return listener_.Start(
      o, [this](asio::ip::tcp::socket& s) { Serve(s); }, error);
}

void TcpCommandServer::Serve(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const auto& stop = listener_.Stopping();
  // With no idle limit set, -1 is passed, which keeps a silent terminal connected.
  const int timeout = settings_.idleSeconds > 0 ? settings_.idleSeconds * 1000 : -1;
  asio::error_code ec;
  // The error_code overload does not throw when the peer has already gone.
  const std::string client = PlainAddress(socket.remote_endpoint(ec).address()).to_string();
  TcpCommands commands(ui_, host_, options_);
  LineReader reader(kMaxLine);
  std::string line;
  // The loop ends on an empty line, on any reader result other than a full line, or when a reply
  // cannot be written within 30 seconds.
  while (reader.Read(fd, line, timeout, stop) == LineReader::Result::kLine && !line.empty()) {
    if (!WriteAll(fd, commands.Execute(line, client) + "\r\n", 30000, stop)) break;
  }
}

}  // namespace tavo
