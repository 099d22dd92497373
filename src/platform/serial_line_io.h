#pragma once
// A LineIo straight on a SerialLine, with no channel around it: bytes pass
// as they are (no code tables, logs or console), with a time-out per byte,
// read and write attempts, and a stop token that ends every wait. A link
// runs on it against a peer thread on a pipe or socket pair, or in a tool
// that speaks the link's protocol on its own.
//
// Received bytes are read in spans into a buffer and written bytes go out
// in runs, so a transfer makes no system call per byte. A wait is cut into
// slices, each ending when the stop token is set.

#include <array>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/line_io.h"
#include "platform/serial_line.h"

namespace tavo {

struct LineTiming {
  std::chrono::milliseconds perByte{1000};  // one time-out
  int readAttempts = 3;                     // time-outs a read waits when not idle
  int writeAttempts = 3;                    // time-outs a write may stand still
};

class SerialLineIo : public LineIo {
 public:
  // The line stays the caller's and must outlive this; it counts as open.
  SerialLineIo(SerialLine& line, std::string name, LineTiming timing, std::stop_token stop = {});
  SerialLineIo(const SerialLineIo&) = delete;
  SerialLineIo& operator=(const SerialLineIo&) = delete;

  std::string Name() const override { return name_; }
  bool IsOpen() const override { return open_; }
  // Opening again an io that was closed; the line itself stays as it is.
  bool Open(std::string& error) override;
  // Sends what waits and takes the io off the line: reads and writes fail
  // until it is opened again. Bytes the peer sends meanwhile stay waiting.
  void Close() override;

  bool PeekSpan(bool idle, Bytes& bytes, size_t max = SIZE_MAX) override;
  void TakeSpan(size_t n) override;
  bool PollByte(unsigned char& byte) override;
  void PushBack(unsigned char byte) override { pending_ = byte; }
  int ReadAttempts() const override { return timing_.readAttempts; }
  void SetReadAttempts(int attempts) override { timing_.readAttempts = attempts; }

  bool WriteByte(unsigned char byte, bool once) override;
  bool WriteRun(std::string_view bytes, bool once) override;
  bool Flush() override;
  void Purge() override;

  bool ModemStatus(int& bits) override { return line_.ModemStatus(bits); }
  bool SetBreak(bool on) override;

  bool Stopped() const override { return stop_.stop_requested(); }
  void AllowFarewell() override;

  // The last read that brought nothing ended on a line error, not silence.
  bool ReadFailed() const { return readFailed_; }

 private:
  static constexpr size_t kSpanSize = 4096;
  // The longest single wait of the line before the stop token is looked at.
  static constexpr std::chrono::milliseconds kSlice{50};

  bool Fill(bool idle);
  bool WritesStopped() const;

  SerialLine& line_;
  std::string name_;
  LineTiming timing_;
  std::stop_token stop_;
  bool open_ = true;

  std::optional<unsigned char> pending_;
  bool peekedPending_ = false;  // the span last peeked is the pushed-back byte
  std::array<unsigned char, kSpanSize> rx_{};
  size_t rxPos_ = 0, rxEnd_ = 0;
  bool readFailed_ = false;

  std::array<unsigned char, kSpanSize> tx_{};
  size_t txEnd_ = 0;
  bool txOnce_ = false;
  std::chrono::steady_clock::time_point farewellUntil_{};
};

}  // namespace tavo
