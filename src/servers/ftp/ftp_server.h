#pragma once
// The FTP server through which networked controls store and fetch their
// programs. A listener thread accepts connections up to a limit (those past
// it are told so and closed); each connection runs on its own thread
// (FtpSession). Row reports go to the sink given at construction, which the
// engine turns into grid updates on the UI thread; logins and refusals go to
// the event sink as well. Clients outside Klienter, and addresses refused
// after too many failed logins, are told so and closed.

#include <string>
#include <vector>

#include "servers/ftp/ftp_log.h"
#include "servers/ftp/ftp_login_guard.h"
#include "servers/ftp/ftp_session.h"
#include "servers/ftp/post_queue.h"
#include "servers/net/tcp_listener.h"

namespace tavo {

class FtpServer {
 public:
  // names: the machine names by row (row 0 unused), as column 0 shows them.
  FtpServer(FtpServerSettings settings, std::vector<std::string> names, FtpLog::Sink sink,
            FtpLog::EventSink events = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Where the transfers of every connection are recorded (set before
  // Start; none when not set).
  void SetJournal(TransferJournal* journal) { ctx_.journal = journal; }

  // Binds and listens (port 0 takes a free one); false with error (a
  // Norwegian text) when that fails.
  bool Start(std::string& error);
  // Closes the listener and every connection and waits for their threads.
  void Stop();

  unsigned short Port() const { return listener_.Port(); }
  std::size_t Connections() { return listener_.Connections(); }
  FtpPostQueue& Queue() { return queue_; }
  const FtpServerSettings& Settings() const { return ctx_.settings; }

 private:
  FtpContext ctx_;
  FtpLog log_;
  FtpPostQueue queue_;
  FtpLoginGuard guard_;
  TcpListener listener_;
  bool started_ = false;
};

}  // namespace tavo
