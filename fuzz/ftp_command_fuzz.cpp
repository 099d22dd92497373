// Arbitrary bytes as FTP command lines: the line reader never hands out a
// line longer than its bound, and no path a client sends resolves to a
// component that could leave the machine's root.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "servers/ftp/ftp_path.h"
#include "servers/ftp/ftp_session.h"
#include "servers/net/socket_io.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ftp command invariant broken: %s\n", what);
  std::abort();
}

void CheckPath(const tavo::FtpPath& p) {
  for (const std::string& part : p.Parts()) {
    if (part.empty() || part == "." || part == "..") Fail("a dot component survived");
    if (part.find_first_of("/\\:*?") != std::string::npos) Fail("a separator survived");
    for (unsigned char c : part)
      if (c < 32 || c == 127) Fail("a control character survived");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  ::send(fds[0], data, size, MSG_NOSIGNAL);
  ::shutdown(fds[0], SHUT_WR);
  std::atomic<bool> stop{false};
  constexpr std::size_t kMax = 512;
  tavo::LineReader reader(kMax);
  std::string line;
  tavo::FtpPath cwd;
  while (reader.Read(fds[1], line, 100, stop) == tavo::LineReader::Result::kLine) {
    if (line.size() > kMax + 1) Fail("a line beyond the bound");
    std::string verb, arg;
    tavo::FtpSession::SplitCommand(line, verb, arg);
    tavo::FtpPath next;
    if (cwd.Resolve(arg, next)) {
      CheckPath(next);
      cwd = next;
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
