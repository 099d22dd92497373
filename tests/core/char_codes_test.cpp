/*
 * Checks the character-code tables. CodeType maps a code name to a type number, ToMachine and
 * FromMachine convert one byte for a type, and ConvertToMachine, ConvertFromMachine and
 * RecodeTable do the same for whole buffers or for two types at once. Known bytes pin single
 * entries. Loops over all 256 bytes check the rules each table keeps: ISO even parity, EIA
 * characters that share a code, the EIA-or-ISO reading of non-EIA bytes, and bytes passed through
 * unchanged for an unknown type. The buffer test ties the bulk functions back to the single-byte
 * ones, so the tables need checking only once.
 */
#include "core/char_codes.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace tavo {
namespace {

// Names must match whole, in any case. An empty name, a name with a trailing blank or an unknown
// name each gives type 1, the ISO number.
TEST(CharCodes, CodeTypeNumbers) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {
      {"ASCII", 0},  {"ISO", 1},      {"EIA", 2},      {"SOFTISO", 3}, {"ISOEIA", 4},
      {"EIAISO", 5}, {"ASCIIISO", 6}, {"ISOASCII", 7}, {"", 1},        {"UTF8", 1},
      {"ISO ", 1},   {"EIAISOX", 1},  {"softiso", 3},  {"Eia", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodeType(c.name), c.type) << '"' << c.name << '"';
}

// The direction is chosen per case. ISO sets bit 7 to keep even parity: 'C' is 0x43 with three one
// bits, so it goes out as 0xC3, while 'A' (0x41, two bits) goes out unchanged. Reading 0x43 back
// fails the parity check and gives '?'.
TEST(CharCodes, KnownBytes) {
  struct Case {
    int type;
    bool toMachine;
    unsigned char in, out;
  } cases[] = {
      {kCodeIso, true, 'A', 0x41},       {kCodeIso, true, 'C', 0xC3},
      {kCodeIso, true, '\r', 0x8D},      {kCodeIso, true, 0x13, 0x93},
      {kCodeIso, true, 0xE6, '?'},  // no eight-bit characters in ISO
      {kCodeSoftIso, true, 0x13, 0x13},  {kCodeSoftIso, true, 0x11, 0x11},
      {kCodeSoftIso, true, 'C', 0xC3},   {kCodeIsoEia, true, 'C', 0xC3},
      {kCodeIsoAscii, true, 'C', 0xC3},  {kCodeAscii, true, 0xE6, 0xE6},
      {kCodeAsciiIso, true, 0xC3, 0xC3}, {kCodeEia, true, 'A', 0x61},
      {kCodeEia, true, 'a', 0x2A},       {kCodeEia, true, '$', 0x3E},
      {kCodeEia, true, '\\', 0x6D},      {kCodeEia, true, '\n', 0x2A},
      {kCodeEia, true, 0xC5, 0x2A},      {kCodeEia, true, 0x13, 0x93},
      {kCodeEiaIso, true, 'Z', 0x29},    {kCodeIso, false, 0xC3, 'C'},
      {kCodeIso, false, 0x43, '?'},  // odd parity
      {kCodeIso, false, 0x8D, '\r'},     {kCodeIso, false, 0x0D, '?'},
      {kCodeEia, false, 0x3E, ' '},      {kCodeEia, false, 0x10, ' '},
      {kCodeEia, false, 0x6D, '@'},      {kCodeEia, false, 0x80, '\r'},
      {kCodeEia, false, 0x41, '*'},  // no EIA code
      {kCodeEiaIso, false, 0x61, 'A'},   {kCodeEiaIso, false, 0x41, 'A'},
      {kCodeEiaIso, false, 0xC3, 'C'},   {kCodeEiaIso, false, 0x10, ' '},
      {kCodeIsoEia, false, 0x80, '\r'},  {kCodeIsoEia, false, 0x8D, '\r'},
      {kCodeSoftIso, false, 0xC3, 'C'},  {kCodeAsciiIso, false, 0xC3, 'C'},
      {kCodeIsoAscii, false, 0x43, 'C'}, {kCodeAscii, false, 0xC3, 0xC3},
  };
  for (const auto& c : cases) {
    unsigned char got = c.toMachine ? ToMachine(c.type, c.in) : FromMachine(c.type, c.in);
    EXPECT_EQ(got, c.out) << "type " << c.type << (c.toMachine ? " to " : " from ")
                          << "machine, byte " << int(c.in);
  }
}

// A type outside the tables leaves every byte as it is in both directions, so an unknown setting
// passes data through untouched.
TEST(CharCodes, TypeOutOfRangeLeavesBytesUnchanged) {
  for (int type : {-1, 8, 1000}) {
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(ToMachine(type, b), b);
      EXPECT_EQ(FromMachine(type, b), b);
    }
  }
}

// For every seven-bit character, the sent byte has an even count of one bits and keeps the same
// low seven bits. It reads back the same through ISO and through the EIA-or-ISO table.
TEST(CharCodes, IsoHasEvenParityAndRoundTrips) {
  for (int i = 0; i < 128; ++i) {
    unsigned char sent = ToMachine(kCodeIso, i);
    EXPECT_EQ(std::popcount(unsigned(sent)) % 2, 0) << i;
    EXPECT_EQ(sent & 0x7F, i);
    EXPECT_EQ(FromMachine(kCodeIso, sent), i);
    EXPECT_EQ(FromMachine(kCodeEiaIso, sent), i) << "ISO read by the EIA-or-ISO table, " << i;
  }
  // Every byte with odd parity is a parity error.
  for (int b = 0; b < 256; ++b) {
    // Exactly half of the 256 bytes have odd parity, and each of them must come back as '?'.
    if (std::popcount(unsigned(b)) % 2) {
      EXPECT_EQ(FromMachine(kCodeIso, b), '?') << b;
    }
  }
}

TEST(CharCodes, EiaRoundTripsEveryCharacterItCanSend) {
  const std::string chars =
      "0123456789%()*,ABCDEFGHIJKLMNOPQRSTUVWXYZ+.-! @[]/\"\r\x11\x12\x13\x14\x7F";
  // NUL is appended on its own because the string literal would end at it.
  std::string all = chars + std::string(1, '\0');
  // Each sendable character must round-trip through the EIA table and through both mixed tables,
  // which read EIA codes as EIA.
  for (unsigned char c : all) {
    unsigned char sent = ToMachine(kCodeEia, c);
    EXPECT_EQ(FromMachine(kCodeEia, sent), c) << int(c);
    EXPECT_EQ(FromMachine(kCodeEiaIso, sent), c) << int(c);
    EXPECT_EQ(FromMachine(kCodeIsoEia, sent), c) << int(c);
  }
  // Characters sharing a code come back as the other character.
  EXPECT_EQ(FromMachine(kCodeEia, ToMachine(kCodeEia, '$')), ' ');
  // '$' shares its code with the blank and '\' with '@', so these two never round-trip.
  EXPECT_EQ(FromMachine(kCodeEia, ToMachine(kCodeEia, '\\')), '@');
  // Exactly these characters have a code of their own; the rest become 0x2A.
  int sendable = 0;
  // The count is 57 listed characters (58 with NUL, less '*', which itself sends 0x2A), plus '$'
  // and '\', which makes 59.
  for (int b = 0; b < 256; ++b)
    if (ToMachine(kCodeEia, b) != 0x2A) ++sendable;
  EXPECT_EQ(sendable, static_cast<int>(all.size()) - 1 + 2);  // less "*", plus "$" and "\"
}

// For every byte, EIA-or-ISO and ISO-or-EIA read the same. Bytes that are EIA codes read as EIA,
// and every other byte loses bit 7, so an ISO byte with parity comes back as its character.
TEST(CharCodes, EiaOrIsoClearsBit7OfOtherBytes) {
  int eiaCodes = 0;
  for (int b = 0; b < 256; ++b) {
    unsigned char got = FromMachine(kCodeEiaIso, b);
    EXPECT_EQ(got, FromMachine(kCodeIsoEia, b));
    // FromMachine gives '*' for any byte without an EIA code, so 0x2A, the code that really stands
    // for '*', is counted by hand.
    if (FromMachine(kCodeEia, b) != '*' || b == 0x2A) {
      ++eiaCodes;
      EXPECT_EQ(got, FromMachine(kCodeEia, b)) << b;
    } else {
      EXPECT_EQ(got, b & 0x7F) << b;
    }
  }
  // The 60 sendable characters use 58 codes. Adding 0x10, which EIA reads as a blank, makes 59.
  EXPECT_EQ(eiaCodes, 59);  // 60 characters sharing 58 codes, plus 0x10
}

// Every type from -1 up to kCodeTypeCount is run over a buffer of all 256 bytes, so out-of-range
// types also go through the bulk functions.
TEST(CharCodes, BufferConversionMatchesSingleBytes) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b)
    all[b] = static_cast<char>(b);
  for (int type = -1; type <= kCodeTypeCount; ++type) {
    std::string to = all, from = all;
    ConvertToMachine(type, to.data(), to.size());
    ConvertFromMachine(type, from.data(), from.size());
    // RecodeTable(type, kCodeIso) maps a byte read in type straight to its ISO byte, so entry b
    // must equal FromMachine followed by ToMachine.
    CodeTable recode = RecodeTable(type, kCodeIso);
    for (int b = 0; b < 256; ++b) {
      // ASSERT stops at the first mismatch, so one wrong table does not print hundreds of
      // failures.
      ASSERT_EQ(static_cast<unsigned char>(to[b]), ToMachine(type, b)) << type << ' ' << b;
      ASSERT_EQ(static_cast<unsigned char>(from[b]), FromMachine(type, b)) << type << ' ' << b;
      ASSERT_EQ(recode[b], ToMachine(kCodeIso, FromMachine(type, b))) << type << ' ' << b;
    }
  }
}

}  // namespace
}  // namespace tavo
