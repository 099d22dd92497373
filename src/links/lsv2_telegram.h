#pragma once
// One LSV2 block as it goes over the line: DLE STX, the telegram text as it
// is (a DLE inside the text is not doubled), DLE and the end byte (ETX for
// the last block of a telegram, ETB for one that another block continues),
// then the block check, the XOR of the text and the end byte.
//
// Lsv2BlockReader collects a block byte by byte from the first DLE up to
// the block check. It is bounded: a text longer than kMaxText is refused,
// never collected.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr unsigned char kLsv2Stx = 0x02;
inline constexpr unsigned char kLsv2Etx = 0x03;
inline constexpr unsigned char kLsv2Eot = 0x04;
inline constexpr unsigned char kLsv2Enq = 0x05;
inline constexpr unsigned char kLsv2Dle = 0x10;
inline constexpr unsigned char kLsv2Nak = 0x15;
inline constexpr unsigned char kLsv2Etb = 0x17;

// XOR of all bytes of the text (0 for none).
unsigned char Lsv2Bcc(std::string_view text);
// The block check of a text and its end byte.
unsigned char Lsv2BlockCheck(std::string_view text, unsigned char end);
// DLE STX text DLE end check.
std::string Lsv2Frame(std::string_view text, unsigned char end = kLsv2Etx);

// A telegram the control sends on its own: a status, alarm or operating
// mode report ("R ST I", "R AL I", "R BM I").
bool Lsv2IsSpontaneous(std::string_view text);
// Whether a spontaneous telegram is worth keeping: an operating-mode report
// long enough to carry its flag (23rd character) is kept only with flag 1.
bool Lsv2KeepSpontaneous(std::string_view text);

class Lsv2BlockReader {
 public:
  // chains: ETB ends a block as ETX does (a telegram continued in the next
  // block); without, only ETX ends one and ETB is a byte of the text.
  explicit Lsv2BlockReader(bool chains = true) : chains_(chains) {}

  // The longest telegram text one block may carry.
  static constexpr size_t kMaxText = 2500;
  // DLE STX, text, DLE end: everything before the block check.
  static constexpr size_t kMaxBytes = kMaxText + 4;

  enum class State {
    kMore,       // the block goes on
    kNoise,      // the first byte was not DLE: not a block at all
    kComplete,   // a well-formed block with a good check: Text() and End()
    kBadCheck,   // well-formed, but the check byte differs (Expected())
    kMalformed,  // an end byte came, but not after DLE STX ... DLE
    kTooLong,    // no end byte within kMaxBytes
  };

  // Takes the next byte. Once the state is not kMore it stays until Reset.
  State Feed(unsigned char byte);
  void Reset();

  State state() const { return state_; }
  // The first byte fed (the noise byte for kNoise).
  bool Started() const { return count_ > 0; }
  // True when the end byte came and the block check is awaited.
  bool AwaitingCheck() const { return awaitCheck_; }
  // The text between DLE STX and DLE end (for kComplete and kBadCheck).
  const std::string& Text() const { return text_; }
  unsigned char End() const { return end_; }
  // The check byte the block should have had (kComplete, kBadCheck).
  unsigned char Expected() const { return expected_; }
  size_t Count() const { return count_; }

 private:
  std::string bytes_;  // as collected, without the check byte
  std::string text_;
  size_t count_ = 0;
  unsigned char end_ = 0;
  unsigned char expected_ = 0;
  bool awaitCheck_ = false;
  bool chains_ = true;
  State state_ = State::kMore;
};

}  // namespace tavo
