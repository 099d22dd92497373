#pragma once
// The status page's server: a read-only HTTP/1.1 server on the shared TCP
// listener (connection cap, client allow-list, Nagle off). It answers GET
// and HEAD only: the page and its files (/, /app.js, /app.css), a snapshot
// of the feed (/api/state), the feed as Server-Sent Events (/events) and
// the transfer journal (/api/history?machine=N&program=NAME&since=DATE,
// from a HistorySource).
// Every answer names this server's own origin as the only source a page may
// load from, and a request whose Host field names another site is refused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "servers/net/tcp_listener.h"
#include "servers/web/event_stream.h"
#include "servers/web/history_source.h"
#include "servers/web/http_request.h"
#include "servers/web/status_feed.h"

namespace tavo {

struct WebServerSettings {
  bool active = false;
  std::string host = "127.0.0.1";
  int port = 50080;
  int maxConnections = 20;
  std::vector<std::string> allowedClients;  // empty: every client
  // Names the page may be reached by besides IP addresses and localhost
  // (Vertsnavn, and this computer's own name).
  std::vector<std::string> hostNames;

  static WebServerSettings Read();
};

class WebServer {
 public:
  struct Options {
    EventStream::Options stream;
    int requestTimeoutMs = 10000;  // for a request head to arrive whole
    int idleTimeoutMs = 15000;     // between requests on one connection
    HttpLimits limits;
  };

  WebServer(WebServerSettings settings, StatusFeed& feed)
      : WebServer(std::move(settings), feed, Options{}) {}
  WebServer(WebServerSettings settings, StatusFeed& feed, Options options)
      : settings_(std::move(settings)), feed_(feed), options_(options) {}
  ~WebServer() { Stop(); }

  // The journal /api/history reads (set before Start; without one it
  // answers 404). Must outlive the server.
  void SetHistory(HistorySource* history) { history_ = history; }

  bool Start(std::string& error);
  void Stop() { listener_.Stop(); }
  unsigned short Port() const { return listener_.Port(); }
  std::size_t Connections() { return listener_.Connections(); }
  // The most bytes one event-stream write has held (over every client).
  std::size_t LargestStreamWrite() const { return largestStreamWrite_; }

 private:
  void Serve(asio::ip::tcp::socket& socket);
  // Answers one request; false when the connection ends after it.
  bool Answer(int fd, const HttpRequest& request);
  bool Send(int fd, const std::string& bytes);
  // The answer to /api/history: its status and body.
  int History(const HttpRequest& request, std::string& body);

  WebServerSettings settings_;
  StatusFeed& feed_;
  Options options_;
  HistorySource* history_ = nullptr;
  TcpListener listener_;
  std::atomic<std::size_t> largestStreamWrite_{0};
};

}  // namespace tavo
