#include "engine/network_servers.h"

#include <cstdio>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/win1252.h"
#include "engine/server.h"

namespace tavo {

void NetworkServers::Start() {
  FtpServerSettings fs = FtpServerSettings::Read();
  if (fs.active && !ftp_) {
    std::vector<std::string> names(static_cast<size_t>(server_.MachineCount()) + 1);
    for (int r = 1; r <= server_.MachineCount(); ++r)
      names[static_cast<size_t>(r)] = server_.MachineName(r);
    auto ftp = std::make_unique<FtpServer>(
        fs, std::move(names),
        [this](int row, int column, const std::string& text) { ShowFtpStatus(row, column, text); });
    std::string error;
    if (ftp->Start(error))
      ftp_ = std::move(ftp);
    else
      ReportStartFailure(error, true);
  }
  TcpServerSettings ts = TcpServerSettings::Read();
  if (ts.active && !tcp_) {
    auto tcp = std::make_unique<TcpCommandServer>(ts, ui_, *this);
    std::string error;
    if (tcp->Start(error))
      tcp_ = std::move(tcp);
    else
      ReportStartFailure(error, false);
  }
}

void NetworkServers::ReportStartFailure(const std::string& error, bool ftp) {
  // No box: a busy port must not hold the start up (or a stop behind a
  // modal box). The machines that depend on the server say it in their row.
  std::fprintf(stderr, "tavo: %s\n", AnsiToUtf8(error).c_str());
  std::fflush(stderr);
  if (!ftp) return;
  for (int r = 1; r <= server_.MachineCount(); ++r)
    if (ReadIniUpper(MachineSection(r), "Protokoll", "") == "FTP")
      server_.Grid().SetCell(r, StatusGrid::kMessage, error);
}

void NetworkServers::Stop() {
  if (ftp_) ftp_->Stop();
  if (tcp_) tcp_->Stop();
  ftp_.reset();
  tcp_.reset();
}

void NetworkServers::ShowFtpStatus(int row, int column, const std::string& text) {
  // Row 0 stands for no machine: only the log gets those.
  if (row <= 0 || row > server_.MachineCount() || column < 1 || column > 4) return;
  ui_.Post([this, row, column, text] {
    StatusGrid& g = server_.Grid();
    g.SetCell(row, column, text);
    if (column == StatusGrid::kStatus) {
      g.SetCell(row, StatusGrid::kMessage, "");
      g.SetCell(row, StatusGrid::kCount, "");
    }
  });
}

StatusGrid& NetworkServers::Grid() {
  return server_.Grid();
}

MachineTable& NetworkServers::Records() {
  return server_.Records();
}

int NetworkServers::MachineCount() const {
  return server_.MachineCount();
}

bool NetworkServers::ChannelActive(int machine) const {
  return server_.Channels().ChannelActive(machine);
}

bool NetworkServers::ChannelRunning(int machine) const {
  return server_.Channels().ChannelRunning(machine);
}

void NetworkServers::RestartSoon(int machine) {
  ui_.Post([this, machine] { server_.RestartChannel(machine); });
}

bool NetworkServers::StartFtpTransfer(int) {
  // The client side (sending to a machine's own FTP server) is not part of
  // this build; the command's result says so.
  return false;
}

}  // namespace tavo
