#pragma once
// A serial line on a terminal device: a real UART (/dev/ttyS*, /dev/ttyUSB*)
// or a pseudo-terminal. The device is opened non-blocking and exclusively,
// in raw mode; reads and writes wait with poll() so every call keeps to its
// time-out, even when output is held by XOFF or a full driver queue.
//
// The kernel driver does CTS/RTS flow control (CRTSCTS) and XON/XOFF (IXON,
// IXOFF). This class does what the driver lacks: waiting for DSR before
// output, dropping received NUL bytes, and tracking receive errors through
// the driver's interrupt counters.
//
// A pseudo-terminal has no modem lines and always runs 8 bits without
// parity: ModemStatus and SetRts/SetDtr fail there, Apply ignores the
// missing modem lines, and Apply fails when it asks for fewer bits or
// parity (a real UART takes them).

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/serial_line.h"

namespace tavo {

class TermiosLine : public SerialLine {
 public:
  // Takes over fd, an open terminal device; see OpenTermiosLine.
  explicit TermiosLine(int fd);
  ~TermiosLine() override;
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  bool Apply(const LineSettings& settings) override;
  const LineSettings& Settings() const override { return settings_; }

  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds timeout) override;
  size_t Available() override;
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override;

  bool ModemStatus(int& bits) override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  bool Purge(bool input, bool output) override;
  bool SendXon() override;
  LineErrors TakeErrors() override;
  int LastErrorCode() const override;
  std::string LastError() const override;

  // The termios speed constant for a baud rate; false when there is none.
  static bool BaudConstant(int baud, speed_t& speed);

 private:
  // Records a failure; always false.
  bool Fail(int code);
  bool Fail(int code, const std::string& text);
  // Records a failed read or write, reported by TakeErrors as well.
  bool IoFail(int code);
  bool SetModemBit(int bit, bool on);
  // Reads what is waiting into the buffer. kByte when something came,
  // kTimeout when nothing was there, kError when the line is gone.
  Read Fill();
  // Waits until DSR is on or the deadline passes; true when output may go.
  bool WaitForDsr(std::chrono::steady_clock::time_point deadline);
  void DropBufferedNuls();

  int fd_;
  LineSettings settings_;

  static constexpr size_t kBufferSize = 4096;
  unsigned char buffer_[kBufferSize];
  size_t bufferPos_ = 0, bufferEnd_ = 0;

  // Receive error counters of the driver as last seen; a pseudo-terminal has none.
  struct Counters {
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
  };
  bool ReadCounters(Counters& counters);
  bool haveCounters_ = false;
  Counters counters_;

  // Reads and writes may run on different threads; these are shared.
  mutable std::mutex errorMutex_;
  bool ioError_ = false;  // a read or write failed since the last TakeErrors
  int lastCode_ = 0;
  std::string lastError_;
};

// Why path could not be opened (code: the errno of the failure), in words
// for the operator: a missing device, no permission (and which group would
// give it), a line in use, something that is no serial line.
std::string OpenFailureText(const std::string& path, int code);

// Opens a terminal device for a TermiosLine: raw mode, 9600 8N1, RTS and DTR
// up. Null with error set when the path does not exist, is no terminal, or
// the line is in use (by this process or another).
std::unique_ptr<SerialLine> OpenTermiosLine(const std::string& path, std::string& error);

}  // namespace tavo
