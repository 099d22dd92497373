#pragma once
// A small FTP and line client for the server tests, on plain sockets: what a
// control's FTP client or a terminal does, step by step, so that a test can
// also misbehave (drop a connection in the middle, send a huge line).

#include <string>

namespace tavo::test {

// A connected TCP socket to 127.0.0.1:port, from the loopback address from
// (127.0.0.1 when empty; any 127.x.y.z is there on Linux); -1 on failure.
int ConnectLoopback(unsigned short port, const std::string& from = {});
// Reads until the peer closes or timeoutMs passes without data.
std::string ReadAll(int fd, int timeoutMs = 5000);

class FtpClient {
 public:
  struct Reply {
    int code = 0;
    std::string text;  // the whole reply, every line
  };

  explicit FtpClient(unsigned short port, const std::string& from = {});
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  const Reply& Greeting() const { return greeting_; }
  Reply Read();
  Reply Cmd(const std::string& line);
  bool Login(const std::string& user, const std::string& pass = "QXVMZ");

  // Opens the data connection of the next transfer: passive (PASV) or
  // active (PORT to a listener of ours). The returned socket is connected
  // once Data() is called after the transfer command.
  bool Passive();
  bool Active();
  // The data socket (accepting it first in active mode); -1 on failure.
  int Data();

  // Whole transfers; code is the final reply's.
  int Store(const std::string& name, const std::string& bytes, const std::string& verb = "STOR");
  int Retrieve(const std::string& name, std::string& bytes);
  int List(const std::string& verbAndArg, std::string& listing);

  int Fd() const { return fd_; }
  void CloseControl();
  bool activeMode = false;

 private:
  bool Prepare() { return activeMode ? Active() : Passive(); }

  int fd_ = -1;
  int dataFd_ = -1;
  int listenFd_ = -1;
  std::string buffer_;
  Reply greeting_;
};

}  // namespace tavo::test
