#pragma once
// A SerialLine on plain file descriptors: one end of a socket pair, or the
// read end of one pipe and the write end of another. Bytes pass as they
// are; there are no modem lines, and the settings are only kept. A peer
// thread (a ScriptedPeer, say) drives the other end. The far end closing
// reads as a line that is gone (EIO), as a hung-up terminal does.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/serial_line.h"

namespace tavo::test {

class FdLine : public SerialLine {
 public:
  // Takes over both descriptors (which may be the same one).
  FdLine(int readFd, int writeFd);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // Two lines joined by a socket pair.
  static std::pair<std::unique_ptr<FdLine>, std::unique_ptr<FdLine>> SocketPair();
  // Two lines joined by two pipes, each holding at most pipeBytes (at least
  // a page) before a writer has to wait.
  static std::pair<std::unique_ptr<FdLine>, std::unique_ptr<FdLine>> PipePair(int pipeBytes);

  // Closes the descriptors: the far end finds the line gone.
  void HangUp();
  // Whether the line is held in break (it cannot be sent over a descriptor).
  bool InBreak() const;

  bool Apply(const LineSettings& settings) override;
  const LineSettings& Settings() const override { return settings_; }
  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds timeout) override;
  size_t Available() override;
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override;
  bool ModemStatus(int&) override { return false; }
  bool SetRts(bool) override { return false; }
  bool SetDtr(bool) override { return false; }
  bool SetBreak(bool on) override;
  bool Purge(bool input, bool output) override;
  bool SendXon() override;
  LineErrors TakeErrors() override { return {}; }
  int LastErrorCode() const override;
  std::string LastError() const override;

 private:
  bool Fail(int code);

  int readFd_, writeFd_;
  LineSettings settings_;
  mutable std::mutex mutex_;
  bool inBreak_ = false;
  int lastCode_ = 0;
};

}  // namespace tavo::test
