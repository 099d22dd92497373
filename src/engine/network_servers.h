#pragma once
// The engine's side of the FTP server and the TCP command server: starts
// them from the settings, turns the FTP server's row reports into grid
// updates on the UI thread, and gives the TCP commands the engine's models
// and operations.
//
// Start on the UI thread once the channels have started. Stop (or destroy)
// only after the UI loop has ended: a command waiting for the UI thread is
// then released instead of holding the stop up.

#include <memory>
#include <string>

#include "servers/ftp/ftp_server.h"
#include "servers/tcp/tcp_command_server.h"

namespace tavo {

class Server;

class NetworkServers : public TcpCommandHost {
 public:
  NetworkServers(Server& server, UiThread& ui) : server_(server), ui_(ui) {}
  ~NetworkServers() override { Stop(); }

  // Starts each server whose settings say it runs; a server that cannot
  // listen is reported on stderr and in the message cell of the machines
  // served only by FTP, and the other still starts.
  void Start();
  void Stop();

  FtpServer* Ftp() { return ftp_.get(); }
  TcpCommandServer* Tcp() { return tcp_.get(); }

  // TcpCommandHost.
  StatusGrid& Grid() override;
  MachineTable& Records() override;
  int MachineCount() const override;
  bool ChannelActive(int machine) const override;
  bool ChannelRunning(int machine) const override;
  void RestartSoon(int machine) override;
  bool StartFtpTransfer(int machine) override;

 private:
  void ShowFtpStatus(int row, int column, const std::string& text);
  void ReportStartFailure(const std::string& error, bool ftp);

  Server& server_;
  UiThread& ui_;
  std::unique_ptr<FtpServer> ftp_;
  std::unique_ptr<TcpCommandServer> tcp_;
};

}  // namespace tavo
