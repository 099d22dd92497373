#pragma once
// The block layer of the Heidenhain line protocol, over bytes only: the
// check byte, framing a line for the control, and a reader that collects
// one block from the control byte by byte. The channel does the reading and
// answering; these pieces decide, so a fuzzer and table tests can drive them
// without a line.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/control_chars.h"

namespace tavo::heidenhain {

inline constexpr unsigned char kSoh = 0x01, kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06,
                               kCr = 0x0D, kLf = 0x0A, kNak = 0x15, kEtb = 0x17, kEsc = 0x1B;

// Most bytes one block from the control may hold (its leading SOH or STX
// included). A program line is at most a few hundred characters; a longer
// block is line noise and is refused with NAK.
inline constexpr size_t kMaxBlock = 1024;

// XOR of all bytes.
unsigned char BlockCheck(std::string_view bytes);

// STX, text, ETB and the check byte. lineCheck first turns every byte below
// 0x20 into a space and every byte of 0x80 or more into "D". A check byte
// below 0x20 would read as a control character, so the text is adjusted by
// one trailing space (added, or dropped when it already ends with one; an
// empty text becomes a single space) and the check is worked out anew.
std::string FrameBlock(std::string_view text, bool lineCheck);

// Collects one block from the control. Feed each byte read (XON and XOFF
// already skipped); the result says what the byte decided.
class BlockReader {
 public:
  enum class Step {
    kMore,  // go on reading
    kGood,  // a whole block with a correct check byte: answer ACK
    kBad,   // a block with a wrong check byte (or too long): answer NAK
    kEnd,   // ETX or EOT (end of transmission), or EOT in place of a check byte
  };

  // Starts afresh: collected data cleared.
  void Restart();
  Step Feed(unsigned char byte);

  // The block's bytes from its SOH or STX to before ETB.
  const std::string& Data() const { return data_; }
  // The byte that ended the transmission (kEnd).
  unsigned char EndByte() const { return end_; }
  // The last bad block was longer than kMaxBlock.
  bool Overflowed() const { return overflowed_; }

 private:
  std::string data_;
  bool awaitCheck_ = false;
  bool overflow_ = false, overflowed_ = false;
  unsigned char end_ = 0;
};

}  // namespace tavo::heidenhain
