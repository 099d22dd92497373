#include "servers/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tavo::test {

// Returns the connected descriptor, or -1 if binding or connecting fails. When from is given, the
// socket is bound to that local address first, so the server sees it as the peer.
int ConnectLoopback(unsigned short port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The timeout applies to each wait, not to the whole read, so a peer that keeps sending keeps the
// loop going. Whatever has arrived is returned, possibly nothing.
std::string ReadAll(int fd, int timeoutMs) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

FtpClient::FtpClient(unsigned short port, const std::string& from)
    : fd_(ConnectLoopback(port, from)) {
  if (fd_ >= 0) greeting_ = Read();
}

FtpClient::~FtpClient() {
  if (dataFd_ >= 0) ::close(dataFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  CloseControl();
}

void FtpClient::CloseControl() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Lines are read until one starts with the first line's three characters followed by a blank. For
// example, "230-Hi\r\n230 OK\r\n" gives code 230 with both lines in text. Bytes after that line
// stay in buffer_ for the next Read. After 10 s of silence or a close, r is returned as built so
// far, without its code set.
FtpClient::Reply FtpClient::Read() {
  Reply r;
  std::string first;
  for (;;) {
    size_t lf;
    while ((lf = buffer_.find('\n')) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      char buf[4096];
      if (fd_ < 0 || ::poll(&p, 1, 10000) <= 0) return r;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return r;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    std::string line = buffer_.substr(0, lf + 1);
    buffer_.erase(0, lf + 1);
    r.text += line;
    if (first.empty()) first = line.substr(0, 3);
    if (line.size() >= 4 && line.compare(0, 3, first) == 0 && line[3] == ' ') break;
  }
  // atoi reads the leading digits, so a code with no digits becomes 0.
  r.code = std::atoi(first.c_str());
  return r;
}

FtpClient::Reply FtpClient::Cmd(const std::string& line) {
  std::string wire = line + "\r\n";
  // A short or failed send returns an empty Reply.
  if (::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
    return {};
  return Read();
}

bool FtpClient::Login(const std::string& user, const std::string& pass) {
  if (Cmd("USER " + user).code != 331) return false;
  return Cmd("PASS " + pass).code == 230;
}

// A data connection left from before is closed first. The four host numbers are ignored and the
// connection always goes to loopback on port p1*256+p2. For example, (127,0,0,1,19,137) gives
// 19*256+137 = 5001.
bool FtpClient::Passive() {
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  Reply r = Cmd("PASV");
  if (r.code != 227) return false;
  unsigned h1, h2, h3, h4, p1, p2;
  size_t open = r.text.find('(');
  if (open == std::string::npos ||
      std::sscanf(r.text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    return false;
  dataFd_ = ConnectLoopback(static_cast<unsigned short>(p1 * 256 + p2));
  return dataFd_ >= 0;
}

// Listens on an OS-chosen loopback port and announces it with PORT. For example, port 5001 is sent
// as 19,137. On failure the listening socket stays open until Data or the destructor closes it.
bool FtpClient::Active() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 1) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  unsigned port = ntohs(a.sin_port);
  return Cmd("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256))
             .code == 200;
}

// In active mode this waits up to 10 s for the server to connect, and closes the listener either
// way. The descriptor passes to the caller, who must close it. It is -1 if no connection was made.
int FtpClient::Data() {
  if (listenFd_ >= 0) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) dataFd_ = ::accept(listenFd_, nullptr, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
  }
  int fd = dataFd_;
  dataFd_ = -1;
  return fd;
}

// Returns -1 if Prepare fails, the reply code if the verb is not answered with 150, and otherwise
// the closing reply's code. Closing the data connection marks the end of the file, so it must come
// before that reply is read.
int FtpClient::Store(const std::string& name, const std::string& bytes, const std::string& verb) {
  if (!Prepare()) return -1;
  Reply r = Cmd(verb + " " + name);
  if (r.code != 150) return r.code;
  int d = Data();
  size_t off = 0;
  while (d >= 0 && off < bytes.size()) {
    ssize_t n = ::send(d, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (d >= 0) ::close(d);
  return Read().code;
}

int FtpClient::Retrieve(const std::string& name, std::string& bytes) {
  if (!Prepare()) return -1;
  Reply r = Cmd("RETR " + name);
  if (r.code != 150) return r.code;
  int d = Data();
  // A -1 descriptor makes the poll fail at once, leaving bytes empty.
  bytes = ReadAll(d);
  if (d >= 0) ::close(d);
  return Read().code;
}

int FtpClient::List(const std::string& verbAndArg, std::string& listing) {
  if (!Prepare()) return -1;
  Reply r = Cmd(verbAndArg);
  if (r.code != 150) return r.code;
  int d = Data();
  listing = ReadAll(d);
  if (d >= 0) ::close(d);
  return Read().code;
}

}  // namespace tavo::test
