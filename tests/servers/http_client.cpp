/*
 * Builds raw HTTP requests on loopback sockets and takes the answers apart for the tests.
 * ParseAnswer splits a head at its first CRLF blank line into status line, numeric code,
 * lower-cased fields and body, and Exchange and Get send one request, read the whole reply and
 * parse it. SseClient keeps one connection open: its constructor sends GET /events and parses the
 * head, then Next cuts events out of buffer_ at LF blank lines and calls Fill whenever no whole
 * event is buffered. A failed connect leaves fd_ at -1, which makes Fill, and so Next and Drain,
 * fail at once.
 */
#include "servers/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "servers/test_client.h"

namespace tavo::test {

HttpAnswer ParseAnswer(const std::string& bytes) {
  HttpAnswer a;
  size_t end = bytes.find("\r\n\r\n");
  // Without a blank line the answer keeps its defaults, so a cut-off head reads as code 0, no
  // answer.
  if (end == std::string::npos) return a;
  size_t pos = bytes.find("\r\n");
  a.statusLine = bytes.substr(0, pos);
  // The code is read from the three characters after "HTTP/1.1 ", offsets 9 to 11: "HTTP/1.1 404
  // Not Found" gives 404. A status line shorter than 12 characters leaves code at 0.
  if (a.statusLine.size() >= 12) a.code = std::atoi(a.statusLine.substr(9, 3).c_str());
  pos += 2;
  while (pos < end) {
    size_t eol = bytes.find("\r\n", pos);
    std::string line = bytes.substr(pos, eol - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // A line with no colon is stored under the whole lower-cased line with an empty value; only
    // leading spaces are stripped, so trailing blanks stay in the value.
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    // A repeated field name keeps only its last value.
    a.headers[name] = value;
    pos = eol + 2;
  }
  a.body = bytes.substr(end + 4);
  return a;
}

HttpAnswer Exchange(unsigned short port, const std::string& raw) {
  int fd = ConnectLoopback(port);
  // An empty answer, code 0, when nothing listens on the port.
  if (fd < 0) return {};
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  HttpAnswer a = ParseAnswer(ReadAll(fd));
  ::close(fd);
  return a;
}

HttpAnswer Get(unsigned short port, const std::string& path) {
  return Exchange(port,
                  "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

SseClient::SseClient(unsigned short port, std::optional<std::string> lastEventId,
                     int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small receive buffer before connecting, so that a client that does
  // not read fills up soon.
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure head_ keeps code 0 and every later read fails because fd_ is -1.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  if (lastEventId) request += "Last-Event-ID: " + *lastEventId + "\r\n";
  request += "\r\n";
  ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  // Each wait is up to 5 s. If one times out or the server closes, the constructor returns with
  // head_ unparsed but the socket still open.
  while (buffer_.find("\r\n\r\n") == std::string::npos)
    if (!Fill(5000)) return;
  size_t end = buffer_.find("\r\n\r\n") + 4;
  head_ = ParseAnswer(buffer_.substr(0, end));
  // Only the head is parsed; any event bytes that came with it stay in buffer_ for Next.
  buffer_.erase(0, end);
}

SseClient::~SseClient() {
  if (fd_ >= 0) ::close(fd_);
}

// One poll and at most one recv of up to 64 KiB per call. It returns false on timeout, poll error,
// close or recv error. bytesRead_ counts every byte since connect, the head included.
bool SseClient::Fill(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  bytesRead_ += n;
  return true;
}

std::optional<SseClient::Event> SseClient::Next(int timeoutMs) {
  for (;;) {
    size_t end = buffer_.find("\n\n");
    if (end != std::string::npos) {
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      Event e;
      bool any = false;
      size_t pos = 0;
      // The `<=` lets the last line, which has no trailing newline inside block, be read once
      // before pos moves past the end.
      while (pos <= block.size()) {
        size_t eol = block.find('\n', pos);
        std::string line = block.substr(pos, eol == std::string::npos ? eol : eol - pos);
        pos = eol == std::string::npos ? block.size() + 1 : eol + 1;
        // Fields are matched only with exactly one blank after the colon. Several data lines are
        // joined with nothing between them: "data: a" then "data: b" give "ab".
        if (line.starts_with("id: ")) e.id = line.substr(4), any = true;
        if (line.starts_with("event: ")) e.type = line.substr(7), any = true;
        if (line.starts_with("data: ")) e.data += line.substr(6), any = true;
      }
      // A block without an event type, such as a comment line or bare data, is dropped and the
      // search goes on with the next block.
      if (any && !e.type.empty()) return e;
      continue;  // retry: or a comment
    }
    if (!Fill(timeoutMs)) return std::nullopt;
  }
}

// Returns how many bytes were appended to buffer_ before the first silence of timeoutMs or the
// close. The bytes stay buffered, so a later Next still sees them.
std::size_t SseClient::Drain(int timeoutMs) {
  std::size_t before = buffer_.size();
  while (Fill(timeoutMs)) {
  }
  return buffer_.size() - before;
}

}  // namespace tavo::test
