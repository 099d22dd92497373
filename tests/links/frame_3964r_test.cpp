// The 3964R block reader and the line form of a telegram, on byte tables.

#include "links/frame_3964r.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

using State = FrameReader3964R::State;

// Appends the block check computed over the line exactly as given, so callers pass a line whose
// data DLEs are already doubled.
std::string WithCheck(std::string line) {
  line.push_back(static_cast<char>(BlockCheck3964R(line)));
  return line;
}

// Literals are split after \x10 because a following letter such as B would otherwise be read as
// more hex digits of the same escape.
TEST(Frame3964R, LineFormAndBlockCheck) {
  // Each expected check equals an XOR of every line byte. DLE ETX alone gives 0x10 ^ 0x03 = 0x13.
  // In the first case A ^ B = 0x03, the three DLEs leave 0x10, and the final ETX brings it back to
  // 0x10.
  struct Case {
    std::string telegram, line;
    unsigned char check;
  } cases[] = {
      {"A\x10"
       "B\x10\x03",
       "A\x10\x10"
       "B\x10\x03",
       0x10},
      {"\x10\x03", "\x10\x03", 0x13},
      {std::string("\x10\x10\x10\x03", 4), "\x10\x10\x10\x10\x10\x03", 0x13},
  };
  for (const auto& c : cases) {
    std::string line = DoubleDle3964R(c.telegram);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(BlockCheck3964R(line), c.check);
  }
  EXPECT_EQ(BlockCheck3964R(""), 0);
}

// Each case feeds a fresh reader one byte at a time and checks only the state after the last byte.
// The limit cases: 253 data bytes plus DLE ETX make 255 line bytes before the check, which
// completes; 254 make 256, which gives kTooLong.
TEST(Frame3964R, ReadsBlocks) {
  struct Case {
    const char* what;
    std::string in;
    State end;
    std::string telegram;
  } cases[] = {
      {"plain", WithCheck("AB\x10\x03"), State::kComplete, "AB\x10\x03"},
      {"empty", WithCheck("\x10\x03"), State::kComplete, "\x10\x03"},
      {"doubled DLEs reduced", WithCheck("\x10\x10\x10\x10\x10\x03"), State::kComplete,
       "\x10\x10\x10\x03"},
      {"data DLE then data ETX is no end", WithCheck("\x10\x10\x03Z\x10\x03"), State::kComplete,
       "\x10\x03Z\x10\x03"},
      {"check byte of 0x80 and more", WithCheck("\xC1\x10\x03"), State::kComplete, "\xC1\x10\x03"},
      {"wrong check", std::string("AB\x10\x03\x00", 5), State::kBadCheck, ""},
      {"no end yet", "AB\x10\x10\x03", State::kMore, ""},
      {"longest block", WithCheck(std::string(253, 'x') + "\x10\x03"), State::kComplete,
       std::string(253, 'x') + "\x10\x03"},
      {"one byte too long", std::string(254, 'x') + "\x10\x03", State::kTooLong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader3964R reader;
    // The cast keeps bytes of 0x80 and more, such as 0xC1, from reaching Feed as negative values
    // where char is signed.
    for (char b : c.in)
      reader.Feed(static_cast<unsigned char>(b));
    EXPECT_EQ(reader.state(), c.end);
    if (c.end == State::kComplete) {
      EXPECT_EQ(reader.Telegram(), c.telegram);
    }
    // This also holds for the overlong input, where feeding goes on after the reader has reported
    // kTooLong.
    EXPECT_LE(reader.LineBytes(), FrameReader3964R::kMaxLineBytes);
  }
}

}  // namespace
}  // namespace tavo
