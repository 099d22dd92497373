#pragma once
// An in-memory null-modem cable for tests and the demo. A SimLine is a pair
// of connected ends; each end is a SerialLine. Bytes written at one end
// arrive at the other, one end's RTS and DTR are the other end's CTS and DSR,
// and output flow control (CTS, DSR, XON/XOFF) holds a writer back as a UART
// driver would. The ends are registered by name, so OpenSerialLine("sim:NAME")
// attaches the end NAME; such an open is exclusive until the line returned is
// destroyed. Tests may also take an end directly (End) and use it without
// opening it, typically for the far side of the cable.
//
// Faults for tests: an end (or the whole pair) can be dropped, stalled, have
// its next received byte corrupted or receive errors injected, and the pair
// can be paced to a baud rate so bytes take as long as on a real line.
//
// Each end may be used by its own thread; all state of a pair sits behind
// one mutex. Every waiting call keeps to its time-out.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/serial_line.h"

namespace tavo {

class SimLine;
struct SimWire;

class SimLineEnd : public SerialLine {
 public:
  SimLineEnd(std::shared_ptr<SimWire> wire, int side, std::string name);
  SimLineEnd(const SimLineEnd&) = delete;
  SimLineEnd& operator=(const SimLineEnd&) = delete;

  const std::string& name() const { return name_; }

  // Line settings are stored as they come: any baud rate, 5..8 data bits,
  // parity N/E/O and 1 or 2 stop bits (a simulated UART takes them all).
  // The settings are not simulated on the wire: bytes pass unchanged, unless
  // the pair simulates a baud mismatch (SimLine::SetBaudMismatch).
  bool Apply(const LineSettings& settings) override;
  const LineSettings& Settings() const override;

  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds timeout) override;
  size_t Available() override;
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override;

  // Always succeeds while the line is there: CTS and DSR follow the far
  // end's RTS and DTR, DCD and RI what SetDcd and SetRing set.
  bool ModemStatus(int& bits) override;
  // Under Control::kHandshake the line itself drives RTS (or DTR): on while
  // the receive queue has room. SetRts/SetDtr then change nothing visible.
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  // Output not yet sent is what pacing still holds back (see SetPacing).
  bool Purge(bool input, bool output) override;
  bool SendXon() override;
  LineErrors TakeErrors() override;
  int LastErrorCode() const override;
  std::string LastError() const override;

  // --- Test and fault interface ---

  // The line is gone: from now on reads and writes at this end fail with
  // "Linjen er borte", bytes sent to it are lost, and the far end sees CTS
  // and DSR drop.
  void Drop();
  bool Dropped() const;
  // The next byte that arrives here has these bits flipped.
  void CorruptNext(unsigned char xorMask);
  // Nothing arrives here for this long; bytes sent meanwhile wait and then
  // arrive together.
  void Stall(std::chrono::milliseconds duration);
  // Reported (together with anything else) by the next TakeErrors.
  void InjectError(const LineErrors& errors);
  // The carrier-detect and ring inputs of this end.
  void SetDcd(bool on);
  void SetRing(bool on);
  // True while this end holds the line in break (SetBreak).
  bool Breaking() const;
  // True while a received XOFF holds this end's output.
  bool OutputHeld() const;
  // True while an OpenSerialLine of this end is in use.
  bool InUse() const;

 private:
  friend class SimLine;

  // Claims the end for an exclusive open; false when it is claimed already.
  bool Claim();
  void Release();

  std::shared_ptr<SimWire> wire_;
  int side_;  // 0 or 1 within the wire
  std::string name_;
};

class SimLine {
 public:
  // A receive queue holding this many bytes drops what arrives further and
  // reports rxOverrun.
  static constexpr size_t kReceiveLimit = size_t{1} << 20;
  // With pacing, this many bytes may wait to be sent before Write holds the
  // writer back (a UART's transmit FIFO).
  static constexpr size_t kTransmitFifo = 16;

  // Creates a connected pair and registers its ends under the two names.
  // Null when a name is empty or taken, or both names are the same.
  static std::shared_ptr<SimLine> CreatePair(const std::string& nameA, const std::string& nameB);
  // The end registered under name; null when there is none.
  static std::shared_ptr<SimLineEnd> End(const std::string& name);
  // Removes a name from the registry; false when it was not there. Ends
  // already held (and lines already opened) keep working.
  static bool Unregister(const std::string& name);
  // Opens the end registered under name for exclusive use; what
  // OpenSerialLine does for "sim:NAME". Null with error set when there is no
  // such end or it is in use.
  static std::unique_ptr<SerialLine> Open(const std::string& name, std::string& error);

  SimLine(std::shared_ptr<SimWire> wire, std::shared_ptr<SimLineEnd> a,
          std::shared_ptr<SimLineEnd> b);

  const std::shared_ptr<SimLineEnd>& a() const { return a_; }
  const std::shared_ptr<SimLineEnd>& b() const { return b_; }

  // Paces both directions as at this baud rate with ten bits a byte: each
  // byte arrives 10/baud seconds after the one before it. 0 turns pacing off
  // (the default: bytes arrive at once).
  void SetPacing(int baud);
  // Bytes sent between ends whose baud rates differ arrive as a UART at the
  // receiver's rate assembles them (ReceiveAtWrongRate): wrong values, and a
  // framing error reported by the read that returns such a byte. Off by
  // default: the settings of the ends are then not simulated.
  void SetBaudMismatch(bool on);
  // Drops both ends.
  void Drop();
  // Stalls both directions.
  void Stall(std::chrono::milliseconds duration);

 private:
  std::shared_ptr<SimWire> wire_;
  std::shared_ptr<SimLineEnd> a_, b_;
};

}  // namespace tavo
