#pragma once
// A serial line as the serial layer uses it: line settings, reading one byte
// with a time-out, writing with a time-out, modem lines, break, purge and
// flow control. Backends: TermiosLine (a tty or a pseudo-terminal), TcpLine
// and Rfc2217Line (a port of a serial device server on the network) and
// SimLine (an in-memory null-modem pair for tests and the demo). What the
// operating system's driver lacks (DSR output flow control, NUL discarding,
// sending XON on request) the backend does itself.
//
// Every call returns at once or within its time-out; none throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/control_chars.h"

namespace tavo {

struct LineSettings {
  enum class Control { kDisabled, kEnabled, kHandshake };

  int baud = 9600;
  int dataBits = 8;         // 5..8
  char parity = 'N';        // 'N', 'E' or 'O'
  int stopBits = 1;         // 1 or 2
  bool ctsOutFlow = false;  // output waits while CTS is off
  bool dsrOutFlow = false;  // output waits while DSR is off
  bool xonXoffOut = false;  // output obeys received XON/XOFF (which are then not delivered)
  bool xonXoffIn = false;   // the line sends XOFF/XON as its input queue fills and drains
  unsigned char xonChar = kXon;
  unsigned char xoffChar = kXoff;
  bool nulDiscard = false;  // received NUL bytes are dropped
  // On a device server: XON/XOFF is done by the server's own port, not by
  // this side (a line on a local port ignores it).
  bool xonXoffAtServer = false;
  Control rts = Control::kEnabled;
  Control dtr = Control::kEnabled;
};

// Modem-line bits, as the status grid keeps them with a machine's row.
enum ModemBits : int { kCtsOn = 0x10, kDsrOn = 0x20, kRingOn = 0x40, kDcdOn = 0x80 };

// Receive errors since the last TakeErrors.
struct LineErrors {
  bool breakSeen = false, framing = false, io = false, overrun = false, rxOverrun = false,
       parity = false;
  bool Any() const { return breakSeen || framing || io || overrun || rxOverrun || parity; }
};

class SerialLine {
 public:
  enum class Read { kByte, kTimeout, kError };

  virtual ~SerialLine() = default;

  virtual bool Apply(const LineSettings& settings) = 0;
  virtual const LineSettings& Settings() const = 0;

  // Waits up to timeout (0 = only what is waiting) for received bytes and
  // copies what has come, at most size, to data; got is the count (at least
  // one with kByte). kError when the line failed (it vanished, say);
  // LastError tells why.
  virtual Read ReadSome(unsigned char* data, size_t size, size_t& got,
                        std::chrono::milliseconds timeout) = 0;
  // One byte, as ReadSome.
  Read ReadByte(unsigned char& byte, std::chrono::milliseconds timeout) {
    size_t got = 0;
    return ReadSome(&byte, 1, got, timeout);
  }
  // Bytes waiting to be read.
  virtual size_t Available() = 0;
  // Writes what the line accepts within the time-out (output flow control may
  // hold it back); the count written, or -1 on an error.
  virtual long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) = 0;
  // For a line that takes written bytes only as fast as it sends them, with
  // a small lead (a device server): how much line time that lead lasts. A
  // writer that pauses longer lets the line run dry. Zero for a line whose
  // driver holds far more than a writer's pause.
  virtual std::chrono::microseconds PacedLead() const { return {}; }

  // The modem-line bits (ModemBits); false when the line has none.
  virtual bool ModemStatus(int& bits) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;
  // Discards received bytes and/or bytes not yet sent.
  virtual bool Purge(bool input, bool output) = 0;
  // Sends XON now, ahead of queued output (and resumes output held by XOFF).
  virtual bool SendXon() = 0;
  virtual LineErrors TakeErrors() = 0;
  // Error code and text of the last failure.
  virtual int LastErrorCode() const = 0;
  virtual std::string LastError() const = 0;
  // What the line has to tell the operator since the last call (a device
  // server that keeps its own settings or left a command unanswered), for
  // the event log; the line is working all the same.
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

// Whether the caller was told to stop (its channel is ending).
using StopCheck = std::function<bool()>;

// Opens a line: "sim:NAME" attaches the SimLine end registered under NAME,
// "tcp://HOST:PORT" connects a TcpLine to a device server's raw port,
// "rfc2217://HOST:PORT" an Rfc2217Line to its Telnet COM-PORT service;
// anything else is a device path for TermiosLine. Null with error set when
// the line cannot be opened. Connecting to a device server takes seconds at
// most; it looks at stopped (when given) every kStopCheckEvery and gives up
// when told to stop.
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, std::string& error,
                                           const StopCheck& stopped = {});
inline constexpr std::chrono::milliseconds kStopCheckEvery{50};

// Whether the device is a port of a device server ("tcp://", "rfc2217://").
bool IsNetworkDevice(const std::string& device);

// Whether the device is a pseudo-terminal (directly or through a link),
// which takes any baud rate and passes the bytes unchanged.
bool IsPseudoTerminal(const std::string& device);

}  // namespace tavo
