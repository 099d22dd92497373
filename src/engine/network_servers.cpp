/*
 * Starts the FTP server, the TCP command server and the status page's web server from their
 * settings, and prints one line saying what listens where. The FTP server's row reports go through
 * ShowFtpStatus, which posts them to the UI thread for the grid and, where enabled, the console.
 * FTP sends, whether asked for by a terminal (StartFtpTransfer) or by the operator, go through
 * Queue into sends_. A single sender thread, started with the first send, drains that queue
 * through Send or SendForOperator and Upload; Finish posts the result into the machine's record.
 * Stop wakes and joins the sender before it stops and drops the three servers.
 */
#include "engine/network_servers.h"

#include <cstdio>

#include "core/config.h"
#include "core/console_line.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/win1252.h"
#include "engine/operator_actions.h"
#include "servers/ftp/ftp_client.h"

namespace tavo {
namespace {

// "FTP-serveren lytter på 127.0.0.1 port 21 (bare fra 10.0.0.5)", or that
// it is off or did not start.
std::string ListeningPart(const std::string& name, bool active, bool running,
                          const std::string& host, unsigned port,
                          const std::vector<std::string>& clients) {
  // Off is checked before running, so an inactive server reads as off even though its port is 0.
  if (!active) return name + " er av";
  if (!running) return name + " kunne ikke starte";
  // An empty host prints as all addresses, and the port is the one the running server reports.
  std::string text = name + " lytter p\xE5 " + (host.empty() ? "alle adresser" : host) + " port " +
                     std::to_string(port);
  if (!clients.empty()) {
    text += " (bare fra ";
    for (size_t i = 0; i < clients.size(); ++i)
      text += (i > 0 ? ", " : "") + clients[i];
    text += ")";
  }
  return text;
}

}  // namespace

void NetworkServers::Start() {
  FtpServerSettings fs = FtpServerSettings::Read();
  // With logging on, the FTP reports also pass each machine's console line
  // (where the machine shows on the console at all).
  consoleRows_.assign(static_cast<size_t>(host_.machineCount) + 1, false);
  if (fs.logging)
    for (int r = 1; r <= host_.machineCount; ++r)
      consoleRows_[static_cast<size_t>(r)] =
          ReadIniBool(kProgramSection, "Vis", ReadIniBool(MachineSection(r), "Vis", true));
  // The !ftp_ test keeps a second Start from replacing a server that already runs.
  if (fs.active && !ftp_) {
    // Names are indexed by grid row, and slot 0 stays empty.
    std::vector<std::string> names(static_cast<size_t>(host_.machineCount) + 1);
    for (int r = 1; r <= host_.machineCount; ++r)
      names[static_cast<size_t>(r)] = host_.grid.Cell(r, StatusGrid::kName);
    // The status callback is not called on the UI thread itself; ShowFtpStatus posts the change
    // there.
    auto ftp = std::make_unique<FtpServer>(
        fs, std::move(names),
        [this](int row, int column, const std::string& text) { ShowFtpStatus(row, column, text); },
        [](const std::string& text, bool refusal) { LogEvent("FTP-serveren: " + text, refusal); });
    std::string error;
    ftp->SetJournal(host_.journal);
    // On failure the local unique_ptr destroys the server, ftp_ stays null, and the startup line
    // reports that it could not start.
    if (ftp->Start(error))
      ftp_ = std::move(ftp);
    else
      ReportStartFailure(error, true);
  }
  TcpServerSettings ts = TcpServerSettings::Read();
  if (ts.active && !tcp_) {
    auto tcp = std::make_unique<TcpCommandServer>(ts, ui_, *this, [](const std::string& text) {
      LogEvent("TCP-kommandoserveren: " + text, true);
    });
    std::string error;
    if (tcp->Start(error))
      tcp_ = std::move(tcp);
    else
      ReportStartFailure(error, false);
  }
  WebServerSettings ws = WebServerSettings::Read();
  if (ws.active && !web_) StartWeb(ws);
  // One line at start that says what listens where.
  startupLine_ = "Nettverk: " +
                 ListeningPart("FTP-serveren", fs.active, ftp_ != nullptr, fs.host,
                               ftp_ ? ftp_->Port() : 0, fs.allowedClients) +
                 "; " +
                 ListeningPart("TCP-kommandoserveren", ts.active, tcp_ != nullptr, ts.host,
                               tcp_ ? tcp_->Port() : 0, ts.allowedClients) +
                 "; " +
                 ListeningPart("Statussiden", ws.active, web_ != nullptr, ws.host,
                               web_ ? web_->Port() : 0, ws.allowedClients) +
                 ".";
  // startupLine_ stays in the system code page and is converted to UTF-8 only for the console.
  WriteConsoleLine(stdout, ConsolePriority::kInfo, AnsiToUtf8(startupLine_));
}

void NetworkServers::StartWeb(const WebServerSettings& settings) {
  // The feed starts from the grid as it is and follows each change; the
  // follower runs on the UI thread, like every change of the grid.
  feed_.Reset(host_.grid, host_.machineCount);
  // Reset runs first, so the feed holds every cell's current text before any change reaches it
  // through this follower.
  gridFollower_ = host_.grid.AddCellFollower([this](int row, int column, const std::string& text) {
    feed_.CellChanged(row, column, text);
  });
  // feeding_ is atomic because EventLine reads it on channel threads; it is set before Start so
  // lines flow as soon as the page can serve.
  feeding_ = true;
  auto web = std::make_unique<WebServer>(settings, feed_);
  web->SetHistory(history_);
  std::string error;
  if (web->Start(error)) {
    web_ = std::move(web);
    return;
  }
  // When the start fails, feeding stops and the follower is removed, so no feed is kept up for a
  // server that does not exist; 0 marks "no follower" for Stop.
  feeding_ = false;
  host_.grid.RemoveCellFollower(gridFollower_);
  gridFollower_ = 0;
  ReportStartFailure(error, false);
}

void NetworkServers::EventLine(int machine, const std::string& line) {
  // Lines that arrive while no status page runs are dropped.
  if (feeding_) feed_.AddLine(machine, line);
}

void NetworkServers::LogEvent(const std::string& text, bool refusal) {
  if (refusal)
    WriteConsoleLine(stderr, ConsolePriority::kWarning, AnsiToUtf8(text));
  else
    WriteConsoleLine(stdout, ConsolePriority::kInfo, AnsiToUtf8(text));
}

void NetworkServers::ReportStartFailure(const std::string& error, bool ftp) {
  // No box: a busy port must not hold the start up (or a stop behind a
  // modal box). The machines that depend on the server say it in their row.
  WriteConsoleLine(stderr, ConsolePriority::kError, "tavo: " + AnsiToUtf8(error));
  // Only an FTP failure touches the grid: every machine whose upper-cased Protokoll is FTP gets
  // the error in its message cell. TCP and web failures show only on stderr.
  if (!ftp) return;
  for (int r = 1; r <= host_.machineCount; ++r)
    if (ReadIniUpper(MachineSection(r), "Protokoll", "") == "FTP")
      host_.grid.SetCell(r, StatusGrid::kMessage, error);
}

void NetworkServers::Stop() {
  {
    // Setting sendStop_ under the mutex means the sender's wait predicate cannot miss it. Queue
    // checks the same flag under the same lock, and nothing clears it again, so after Stop every
    // Queue returns false.
    std::lock_guard lock(sendMutex_);
    sendStop_ = true;
  }
  sendWake_.notify_all();
  // The sender finishes its current upload first, and transfers still queued are abandoned,
  // because SendLoop returns on sendStop_ before it looks at sends_.
  if (sender_.joinable()) sender_.join();
  if (ftp_) ftp_->Stop();
  if (tcp_) tcp_->Stop();
  if (web_) web_->Stop();
  ftp_.reset();
  tcp_.reset();
  web_.reset();
  feeding_ = false;
  // The follower is removed only after the web server has stopped, and only if StartWeb registered
  // one.
  if (gridFollower_ != 0) host_.grid.RemoveCellFollower(gridFollower_);
  gridFollower_ = 0;
}

void NetworkServers::ShowFtpStatus(int row, int column, const std::string& text) {
  // Row 0 stands for no machine: only the log gets those.
  if (row <= 0 || row > host_.machineCount || column < 1 || column > 4) return;
  // text is captured by value because the caller may be a server or sender thread whose string
  // does not outlive the post.
  ui_.Post([this, row, column, text] {
    StatusGrid& g = host_.grid;
    g.SetCell(row, column, text);
    // A new status clears the message and count cells, so the previous transfer's text does not
    // stay beside it.
    if (column == StatusGrid::kStatus) {
      g.SetCell(row, StatusGrid::kMessage, "");
      g.SetCell(row, StatusGrid::kCount, "");
    }
    // A count report of "1024" reaches the console as "name, 1024 bytes".
    if (!text.empty() && static_cast<size_t>(row) < consoleRows_.size() &&
        consoleRows_[static_cast<size_t>(row)])
      ShowOnConsole(row, column == StatusGrid::kCount ? text + " bytes" : text);
  });
}

void NetworkServers::ShowOnConsole(int row, const std::string& text) {
  const std::atomic<bool>* active = host_.appActive;
  // A null appActive pointer skips this check.
  if (active && !active->load()) return;
  // A line of its own, unless another machine's transfer holds the console.
  ConsoleModel& console = host_.console;
  const bool owner = console.Owner() == row;
  // A row that already owns the console (its own transfer) writes without claiming or releasing.
  // Otherwise a failed claim means another machine holds the console, and the report is dropped.
  if (!owner && !console.Claim(row, true)) return;
  console.AddText(row, true, true,
                  (host_.grid.Cell(row, StatusGrid::kName) + ", " + text).substr(0, 80));
  console.EndLine(row);
  if (!owner) console.Release(row);
}

StatusGrid& NetworkServers::Grid() {
  return host_.grid;
}

MachineTable& NetworkServers::Records() {
  return host_.records;
}

int NetworkServers::MachineCount() const {
  return host_.machineCount;
}

bool NetworkServers::ChannelActive(int machine) const {
  return host_.channels.ChannelActive(machine);
}

bool NetworkServers::ChannelRunning(int machine) const {
  return host_.channels.ChannelRunning(machine);
}

void NetworkServers::RestartSoon(int machine) {
  // The restart runs later on the UI thread, so this returns before the channel has restarted.
  ui_.Post([this, machine] { host_.channels.RestartChannel(machine); });
}

bool NetworkServers::StartFtpTransfer(int machine) {
  MesgType& m = host_.records[static_cast<size_t>(machine)];
  // The result is true in every case except one: false comes only when Queue refuses after Stop.
  if (!m.sendRequest) return true;  // only a send goes by FTP
  auto target = FtpSendTargetOf(machine, host_.grid.Cell(machine, StatusGrid::kFileName), true);
  if (!target) return true;  // the channel's own send
  // The request is taken over before queueing, so a later check sees it handled; Finish reports
  // the outcome through the result code.
  m.sendRequest = false;
  return Queue(machine, *target, false);
}

bool NetworkServers::StartOperatorFtpSend(int machine, const FtpSendTarget& target) {
  return Queue(machine, target, true);
}

bool NetworkServers::Queue(int machine, const FtpSendTarget& target, bool byOperator) {
  Transfer t;
  t.machine = machine;
  t.host = target.host;
  t.user = target.user;
  t.directory = target.directory;
  // An empty path text stays empty, so Send later reports that the file cannot be found, or finds
  // no files.
  t.path = target.pathText.empty() ? std::string() : HostFs::ToHost(target.pathText);
  t.byOperator = byOperator;
  {
    std::lock_guard lock(sendMutex_);
    if (sendStop_) return false;
    sends_.push_back(std::move(t));
    // The thread is started under the lock on the first send and then lives until Stop, so two
    // queuing threads cannot start two senders.
    if (!sender_.joinable()) sender_ = std::thread([this] { SendLoop(); });
  }
  sendWake_.notify_all();
  return true;
}

void NetworkServers::SendLoop() {
  std::unique_lock lock(sendMutex_);
  for (;;) {
    // The predicate covers spurious wakeups, and stop is tested before the queue, so pending sends
    // are abandoned.
    sendWake_.wait(lock, [this] { return sendStop_ || !sends_.empty(); });
    if (sendStop_) return;
    Transfer t = std::move(sends_.front());
    sends_.pop_front();
    // The lock is released during the upload, so Queue never waits for a transfer; Stop still
    // waits for it through join.
    lock.unlock();
    Send(t);
    lock.lock();
  }
}

void NetworkServers::Send(const Transfer& t) {
  if (t.byOperator) return SendForOperator(t);
  // The client settings are read again for each transfer, so a change in the ini file applies to
  // the next send.
  const FtpClientSettings settings = FtpClientSettings::Read(true);
  std::string error;
  if (!t.directory) {
    if (t.path.empty() || !HostFs::FileExists(t.path))
      return Finish(t.machine, false, "Sending feilet", "Finner ikke filen");
    ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sender fil");
    if (!Upload(settings, t, t.path, ExtractFileName(t.path), error))
      return Finish(t.machine, false, "Sending feilet", error);
    return Finish(t.machine, true, "Fil sendt", "Fil sendt");
  }
  std::vector<std::string> names;
  // Names that start with "." are skipped below.
  if (!t.path.empty()) HostFs::FindFiles(t.path + "/*", names, true);
  ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sender katalog");
  int sent = 0;
  for (const std::string& n : names) {
    if (n.starts_with(".")) continue;
    ShowFtpStatus(t.machine, StatusGrid::kMessage, "Sender " + n);
    // The first failing file ends the directory send with that file's error; files already sent
    // stay sent.
    if (!Upload(settings, t, t.path + "/" + n, n, error))
      return Finish(t.machine, false, "Sending feilet", error);
    ++sent;
  }
  // An empty directory counts as a failed send.
  if (sent == 0) return Finish(t.machine, false, "Sending feilet", "Ingen filer overf\xF8rt");
  // The status ends with a period on purpose: Finish cuts the buffer text at the first '.', so the
  // message buffer gets "Katalog sendt".
  Finish(t.machine, true, "Katalog sendt.", std::to_string(sent) + " fil(er) sendt");
}

// Unlike Send, this sets no result code and message buffer; only the grid shows progress, and a
// box appears when nothing went.
void NetworkServers::SendForOperator(const Transfer& t) {
  const FtpClientSettings settings = FtpClientSettings::Read(true);
  std::string error;
  int sent = 0;
  auto failed = [&] {
    ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sending feilet");
    ShowFtpStatus(t.machine, StatusGrid::kMessage, error);
  };
  if (!t.directory) {
    // A missing file writes nothing to the grid; it ends up in the box below because sent stays 0.
    if (!t.path.empty() && HostFs::FileExists(t.path)) {
      ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sender fil");
      if (Upload(settings, t, t.path, ExtractFileName(t.path), error)) {
        ShowFtpStatus(t.machine, StatusGrid::kStatus, "Fil sendt");
        ++sent;
      } else {
        failed();
      }
    }
  } else {
    std::vector<std::string> names;
    if (!t.path.empty()) HostFs::FindFiles(t.path + "/*", names, true);
    ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sender katalog");
    bool ok = true;
    for (const std::string& n : names) {
      if (n.starts_with(".")) continue;
      // Each name goes into the status column, and every status report clears the message and
      // count cells.
      ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sender " + n);
      if (!Upload(settings, t, t.path + "/" + n, n, error)) {
        failed();
        ok = false;
        break;
      }
      ShowFtpStatus(t.machine, StatusGrid::kStatus, "Sendt " + n);
      ++sent;
    }
    // After a partial failure, failed() has already shown the error, so "Katalog sendt" is not
    // shown.
    if (ok && sent > 0) ShowFtpStatus(t.machine, StatusGrid::kStatus, "Katalog sendt");
  }
  // sent == 0 covers a missing file, an empty directory and a first file that fails. The box is
  // posted to the UI thread, using the host's operator or else the process's.
  if (sent == 0)
    ui_.Post(
        [this] { (host_.op ? *host_.op : CurrentOperator()).ShowMessage("FTP", kNothingSent); });
}

bool NetworkServers::Upload(const FtpClientSettings& settings, const Transfer& t,
                            const std::string& path, const std::string& name, std::string& error) {
  TransferJournal* journal = host_.journal;
  const auto start = std::chrono::steady_clock::now();
  std::string digest;
  std::uint64_t size = 0;
  // With a null journal no hash is computed; a file that cannot be hashed gets an empty digest and
  // is recorded with size 0.
  if (journal && !Sha256OfFile(path, digest, size)) digest.clear();
  const bool ok = FtpUpload(settings, t.host, t.user, "QXVMZ", path, name, error);
  if (journal) {
    TransferRecord r;
    r.time = std::chrono::system_clock::now();
    r.machine = t.machine;
    // The name column's text, from the settings: the grid is the UI thread's.
    r.machineName =
        ReadIniUpper(MachineSection(t.machine), "Navn", "Maskin" + std::to_string(t.machine));
    r.direction = TransferDirection::kOut;
    r.protocol = "FTP";
    r.program = HostFs::ShownPath(path);
    r.size = digest.empty() ? 0 : size;
    r.sha256 = digest;
    // The duration counts from before the hashing, on the steady clock, while time is the wall
    // clock at the end.
    r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    // A failed upload is recorded as kCut, with the error in its text.
    r.result = ok ? TransferResult::kSent : TransferResult::kCut;
    r.text = ok ? "Fil sendt" : "Sending feilet: " + error;
    journal->Record(std::move(r));
  }
  return ok;
}

void NetworkServers::Finish(int machine, bool ok, const std::string& status,
                            const std::string& message) {
  ShowFtpStatus(machine, StatusGrid::kStatus, status);
  ShowFtpStatus(machine, StatusGrid::kMessage, message);
  ui_.Post([this, machine, ok, status, message] {
    MesgType& m = host_.records[static_cast<size_t>(machine)];
    m.resultCode = ok ? kResultDone : kResultFailed;
    // On success the buffer gets the status up to its first '.', or all of it when there is none;
    // on failure it gets the message. A null buffer leaves only the result code set.
    if (m.messageBuffer) *m.messageBuffer = ok ? status.substr(0, status.find('.')) : message;
  });
}

}  // namespace tavo
