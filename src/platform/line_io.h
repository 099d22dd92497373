#pragma once
// A line as a link layer (3964R, LSV2, chip heads, displays) sees it: bytes
// read with the line's time-out per byte, bytes written with the line's
// attempts per byte, the modem lines, a break, and whether the one who owns
// the line wants it to stop. What the line's settings do to the bytes (code
// tables, handshakes, logs, the console) stays behind it.
//
// Reading: a read waits for the next byte, one time-out when idle and the
// line's read attempts of a time-out each otherwise; it ends early once
// Stopped(). Bytes written collect and go out in one piece when the run
// ends: on Flush, when the buffer is full, and before the line is read (the
// far end may be answering them). A write with once gets a single attempt
// (a display that does not take its text is not waited for).
//
// A line may be opened only while it is used (a chip station's port): Open
// opens it, Close lets it go. A line its owner keeps open tells through
// Open only whether it is open.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavo {

class LineIo {
 public:
  using Bytes = std::span<const unsigned char>;

  virtual ~LineIo() = default;

  // The name the operator knows the line by ("COM7").
  virtual std::string Name() const = 0;
  virtual bool IsOpen() const = 0;
  // Opens the line (true at once when it is open); false with the reason.
  virtual bool Open(std::string& error) = 0;
  // Sends what waits to go and lets the line go.
  virtual void Close() = 0;

  // Waits as described above for received bytes and shows them without
  // taking them: at most max. False on silence, a failed line or a stop.
  virtual bool PeekSpan(bool idle, Bytes& bytes, size_t max = SIZE_MAX) = 0;
  // Takes the first n bytes of the span last peeked.
  virtual void TakeSpan(size_t n) = 0;
  // One byte: PeekSpan and TakeSpan of one.
  bool ReadByte(bool idle, unsigned char& byte);
  // A byte that has come already, without waiting.
  virtual bool PollByte(unsigned char& byte) = 0;
  // The byte is read again by the next read (one byte at most).
  virtual void PushBack(unsigned char byte) = 0;
  // The time-outs a read that is not idle waits for the next byte.
  virtual int ReadAttempts() const = 0;
  virtual void SetReadAttempts(int attempts) = 0;

  // Adds a byte to the run waiting to go. False when the line did not take
  // what was waiting before it (the byte is not written then).
  virtual bool WriteByte(unsigned char byte, bool once) = 0;
  // WriteByte for each byte, ending at the first that fails.
  virtual bool WriteRun(std::string_view bytes, bool once);
  // Sends what waits to go; false when the line did not take it all (the
  // rest is dropped).
  virtual bool Flush() = 0;
  // WriteRun and Flush: the bytes are on their way, or the call failed.
  bool Send(std::string_view bytes, bool once);
  // Drops what was received and not yet read, and what waits to go.
  virtual void Purge() = 0;

  // The modem-line bits (ModemBits of serial_line.h); false when the line
  // has none.
  virtual bool ModemStatus(int& bits) = 0;
  // Holds the line in break, or ends it.
  virtual bool SetBreak(bool on) = 0;

  // The owner of the line wants it to stop: every wait ends.
  virtual bool Stopped() const = 0;
  // A goodbye written while the line stops (a display's last frame) must
  // still go: for the next second, writes go on although Stopped().
  virtual void AllowFarewell() = 0;
};

}  // namespace tavo
