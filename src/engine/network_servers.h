#pragma once
// The engine's side of the FTP server, the TCP command server and the
// status page's web server: starts them from the settings, turns the FTP
// server's row reports into grid updates on the UI thread, gives the TCP
// commands the engine's models and operations, and keeps the status page's
// feed following the grid and the channels' event logs.
//
// Start on the UI thread once the channels have started. Stop (or destroy)
// only after the UI loop has ended: a command waiting for the UI thread is
// then released instead of holding the stop up.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/base/console_model.h"
#include "core/operator.h"
#include "engine/channel_manager.h"
#include "engine/operator_actions.h"
#include "servers/ftp/ftp_client.h"
#include "servers/ftp/ftp_server.h"
#include "servers/tcp/tcp_command_server.h"
#include "servers/web/status_feed.h"
#include "servers/web/web_server.h"

namespace tavo {

// What the network servers use of the server that owns them: its models,
// its channels and who answers its boxes. The machine names are column 0 of
// the grid.
struct NetworkHost {
  StatusGrid& grid;
  MachineTable& records;
  ConsoleModel& console;
  ChannelManager& channels;
  Operator* op = nullptr;  // null: the process's operator
  // Console text shows only while the program is the active application.
  const std::atomic<bool>* appActive = nullptr;
  int machineCount = 0;
  // Where the FTP server and the FTP sends record their transfers (null:
  // nowhere).
  TransferJournal* journal = nullptr;
};

class NetworkServers : public TcpCommandHost {
 public:
  NetworkServers(NetworkHost host, UiThread& ui) : host_(host), ui_(ui) {}
  ~NetworkServers() override { Stop(); }

  // Starts each server whose settings say it runs; a server that cannot
  // listen is reported on stderr and in the message cell of the machines
  // served only by FTP, and the other still starts.
  void Start();
  void Stop();

  // What listens where, as the start printed it ("Nettverk: FTP-serveren
  // lytter på 127.0.0.1 port 21; TCP-kommandoserveren er av.").
  const std::string& StartupLine() const { return startupLine_; }

  // Logins and refusals of the servers: the service's journal (standard
  // output, refusals on standard error as warnings).
  static void LogEvent(const std::string& text, bool refusal);

  FtpServer* Ftp() { return ftp_.get(); }
  TcpCommandServer* Tcp() { return tcp_.get(); }
  WebServer* Web() { return web_.get(); }

  // The journal the status page's /api/history reads; set before Start.
  void SetHistory(HistorySource* history) { history_ = history; }

  // A line a channel wrote to its event log (on the channel's thread): on to
  // the status page while it runs.
  void EventLine(int machine, const std::string& line);

  // TcpCommandHost. StartFtpTransfer sends the program in the machine's
  // file-name cell (or every file of the directory it names, with Filer
  // off) to the machine's FtpServer as FtpUser, when a send is requested;
  // the request is taken over and the result comes back in the machine's
  // message buffer and result code.
  StatusGrid& Grid() override;
  MachineTable& Records() override;
  int MachineCount() const override;
  bool ChannelActive(int machine) const override;
  bool ChannelRunning(int machine) const override;
  void RestartSoon(int machine) override;
  bool StartFtpTransfer(int machine) override;

  // The operator's Send to a machine's own FTP server (confirmed already):
  // the file, or every plain file of the directory, goes on the sender
  // thread; when nothing went, the operator is told so. False once the
  // servers have stopped.
  bool StartOperatorFtpSend(int machine, const FtpSendTarget& target);
  static constexpr const char* kNothingSent = "Ingen filer sendt!\rSjekk navn/innhold.";

 private:
  void ShowFtpStatus(int row, int column, const std::string& text);
  // On the UI thread: "name, text" on the machine's console line.
  void ShowOnConsole(int row, const std::string& text);
  void ReportStartFailure(const std::string& error, bool ftp);
  void StartWeb(const WebServerSettings& settings);

  // A send to a machine's own FTP server, run on the sender thread.
  struct Transfer {
    int machine = 0;
    std::string path;  // host path of the file or directory
    bool directory = false;
    std::string host, user;
    bool byOperator = false;  // the operator's Send, not a terminal's
  };
  bool Queue(int machine, const FtpSendTarget& target, bool byOperator);
  void SendLoop();
  void Send(const Transfer& t);
  void SendForOperator(const Transfer& t);
  // One file (host path) to the machine's own FTP server as name, with its
  // record in the transfer journal.
  bool Upload(const FtpClientSettings& settings, const Transfer& t, const std::string& path,
              const std::string& name, std::string& error);
  // Hands the result to the UI thread: the machine's row, message buffer
  // and result code.
  void Finish(int machine, bool ok, const std::string& status, const std::string& message);

  NetworkHost host_;
  UiThread& ui_;
  std::string startupLine_;
  std::vector<bool> consoleRows_;  // rows whose FTP reports reach the console
  std::unique_ptr<FtpServer> ftp_;
  std::unique_ptr<TcpCommandServer> tcp_;
  // The status page: its feed follows the grid while the server runs.
  StatusFeed feed_;
  std::atomic<bool> feeding_{false};
  int gridFollower_ = 0;
  std::unique_ptr<WebServer> web_;
  HistorySource* history_ = nullptr;
  std::mutex sendMutex_;
  std::condition_variable sendWake_;
  std::deque<Transfer> sends_;
  bool sendStop_ = false;
  std::thread sender_;
};

}  // namespace tavo
