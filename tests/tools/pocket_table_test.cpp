// The magazine's pocket table: its size from the setting, bounds, and the
// 32-byte codec of an entry.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/pocket_table.h"

namespace tavo {
namespace {

// Pattern fills each byte with seed + 7*i modulo 256, so every block of a table differs from its
// neighbours. Bytes 15 and 23 are the high bytes of the two doubles an entry decodes (length and
// radius), as the decode test below lays out.
PocketBytes Pattern(std::uint8_t seed) {
  PocketBytes b;
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  // Keep the reals finite: a small exponent in the top bytes of both doubles.
  b[15] = 0x40;
  b[23] = 0x3F;
  return b;
}

// The constructor clamps the setting: any value below 1 or above 100 gives 100 pockets. Twelve
// pallet entries always follow the pockets, so LastEntry is pockets + 12. For example, 12 gives
// entries 1..24, with pallet place 1 at entry 13.
TEST(PocketTable, SizedFromTheSettingWithThePalletBehind) {
  struct Case {
    int lommer, pockets;
  } cases[] = {{1, 1}, {12, 12}, {100, 100}, {0, 100}, {-5, 100}, {101, 100}, {250, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lommer);
    PocketTable t(c.lommer);
    EXPECT_EQ(t.Pockets(), c.pockets);
    EXPECT_EQ(t.LastEntry(), c.pockets + 12);
    EXPECT_EQ(t.PalletEntry(1), c.pockets + 1);
    EXPECT_EQ(t.PalletEntry(12), c.pockets + 12);
    // Every entry up to the pallet's last place is reachable, nothing beyond.
    for (int n = 1; n <= c.pockets + 12; ++n)
      ASSERT_NE(t.At(n), nullptr) << n;
    // Each refused number must make At return null and make Set and Swap return false from either
    // side. Callers can then rely on the return value instead of checking bounds first.
    for (int n : {0, -1, c.pockets + 13, 1000, std::numeric_limits<int>::min()}) {
      EXPECT_EQ(t.At(n), nullptr) << n;
      EXPECT_FALSE(t.Set(n, PocketEntry{})) << n;
      EXPECT_FALSE(t.Swap(1, n)) << n;
      EXPECT_FALSE(t.Swap(n, 1)) << n;
    }
    // Pallet places run 1..12. Places 0, 13 and -1 give entry number 0 and a null pointer instead
    // of landing on some other entry.
    for (int place : {0, 13, -1}) {
      EXPECT_EQ(t.PalletEntry(place), 0);
      EXPECT_EQ(t.Pallet(place), nullptr);
    }
    // The last pocket and the first pallet entry are neighbours; IsPocket is what tells them
    // apart.
    EXPECT_TRUE(t.IsPocket(c.pockets));
    EXPECT_FALSE(t.IsPocket(c.pockets + 1));
  }
}

// The layout traced here: tool from the low bytes (0x3039 = 12345), sister at byte 4, life at
// bytes 6..7 as signed 16-bit (0xFFFF = -1), length and radius as doubles in bytes 8..15 and
// 16..23, and the large flag at byte 24.
TEST(PocketTable, EntryDecodesItsFieldsAndEncodesBackByteForByte) {
  PocketBytes b{};
  b[0] = 0x39, b[1] = 0x30;  // 12345
  b[4] = 3;
  b[5] = 0xAB;                 // not interpreted
  b[6] = 0xFF, b[7] = 0xFF;    // -1
  b[15] = 0x40, b[14] = 0x59;  // 100.0
  b[23] = 0x40, b[22] = 0x10;  // 4.0
  b[24] = 1;
  b[28] = 0xCD, b[31] = 0xEF;  // not interpreted
  PocketEntry e = PocketEntry::Decode(b);
  EXPECT_EQ(e.tool, 12345);
  EXPECT_EQ(e.sister, 3);
  EXPECT_EQ(e.life, -1);
  EXPECT_EQ(e.length, 100.0);
  EXPECT_EQ(e.radius, 4.0);
  EXPECT_TRUE(e.Large());
  std::string error;
  PocketBytes out{};
  // Encode reports failure through the error string. With nothing changed it must give back b
  // exactly, including bytes 5, 28 and 31, which no field reads.
  ASSERT_TRUE(e.Encode(out, error));
  EXPECT_EQ(out, b);

  // Changed fields land at their offsets; the unused bytes stay.
  e.tool = kPocketIncoming;
  e.sister = 7;
  e.large = 0;
  ASSERT_TRUE(e.Encode(out, error));
  // The tool is read back through Decode so the test need not restate the byte order of
  // kPocketIncoming.
  EXPECT_EQ(PocketEntry::Decode(out).tool, kPocketIncoming);
  EXPECT_EQ(out[4], 7);
  EXPECT_EQ(out[5], 0xAB);
  EXPECT_EQ(out[24], 0);
  EXPECT_EQ(out[28], 0xCD);
  EXPECT_EQ(out[31], 0xEF);
}

// A table decoded from LastEntry blocks must encode to the same blocks. The setting 250 is clamped
// to 100 pockets, so it reads 112 blocks.
TEST(PocketTable, AReadFromTheBlocksIsWrittenBackUnchanged) {
  for (int lommer : {1, 100, 250}) {
    SCOPED_TRACE(lommer);
    PocketTable shape(lommer);
    std::vector<PocketBytes> blocks;
    for (int i = 0; i < shape.LastEntry(); ++i)
      blocks.push_back(Pattern(static_cast<std::uint8_t>(i)));
    std::string error;
    auto t = PocketTable::Decode(lommer, blocks, error);
    ASSERT_TRUE(t) << error;
    std::vector<PocketBytes> back;
    ASSERT_TRUE(t->Encode(back, error)) << error;
    EXPECT_EQ(back, blocks);
  }
}

// Decode needs at least LastEntry blocks. With 100 pockets that is 100 + 12 = 112, and the error
// text names both counts.
TEST(PocketTable, RefusesTooFewBlocksAndValuesItCannotStore) {
  std::string error;
  std::vector<PocketBytes> blocks(100);  // no room for the pallet entries
  EXPECT_FALSE(PocketTable::Decode(100, blocks, error));
  EXPECT_EQ(error, "Magasintabellen har 100 lommer, trenger 112");
  blocks.resize(112);
  EXPECT_TRUE(PocketTable::Decode(100, blocks, error));
  // Eight pockets need 8 + 12 = 20 blocks, so 20 is exactly enough.
  blocks.resize(20);  // a smaller magazine reads its own entries only
  auto small = PocketTable::Decode(8, blocks, error);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->LastEntry(), 20);

  // An infinite radius cannot be encoded. Encode fails, naming pocket 4 and its tool 0, and leaves
  // the output at its old size, so nothing partial is written.
  PocketTable t(10);
  t.At(4)->radius = std::numeric_limits<double>::infinity();
  std::vector<PocketBytes> out(3);
  EXPECT_FALSE(t.Encode(out, error));
  EXPECT_EQ(error, "Lomme 4: Verkt\xF8y 0: ugyldig lengde eller radius");
  EXPECT_EQ(out.size(), 3u);  // left as it was
}

// ClearPockets zeroes only the tool of entries 1..5. Pallet 1 (entry 6) keeps its tool, and other
// fields such as life keep their values. ClearPallet then zeroes all 12 pallet tools.
TEST(PocketTable, ClearingTouchesOnlyTheToolNumbersOfItsPart) {
  PocketTable t(5);
  for (int n = 1; n <= t.LastEntry(); ++n) {
    t.At(n)->tool = n;
    t.At(n)->life = 9;
  }
  t.ClearPockets();
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(t.At(n)->tool, 0);
  EXPECT_EQ(t.Pallet(1)->tool, 6);
  EXPECT_EQ(t.At(1)->life, 9);
  t.ClearPallet();
  for (int p = 1; p <= 12; ++p)
    EXPECT_EQ(t.Pallet(p)->tool, 0);
}

// Swap moves the whole entry, including raw bytes that no field decodes. With 3 pockets,
// PalletEntry(12) is entry 15.
TEST(PocketTable, SwapExchangesWholeEntries) {
  PocketTable t(3);
  t.At(2)->tool = 77;
  t.At(2)->sister = 1;
  t.Pallet(12)->tool = 88;
  t.Pallet(12)->raw[5] = 0x11;
  ASSERT_TRUE(t.Swap(2, t.PalletEntry(12)));
  EXPECT_EQ(t.At(2)->tool, 88);
  EXPECT_EQ(t.At(2)->raw[5], 0x11);
  EXPECT_EQ(t.Pallet(12)->tool, 77);
  EXPECT_EQ(t.Pallet(12)->sister, 1);
}

}  // namespace
}  // namespace tavo
