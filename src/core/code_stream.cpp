/*
 * Copies one descriptor's whole content to another through a single heap buffer. Each chunk passes
 * through a code table, built once from the two machine types, before it is written. The read loop
 * here and WriteAll resume interrupted calls and partial writes, and wait on non-blocking
 * descriptors through WaitReady. A failure becomes a message built from the system's text for
 * errno.
 */
#include "code_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

#include "char_codes.h"

namespace tavo {
namespace {

std::string ErrorText(const char* what, int err) {
  return std::string(what) + std::generic_category().message(err);
}

// Waits until a non-blocking descriptor is ready; false (with errno set) when
// polling itself fails.
bool WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, -1);
    if (r >= 0) return true;  // ready, or an error the next call will report
    if (errno != EINTR) return false;
  }
}

bool IsWouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

bool WriteAll(int fd, const char* data, std::size_t n, std::string& error) {
  while (n > 0) {
    ssize_t put = write(fd, data, n);
    if (put > 0) {
      data += put;
      n -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A would-block write waits for POLLOUT; if polling itself fails, the errno poll left is the
    // one reported below.
    if (put < 0 && IsWouldBlock(errno) && WaitReady(fd, POLLOUT)) continue;
    // write() returning 0 for a non-empty buffer would loop forever.
    error = ErrorText("Skrivefeil: ", put < 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace

bool ConvertCodeStream(int inFd, int outFd, int fromType, int toType, std::string& error) {
  error.clear();
  const CodeTable table = RecodeTable(fromType, toType);
  // The nothrow allocation lets a shortage of memory come back through error instead of an
  // exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCodeStreamBufferSize]);
  if (!buffer) {
    error = "Ikke nok minne til konvertering";
    return false;
  }
  for (;;) {
    ssize_t got = read(inFd, buffer.get(), kCodeStreamBufferSize);
    // End of input; every chunk read has already been converted and written.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (IsWouldBlock(errno) && WaitReady(inFd, POLLIN)) continue;
      error = ErrorText("Lesefeil: ", errno);
      return false;
    }
    // The table is applied in place, so the bytes written are the converted ones, the same count
    // as were read.
    ApplyCodeTable(table, buffer.get(), static_cast<std::size_t>(got));
    if (!WriteAll(outFd, buffer.get(), static_cast<std::size_t>(got), error)) return false;
  }
}

}  // namespace tavo
