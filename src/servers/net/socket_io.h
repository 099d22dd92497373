#pragma once
// Blocking-style I/O on a non-blocking socket, with time-outs and a stop
// flag: the connection threads of the FTP and TCP servers wait in short
// slices, so a server that stops is never held up by a silent peer.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

enum class WaitResult { kReady, kTimeout, kStopped };

// Waits until fd has events (poll flags) or the time is up; checks stop
// every quarter second. A negative timeout waits for ever.
WaitResult WaitFd(int fd, short events, int timeoutMs, const std::atomic<bool>& stop);

// Writes all of bytes; false when the peer is gone, the time runs out
// between two progressing writes, or stop is set.
bool WriteAll(int fd, std::string_view bytes, int timeoutMs, const std::atomic<bool>& stop);

// Reads lines ended by LF (a CR before it is dropped) from a socket, holding
// at most maxLine bytes of a line that has not ended.
class LineReader {
 public:
  enum class Result { kLine, kClosed, kTimeout, kTooLong, kStopped };

  explicit LineReader(std::size_t maxLine) : maxLine_(maxLine) {}
  Result Read(int fd, std::string& line, int timeoutMs, const std::atomic<bool>& stop);
  // Bytes already read beyond the lines handed out.
  bool Pending() const { return !buffer_.empty(); }

 private:
  std::size_t maxLine_;
  std::string buffer_;
};

}  // namespace tavo
