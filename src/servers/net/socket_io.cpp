/*
 * Gives blocking-style reads and writes on non-blocking sockets. WaitFd polls in slices of at most
 * 250 ms and checks stop between them. WriteAll and LineReader::Read retry on EINTR and wait
 * through WaitFd on EAGAIN. LineReader keeps bytes past a line in buffer_ between calls, so each
 * socket needs its own reader.
 */
#include "servers/net/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tavo {

WaitResult WaitFd(int fd, short events, int timeoutMs, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return WaitResult::kStopped;
    int slice = 250;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return WaitResult::kTimeout;
      // Example: a 600 ms timeout polls in slices of 250, 250 and 100 ms, then reports the
      // timeout.
      slice = static_cast<int>(std::min<long long>(left, slice));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, slice);
    if (n > 0) return WaitResult::kReady;  // errors and hang-ups show on the next call
    // A poll error other than EINTR counts as ready, so the caller's next send or recv meets the
    // error itself.
    if (n < 0 && errno != EINTR) return WaitResult::kReady;
  }
}

bool WriteAll(int fd, std::string_view bytes, int timeoutMs, const std::atomic<bool>& stop) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait gets the full timeoutMs, so only a stall between two writes that make progress
      // times out, not the transfer as a whole.
      if (WaitFd(fd, POLLOUT, timeoutMs, stop) != WaitResult::kReady) return false;
      continue;
    }
    return false;
  }
  return true;
}

LineReader::Result LineReader::Read(int fd, std::string& line, int timeoutMs,
                                    const std::atomic<bool>& stop) {
  for (;;) {
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      line.assign(buffer_, 0, lf);
      buffer_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Result::kLine;
    }
    // With maxLine_ 512, a buffer of 513 bytes without an LF is too long, while 512 bytes plus CR
    // LF still fit.
    if (buffer_.size() > maxLine_) return Result::kTooLong;
    char chunk[4096];
    // This caps the buffer at maxLine_ + 2 bytes, and the check above guarantees that at least 2
    // bytes are still wanted.
    size_t want = std::min(sizeof chunk, maxLine_ + 2 - buffer_.size());
    ssize_t n = ::recv(fd, chunk, want, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return Result::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::kClosed;
    switch (WaitFd(fd, POLLIN, timeoutMs, stop)) {
      case WaitResult::kReady:
        break;
      case WaitResult::kTimeout:
        return Result::kTimeout;
      case WaitResult::kStopped:
        return Result::kStopped;
    }
  }
}

}  // namespace tavo
