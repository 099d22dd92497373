#pragma once
// The block of a 3964R telegram as it arrives after STX, read byte by byte:
// data with doubled DLEs, the end mark DLE ETX (a DLE that is not the second
// of a doubled pair, followed by ETX) and the block check, the XOR of every
// byte from the first after STX up to and including ETX. The line form is
// bounded: a block longer than kMaxLineBytes is refused, never collected.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr unsigned char kStx3964 = 0x02;
inline constexpr unsigned char kEtx3964 = 0x03;
inline constexpr unsigned char kDle3964 = 0x10;
inline constexpr unsigned char kNak3964 = 0x15;

// XOR of all bytes (0 for none).
unsigned char BlockCheck3964R(std::string_view bytes);
// The line form of a telegram that ends with DLE ETX: every DLE before the
// closing pair doubled.
std::string DoubleDle3964R(std::string_view telegram);

class FrameReader3964R {
 public:
  // Bytes on the line after STX, end mark included, block check excluded.
  static constexpr size_t kMaxLineBytes = 255;

  enum class State {
    kMore,      // the block goes on
    kComplete,  // end mark and a good block check: Telegram() holds it
    kBadCheck,  // end mark, but the block check differs
    kTooLong,   // more than kMaxLineBytes before the end mark
  };

  // Takes the next byte. After kComplete, kBadCheck or kTooLong the reader
  // stays in that state until Reset.
  State Feed(unsigned char byte);
  void Reset();

  State state() const { return state_; }
  // The telegram with doubled DLEs reduced, ending with DLE ETX.
  const std::string& Telegram() const { return telegram_; }
  size_t LineBytes() const { return lineBytes_; }

 private:
  std::string telegram_;
  size_t lineBytes_ = 0;
  unsigned char check_ = 0;
  bool dleOpen_ = false;  // the last byte was a DLE not yet paired
  bool endSeen_ = false;  // DLE ETX came; the next byte is the block check
  State state_ = State::kMore;
};

}  // namespace tavo
