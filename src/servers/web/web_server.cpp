/*
 * Serves the status page over HTTP/1.1. Start hands each accepted connection to Serve, which reads
 * request heads into a buffer, parses them with ParseHttpRequest and passes each complete head to
 * Answer. Answer checks the Host field, the method and that no body is sent. It then answers
 * /events with an EventStream, /api/state with a feed snapshot, /api/history through History and
 * the HistorySource, and any other path from the compiled-in resources. Every refusal sends a
 * plain-text answer with Connection: close and drains the socket in LingeringClose. A keep-alive
 * answer loops back for the next head and keeps any bytes already received after the previous one.
 */
#include "servers/web/web_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>

#include "core/config.h"
#include "core/win1252.h"
#include "servers/net/client_addresses.h"
#include "servers/net/socket_io.h"
#include "servers/web/feed_json.h"
#include "servers/web/web_page.h"

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kSection = "Web";

// reason goes on the status line; text becomes the body after AnsiToUtf8, with a line end added.
struct Status {
  int code;
  std::string_view reason;
  std::string_view text;  // the body, Windows-1252
};
constexpr Status kBadRequest{400, "Bad Request", "Ugyldig foresp\xF8rsel"};
constexpr Status kNotFound{404, "Not Found", "Finnes ikke"};
constexpr Status kMethodNotAllowed{405, "Method Not Allowed", "Bare GET og HEAD"};
constexpr Status kUriTooLong{414, "URI Too Long", "For lang foresp\xF8rselslinje"};
constexpr Status kMisdirected{421, "Misdirected Request", "Ukjent vertsnavn"};
constexpr Status kHeadersTooLarge{431, "Request Header Fields Too Large", "For store hodefelt"};
constexpr Status kVersion{505, "HTTP Version Not Supported", "Bare HTTP/1.1"};
constexpr Status kNoJournal{404, "Not Found", "Ingen journal"};
// The empty text lets ErrorAnswer use the reason the journal gave; with no reason either, the body
// is a lone line end.
constexpr Status kJournalFailed{503, "Service Unavailable", ""};

// The head of an answer. length < 0: none (the stream ends with the
// connection).
std::string Head(int code, std::string_view reason, std::string_view type, long long length,
                 bool keepAlive, std::string_view cache, std::string_view extra = {}) {
  // The security fields and Cache-Control go on every answer. extra is inserted as it stands
  // before Connection, so it must be whole field lines, each ending in CR LF.
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  if (!type.empty()) h += "Content-Type: " + std::string(type) + "\r\n";
  if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += "Content-Security-Policy: default-src 'self'\r\n"
       "X-Content-Type-Options: nosniff\r\n"
       "X-Frame-Options: DENY\r\n"
       "Referrer-Policy: no-referrer\r\n"
       "Cache-Control: ";
  h += cache;
  h += "\r\n";
  h += extra;
  // The blank line that closes the head is part of the Connection field's text.
  h += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return h;
}

std::string ErrorAnswer(const Status& s, bool head, std::string_view extra = {},
                        std::string_view text = {}) {
  // The body is the UTF-8 text plus "\n", and its byte count becomes Content-Length. For HEAD, the
  // same head goes out without the body, and Connection is always close.
  const std::string body = AnsiToUtf8(text.empty() ? s.text : text) + "\n";
  std::string a = Head(s.code, s.reason, "text/plain; charset=utf-8",
                       static_cast<long long>(body.size()), false, "no-store", extra);
  if (!head) a += body;
  return a;
}

// Ends a connection the server gives up on after an answer: the client may
// still be sending (a body, the rest of a huge head), and closing with its
// bytes unread would reset the connection before it has read the answer.
void LingeringClose(int fd, const std::atomic<bool>& stop) {
  ::shutdown(fd, SHUT_WR);
  // Draining stops after one second, after 256 KiB, on the peer's close, on a socket error or on a
  // stop request, whichever comes first.
  const auto end = Clock::now() + std::chrono::seconds(1);
  char scratch[4096];
  for (size_t total = 0; total < 256 * 1024;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || WaitFd(fd, POLLIN, static_cast<int>(left), stop) != WaitResult::kReady) return;
    // MSG_DONTWAIT means that readiness which has vanished gives EAGAIN instead of blocking; the
    // loop then waits again within the same second.
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    if (n > 0) total += static_cast<size_t>(n);
  }
}

bool HasToken(std::string_view value, std::string_view token) {
  // Connection: a comma-separated list, letter case ignored.
  std::string v(value);
  // Example: "Keep-Alive, Close" lowers to "keep-alive, close", splits at the comma and trims the
  // blanks, so "close" matches; tabs are not trimmed.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t pos = 0;
  // Looping while pos <= size lets a trailing comma yield one last empty part.
  while (pos <= v.size()) {
    size_t comma = v.find(',', pos);
    std::string_view part = std::string_view(v).substr(pos, comma - pos);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ')
      part.remove_suffix(1);
    if (part == token) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

// Reads the Web section of the settings. The connection cap is kept within 1 to 1000, and a Port
// value that atoi cannot read becomes 0.
WebServerSettings WebServerSettings::Read() {
  WebServerSettings s;
  s.active = ReadIniBool(kSection, "Aktiv", false);
  s.host = ReadIniUpper(kSection, "Host", "127.0.0.1");
  s.port = std::atoi(ReadIniUpper(kSection, "Port", "50080").c_str());
  s.maxConnections = std::clamp(ReadIniInt(kSection, "MaksForbindelser", 20), 1, 1000);
  s.allowedClients = ParseClientList(ReadIniString(kSection, "Klienter", ""));
  s.hostNames = ParseClientList(ReadIniString(kSection, "Vertsnavn", ""));
  char name[HOST_NAME_MAX + 1] = {};
  // The machine's own host name joins the configured names, so a Host field naming this machine
  // passes HostNamesServer. The buffer is zero-filled and one byte larger than the size given, so
  // the name always ends in a NUL.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != 0) s.hostNames.emplace_back(name);
  return s;
}

bool WebServer::Start(std::string& error) {
  TcpListener::Options o;
  o.host = settings_.host;
  o.port = settings_.port;
  o.maxConnections = settings_.maxConnections;
  // A whole answer, so that a browser past the cap shows why.
  o.refusal =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\n"
      "Connection: close\r\n";
  o.allowed = settings_.allowedClients;
  o.name = "Statussiden";
  return listener_.Start(
      o, [this](asio::ip::tcp::socket& s) { Serve(s); }, error);
}

bool WebServer::Send(int fd, const std::string& bytes) {
  return WriteAll(fd, bytes, options_.stream.writeTimeoutMs, listener_.Stopping());
}

void WebServer::Serve(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const auto& stop = listener_.Stopping();
  const HttpLimits& limits = options_.limits;
  // The parser decides before the bytes of one head pass this.
  const size_t cap = limits.maxRequestLine + limits.maxHeaderBytes + 4;
  std::string buffer;
  for (;;) {
    HttpRequest request;
    HttpParseResult parsed;
    // The first byte of a request may take the idle time; the rest of the
    // head must come within the request time.
    auto deadline = Clock::now() + std::chrono::milliseconds(options_.idleTimeoutMs);
    // Bytes left over from a pipelined request mean the next head has already begun, so it gets
    // the shorter request deadline at once.
    bool started = !buffer.empty();
    if (started) deadline = Clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs);
    for (;;) {
      parsed = ParseHttpRequest(buffer, request, limits);
      if (parsed.status != HttpParse::kIncomplete) break;
      char chunk[4096];
      // Reads stop the buffer at about cap + 1 bytes. With cap 10244 and 10000 bytes buffered,
      // want is min(4096, 245) = 245; once cap bytes are buffered, want is 1.
      const size_t want = std::min(sizeof chunk, cap + 1 - std::min(cap, buffer.size()));
      ssize_t n = ::recv(fd, chunk, want, 0);
      if (n > 0) {
        if (!started) {
          started = true;
          deadline = Clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs);
        }
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      // n == 0 is the client's orderly close. Any error other than "no data yet" or an interrupt
      // ends the connection without an answer.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
      if (errno == EINTR) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      // Any result other than ready, such as a timeout or a stop, ends the connection.
      if (WaitFd(fd, POLLIN, static_cast<int>(left), stop) != WaitResult::kReady) return;
    }
    if (parsed.status != HttpParse::kComplete) {
      const Status& s = parsed.status == HttpParse::kUriTooLong           ? kUriTooLong
                        : parsed.status == HttpParse::kHeadersTooLarge    ? kHeadersTooLarge
                        : parsed.status == HttpParse::kVersionUnsupported ? kVersion
                                                                          : kBadRequest;
      // The lingering close runs only when the whole answer went out; otherwise the connection
      // simply ends.
      if (Send(fd, ErrorAnswer(s, false))) LingeringClose(fd, stop);
      return;
    }
    // Only the head is dropped, so bytes of a following pipelined request stay for the next round.
    buffer.erase(0, parsed.consumed);
    if (!Answer(fd, request)) return;
  }
}

bool WebServer::Answer(int fd, const HttpRequest& request) {
  const bool head = request.method == "HEAD";
  // Each refusal ends the connection.
  auto refuse = [&](const Status& status, std::string_view extra = {}, std::string_view text = {}) {
    if (Send(fd, ErrorAnswer(status, head, extra, text))) LingeringClose(fd, listener_.Stopping());
    return false;
  };
  // The Host field first: an answer of any kind to a page of another site
  // that reached this address through a name of its own is refused.
  if (request.HeaderCount("host") != 1) return refuse(kBadRequest);
  if (!HostNamesServer(*request.Header("host"), settings_.hostNames)) return refuse(kMisdirected);
  if (request.method != "GET" && !head) return refuse(kMethodNotAllowed, "Allow: GET, HEAD\r\n");
  // A request with a body is none this server reads; it could not tell
  // where the next request begins.
  if (request.Header("transfer-encoding") ||
      (request.Header("content-length") && *request.Header("content-length") != "0"))
    return refuse(kBadRequest);
  // HTTP/1.0 closes after each answer, since only minor version 1 keeps the connection open by
  // default; either version closes on a "close" token.
  bool keepAlive = request.minorVersion >= 1;
  if (auto c = request.Header("connection"); c && HasToken(*c, "close")) keepAlive = false;

  if (request.path == "/events") {
    // The stream head has no length and says Connection: close, so the stream runs until the
    // connection ends; HEAD gets only that head.
    if (!Send(fd, Head(200, "OK", "text/event-stream; charset=utf-8", -1, false, "no-store")))
      return false;
    if (head) return false;
    EventStream stream(feed_, fd, listener_.Stopping(), options_.stream, largestStreamWrite_);
    // Last-Event-ID may be absent, in which case the optional goes to Run empty; the connection
    // always ends after the stream.
    stream.Run(request.Header("last-event-id"));
    return false;
  }
  std::string body;
  std::string_view type;
  // Page files may be cached but must be revalidated, while API answers set no-store.
  std::string_view cache = "no-cache";
  if (request.path == "/api/state") {
    body = SnapshotJson(feed_.TakeSnapshot(), feed_.Instance());
    type = "application/json; charset=utf-8";
    cache = "no-store";
  } else if (request.path == "/api/history") {
    std::string text;
    // History's code picks the answer: 400 carries the query's reason, 404 means no source was
    // given, and any other code becomes 503 with the journal's reason.
    switch (History(request, text)) {
      case 200:
        body = std::move(text);
        type = "application/json; charset=utf-8";
        cache = "no-store";
        break;
      case 400:
        return refuse(kBadRequest, {}, text);
      case 404:
        return refuse(kNoJournal);
      default:
        return refuse(kJournalFailed, {}, text);
    }
  } else if (const WebResource* r = FindWebResource(request.path)) {
    body = r->body;
    type = r->contentType;
  } else {
    return refuse(kNotFound);
  }
  std::string answer = Head(200, "OK", type, static_cast<long long>(body.size()), keepAlive, cache);
  if (!head) answer += body;
  // A false return, whether from a failed send or a closing answer, makes Serve end the
  // connection.
  return Send(fd, answer) && keepAlive;
}

// Example: "machine=3&program=a.txt" sets machine 3 and program "a.txt". Unknown names are
// ignored, and a repeated name keeps its last value. A machine that is empty, negative, has a "+"
// or is followed by other characters gives 400 with that value in the body.
int WebServer::History(const HttpRequest& request, std::string& body) {
  if (!history_) return 404;
  std::vector<std::pair<std::string, std::string>> fields;
  HistorySource::Query query;
  // A broken escape gives 400 with an empty body text, so refuse falls back to the general
  // bad-request text.
  if (!DecodeQuery(request.query, fields)) return 400;
  for (const auto& [name, value] : fields) {
    if (name == "machine") {
      int machine = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), machine);
      if (ec != std::errc() || end != value.data() + value.size() || machine < 0) {
        body = "Ugyldig maskin: " + value;
        return 400;
      }
      query.machine = machine;
    } else if (name == "program") {
      query.program = value;
    } else if (name == "since") {
      query.since = value;
    }
  }
  std::string reason;
  bool bad = false;
  if (history_->HistoryJson(query, body, reason, bad)) return 200;
  // bad separates a faulty query from a journal fault, giving 400 or 503, with the source's reason
  // as the body either way.
  body = reason;
  return bad ? 400 : 503;
}

}  // namespace tavo
