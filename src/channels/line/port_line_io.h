#pragma once
// How a channel hands one of its ports to a link layer. The link reads and
// writes through the channel's serial layer (code tables, handshakes, the
// traffic log and the console, the port's time-outs, the channel's stop)
// and reports through the channel's row, console, traffic log and message
// window.
//
// The port is either one the channel opens and closes itself (its machine's
// line: Open then only tells whether it is open), or a port of its own,
// named, that Open opens (raw: every byte as it is; text: the port's code
// table, no line ends added) and Close, or the end of this object, closes.

#include <memory>
#include <string>

#include "channels/line/serial_ports.h"
#include "core/link_report.h"
#include "platform/line_io.h"

namespace tavo {

class PortLineIo : public LineIo, public LinkReport {
 public:
  enum class Opening { kRaw, kText };

  // A port the channel keeps; it must outlive this.
  PortLineIo(SerialPorts& channel, ComPort& port);
  // A port of its own by its section's name ("COM7"), closed until Open.
  PortLineIo(SerialPorts& channel, std::string portName, Opening opening);
  // Closes a port of its own, without a goodbye.
  ~PortLineIo() override;
  PortLineIo(const PortLineIo&) = delete;
  PortLineIo& operator=(const PortLineIo&) = delete;

  ComPort& Port() { return *port_; }
  // What the last raw Open had to override in the port's section, "" when
  // nothing (see RawPortConflicts).
  const std::string& Warning() const { return warning_; }

  std::string Name() const override;
  bool IsOpen() const override { return port_->IsOpen(); }
  bool Open(std::string& error) override;
  void Close() override;

  bool PeekSpan(bool idle, Bytes& bytes, size_t max = SIZE_MAX) override;
  void TakeSpan(size_t n) override;
  bool PollByte(unsigned char& byte) override;
  void PushBack(unsigned char byte) override;
  int ReadAttempts() const override { return port_->timeOut; }
  void SetReadAttempts(int attempts) override { port_->timeOut = attempts; }

  bool WriteByte(unsigned char byte, bool once) override;
  bool Flush() override;
  void Purge() override;

  bool ModemStatus(int& bits) override;
  bool SetBreak(bool on) override;

  bool Stopped() const override;
  void AllowFarewell() override;

  void Message(const std::string& text) override;
  void MessageNow(const std::string& text) override;
  void EndTrafficLine() override;
  void TrafficNote(bool withTime, const std::string& text) override;
  void MessageWindow(bool error, const std::string& text, bool held) override;

 private:
  SerialPorts& channel_;
  std::unique_ptr<ComPort> own_;  // null on a port the channel keeps
  ComPort* port_;
  std::string name_;
  Opening opening_ = Opening::kRaw;
  std::string warning_;
};

}  // namespace tavo
