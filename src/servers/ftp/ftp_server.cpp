/*
 * Owns the log, the post queue, the login guard and the listener, and wires them into the
 * FtpContext that every session gets by reference. Start runs one FtpSession for each accepted
 * socket and, once listening, starts the queue. Stop stops the listener first, which closes the
 * sessions and waits for them, and only then stops the queue. Start and Stop each do nothing when
 * the server is already in the state they would produce.
 */
#include "servers/ftp/ftp_server.h"

namespace tavo {

FtpServer::FtpServer(FtpServerSettings settings, std::vector<std::string> names, FtpLog::Sink sink,
                     FtpLog::EventSink events)
    : log_(settings.logging, settings.logFile, std::move(sink), std::move(events)),
      queue_(log_),
      guard_(settings.maxFailedLogins, std::chrono::milliseconds(settings.lockMs)) {
  // The context points at members built in the initializer list, so it is filled in only here,
  // after those members exist.
  ctx_.settings = std::move(settings);
  ctx_.guard = &guard_;
  ctx_.names = std::move(names);
  ctx_.log = &log_;
  ctx_.queue = &queue_;
  // Every session waits on the listener's stopping flag, so Stop also cuts short the reads, pauses
  // and data waits of all sessions.
  ctx_.stop = &listener_.Stopping();
}

FtpServer::~FtpServer() {
  Stop();
}

bool FtpServer::Start(std::string& error) {
  if (started_) return true;
  TcpListener::Options o;
  o.host = ctx_.settings.host;
  o.port = ctx_.settings.port;
  o.maxConnections = ctx_.settings.maxConnections;
  o.refusal = "421 Too many connections. Try again later.";
  o.name = "FTP-serveren";
  bool ok = listener_.Start(
      o,
      [this](asio::ip::tcp::socket& socket) {
        // Each session lives only for the duration of this callback, and it uses the socket that
        // the listener owns.
        FtpSession session(ctx_, socket);
        session.Run();
      },
      error);
  if (!ok) return false;
  started_ = true;
  log_.Note(0, "Program startet");
  queue_.Start();
  return true;
}

void FtpServer::Stop() {
  if (!started_) return;
  listener_.Stop();
  queue_.Stop();
  log_.Note(0, "Program stoppet");
  started_ = false;
}

}  // namespace tavo
