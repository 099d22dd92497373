#pragma once
// One control connection of the FTP server, run on its own thread: reads
// command lines, dispatches each verb to its handler through one table, and
// sends the handler's reply. The user is confined to its machine's FTP
// root; data connections are passive (PASV, EPSV) or active (PORT, EPRT)
// and always with the control connection's own peer.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/transfer_journal.h"
#include "servers/ftp/ftp_log.h"
#include "servers/ftp/ftp_login_guard.h"
#include "servers/ftp/ftp_path.h"
#include "servers/ftp/ftp_reply.h"
#include "servers/ftp/ftp_settings.h"
#include "servers/ftp/post_queue.h"

namespace tavo {

// What every connection of one server shares.
struct FtpContext {
  FtpServerSettings settings;
  std::vector<std::string> names;  // machine names by row (row 0 unused)
  FtpLog* log = nullptr;
  FtpPostQueue* queue = nullptr;
  FtpLoginGuard* guard = nullptr;
  const std::atomic<bool>* stop = nullptr;  // set while the server stops
  std::atomic<int> stored{0};               // files stored since start
  TransferJournal* journal = nullptr;       // none when null
};

class FtpSession {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  static constexpr int kDataTimeoutMs = 60000;

  // The socket stays the caller's; it must outlive the session.
  FtpSession(FtpContext& ctx, asio::ip::tcp::socket& socket);

  // Serves the connection until it ends; called on the connection's thread.
  void Run();

  // One command line as the dispatcher sees it: the verb (upper-cased) and
  // its argument. Public for the fuzz target.
  static void SplitCommand(const std::string& line, std::string& verb, std::string& arg);

 private:
  using Handler = FtpReply (FtpSession::*)(const std::string& arg);
  struct Verb {
    const char* name;
    bool needsLogin;
    Handler handler;
  };
  static const Verb kVerbs[];

  FtpReply Dispatch(const std::string& line);
  bool Send(const FtpReply& reply);
  // Shows a text in the machine's row; a transfer's status and message are
  // kept for its journal record.
  void Show(int column, const std::string& text) {
    if (column == 2) rowStatus_ = text;
    if (column == 3) rowMessage_ = text;
    ctx_.log->Show(machine_, column, text);
  }
  // A transfer's journal record: its start (the row's texts are forgotten
  // there), and its end with the file (host path, or the client's name for
  // one refused), the bytes' size and SHA-256 and how it ended.
  void BeginTransfer();
  void RecordTransfer(TransferDirection direction, TransferResult result,
                      const std::string& program, std::uint64_t size = 0,
                      const std::string& sha256 = {});

  // The virtual path of a client's argument, and its host path under the
  // root; false (with the reply to give) when the name is refused.
  bool MapPath(const std::string& arg, bool fileName, FtpPath& path, std::string& host,
               FtpReply& refusal);
  // The data connection of the next transfer; false with the reply.
  bool OpenData(asio::ip::tcp::socket& data, FtpReply& refusal);
  bool ControlClosed();
  // After a data transfer waited a second without progress: false once it
  // has waited too long or the server stops.
  bool KeepWaiting(int& waitedMs);
  std::string PeerText() const;
  // Whether the client may be served at all (Klienter, refusal after failed
  // logins); when not, it has been told so and the refusal logged.
  bool Admitted();
  // Waits the delay of a failed login, or until the server stops.
  void FailedLoginPause();

  FtpReply User(const std::string& arg);
  FtpReply Pass(const std::string& arg);
  FtpReply Quit(const std::string& arg);
  FtpReply Noop(const std::string& arg);
  FtpReply Syst(const std::string& arg);
  FtpReply Feat(const std::string& arg);
  FtpReply Opts(const std::string& arg);
  FtpReply Help(const std::string& arg);
  FtpReply Type(const std::string& arg);
  FtpReply Mode(const std::string& arg);
  FtpReply Stru(const std::string& arg);
  FtpReply Allo(const std::string& arg);
  FtpReply Pwd(const std::string& arg);
  FtpReply Cwd(const std::string& arg);
  FtpReply Cdup(const std::string& arg);
  FtpReply Pasv(const std::string& arg);
  FtpReply Epsv(const std::string& arg);
  FtpReply Port(const std::string& arg);
  FtpReply Eprt(const std::string& arg);
  FtpReply Rest(const std::string& arg);
  FtpReply Retr(const std::string& arg);
  FtpReply Stor(const std::string& arg);
  FtpReply Appe(const std::string& arg);
  FtpReply List(const std::string& arg);
  FtpReply Nlst(const std::string& arg);
  FtpReply Size(const std::string& arg);
  FtpReply Mdtm(const std::string& arg);
  FtpReply Dele(const std::string& arg);
  FtpReply Rnfr(const std::string& arg);
  FtpReply Rnto(const std::string& arg);
  FtpReply Mkd(const std::string& arg);
  FtpReply Rmd(const std::string& arg);
  FtpReply Abor(const std::string& arg);
  FtpReply Site(const std::string& arg);
  FtpReply Stat(const std::string& arg);

  FtpReply Store(const std::string& arg, bool append);
  FtpReply Listing(const std::string& arg, bool namesOnly);
  FtpReply PassiveOpen(bool extended);
  FtpReply ActiveTarget(const asio::ip::address& address, unsigned port);

  FtpContext& ctx_;
  asio::ip::tcp::socket& control_;
  int fd_;
  asio::ip::address peer_;
  bool quit_ = false;

  std::string user_;
  bool loggedIn_ = false;
  int machine_ = 0;
  FtpMachineSettings ms_;
  FtpPath cwd_;
  std::uint64_t rest_ = 0;
  std::optional<std::string> renameFrom_;
  std::string renameFromName_;
  std::unique_ptr<asio::ip::tcp::acceptor> passive_;
  std::optional<asio::ip::tcp::endpoint> active_;
  std::string rowStatus_, rowMessage_;
  std::chrono::steady_clock::time_point transferStart_{};
};

}  // namespace tavo
