#pragma once
// A small HTTP and Server-Sent Events client for the status page's tests,
// on plain sockets, so a test can also send what no browser would.

#include <map>
#include <optional>
#include <string>

namespace tavo::test {

struct HttpAnswer {
  int code = 0;  // 0: no answer
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // everything after the head
};

// Splits what a server sent into status, fields and the rest.
HttpAnswer ParseAnswer(const std::string& bytes);
// Sends raw on a new connection and reads until the server closes.
HttpAnswer Exchange(unsigned short port, const std::string& raw);
// GET path with Host 127.0.0.1 and Connection: close.
HttpAnswer Get(unsigned short port, const std::string& path);

class SseClient {
 public:
  struct Event {
    std::string id, type, data;
  };
  // GET /events, with Last-Event-ID when lastEventId is set; reads the
  // answer's head.
  explicit SseClient(unsigned short port, std::optional<std::string> lastEventId = std::nullopt,
                     int receiveBuffer = 0);
  ~SseClient();
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  const HttpAnswer& Head() const { return head_; }
  // The next event (heartbeats too); nullopt when none comes in time or the
  // server closed.
  std::optional<Event> Next(int timeoutMs = 5000);
  // Reads whatever has come, for up to timeoutMs of silence; bytes read.
  std::size_t Drain(int timeoutMs);
  long long BytesRead() const { return bytesRead_; }
  int Fd() const { return fd_; }

 private:
  bool Fill(int timeoutMs);
  int fd_ = -1;
  HttpAnswer head_;
  std::string buffer_;
  long long bytesRead_ = 0;
};

}  // namespace tavo::test
