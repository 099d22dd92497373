// The chip records in the machine table's buffers (tool data at its byte
// offsets, the fixture's three numbers), the time stamp as a day count, and
// a register's tool put onto a chip record.

#include "tools/chip_tool_buffer.h"

#include <gtest/gtest.h>

#include <limits>

#include "tools/chip_tool_register.h"
#include "tools/record_fields.h"

namespace tavo {
namespace {

ChipToolData Sample() {
  ChipToolData d;
  d.toolNumber = 4711;
  d.reserved = 3;
  d.edges = 2;
  d.sizeLeft = 1;
  d.sizeRight = 2;
  d.magLocType = 3;
  d.toolStatus = 12;
  d.toolMonitoring = 2;
  d.toolStatusUser = 256;
  d.speedLimit = -12000;
  d.torqueLimit = 40;
  d.gearRatio1 = 1;
  d.gearRatio2 = 2;
  d.probeCode = 5;
  d.lifeChanges = 90;
  d.nominalChanges = 120;
  d.holderLife = 7;
  d.description = "FRESER D12";
  d.edge[0].toolType = 120;
  d.edge[0].nosePosition = 3;
  d.edge[0].values = {100.5, -2.25, 0, 6, 0.4, 0, 0, 90, 0, 1, 2, 3, 7};
  d.edge[0].profileNumber = 11;
  d.edge[0].dresserNumber = 22;
  d.edge[1].toolType = 501;
  d.edge[1].values[12] = -9999.999;
  d.time = ChipTime{2026, 12, 13, 15, 4};
  d.diameterCategory = 1;
  d.lengthCategory = 2;
  d.weightCategory = 3;
  d.lengthMax = 120.123;
  d.radiusMax = 6.5;
  return d;
}

// Writes the sample, checks the buffer length, reads it back equal, then reads single fields with
// the same Get helpers another reader of the table would use, so a field moved to another offset
// fails here even if the round trip still matches.
TEST(ChipToolBuffer, RecordAtItsOffsetsAndBack) {
  std::vector<std::uint8_t> b;
  std::string error;
  ASSERT_TRUE(PutChipToolBuffer(Sample(), b, error)) << error;
  ASSERT_EQ(b.size(), kChipToolBufferSize);
  EXPECT_EQ(GetChipToolBuffer(b), Sample());
  // A few fields where a reader of the table finds them.
  EXPECT_EQ(GetI32(b, 0), 4711);
  EXPECT_EQ(GetU8(b, 5), 2);
  EXPECT_EQ(GetI32(b, 15), -12000);
  EXPECT_EQ(GetU16(b, 34), 7);
  EXPECT_EQ(GetShortString(b, 36, 32), "FRESER D12");
  // The first edge's block starts at 69 with a 16-bit tool type, and its values start three bytes
  // later; the second edge's tool type at 178 puts edge blocks 109 bytes apart (178 − 69).
  EXPECT_EQ(GetU16(b, 69), 120);
  EXPECT_DOUBLE_EQ(GetF64(b, 69 + 3), 100.5);
  EXPECT_EQ(GetU16(b, 178), 501);
  EXPECT_DOUBLE_EQ(GetF64(b, 307), 6.5);

  // With no time set, the day-count slot at offset 287 holds 0.0, and reading it back gives no
  // time, which agrees with DaysToChipTime refusing 0.0.
  ChipToolData noTime = Sample();
  noTime.time.reset();
  ASSERT_TRUE(PutChipToolBuffer(noTime, b, error));
  EXPECT_DOUBLE_EQ(GetF64(b, 287), 0.0);
  EXPECT_FALSE(GetChipToolBuffer(b).time.has_value());

  // Too short for the record: no tool.
  EXPECT_EQ(GetChipToolBuffer(std::vector<std::uint8_t>(100, 0xFF)).toolNumber, 0);
}

// Each case breaks exactly one field of the sample; the write must fail with that exact error text
// and leave the buffer as it was, so every check runs before the buffer is resized or written.
TEST(ChipToolBuffer, ValuesItsFieldsCannotHoldAreRefused) {
  struct Case {
    void (*change)(ChipToolData&);
    std::string error;
  } cases[] = {
      {[](ChipToolData& d) { d.edges = 300; }, "Edges 300 f\xE5r ikke plass i posten"},
      {[](ChipToolData& d) { d.holderLife = -1; },
       "NominalHolderLifeTime -1 f\xE5r ikke plass i posten"},
      {[](ChipToolData& d) { d.edge[1].toolType = 70000; },
       "ToolType 70000 f\xE5r ikke plass i posten"},
      {[](ChipToolData& d) { d.lengthMax = std::numeric_limits<double>::infinity(); },
       "Ugyldig tall i verkt\xF8ydataene"},
  };
  for (const Case& c : cases) {
    ChipToolData d = Sample();
    c.change(d);
    // Three bytes of 9 tell an untouched buffer apart from one that was cleared or resized.
    std::vector<std::uint8_t> b(3, 9);
    std::string error;
    EXPECT_FALSE(PutChipToolBuffer(d, b, error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(b, std::vector<std::uint8_t>(3, 9)) << "untouched";
  }
}

// Day 1 is 1899-12-31, so 1970-01-01 is day 25569 and noon adds 0.5; 06:00 adds 0.25, and 23:59
// adds 1439/1440 of a day; each case must also convert back to the same time.
TEST(ChipToolBuffer, TimeStampAsDayCount) {
  struct Case {
    ChipTime time;
    double days;
  } cases[] = {
      {{1970, 1, 1, 12, 0}, 25569.5},
      {{1899, 12, 31, 0, 0}, 1.0},
      {{2000, 2, 29, 6, 0}, 36585.25},
      {{2026, 12, 31, 23, 59}, 46387 + 1439 / 1440.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ChipTimeToDays(c.time), c.days) << c.days;
    EXPECT_EQ(DaysToChipTime(c.days), c.time) << c.days;
  }
  // Zero, a negative count, a far-off day and NaN all give no time, which lets 0.0 stand for a
  // missing time stamp in the buffer.
  for (double none : {0.0, -5.0, 1e12, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(DaysToChipTime(none).has_value()) << none;
}

// The fixture's second number is a 32-bit value at offset 4; a 2-byte buffer is too short and
// reads as a default fixture.
TEST(ChipToolBuffer, FixtureNumbers) {
  std::vector<std::uint8_t> b;
  PutFixtureBuffer(ChipFixture{12345678, 5, 42}, b);
  ASSERT_EQ(b.size(), kFixtureBufferSize);
  EXPECT_EQ(GetI32(b, 4), 5);
  EXPECT_EQ(GetFixtureBuffer(b), (ChipFixture{12345678, 5, 42}));
  EXPECT_EQ(GetFixtureBuffer({1, 2}), ChipFixture{});
}

// A mill record overwrites the tool number and the first edge's values 0 (length), 3 (radius) and
// 4 (corner), while value 9, the holder life and the edge count keep what the chip record had.
TEST(ChipToolRegister, RegisterToolsOverAChipRecord) {
  ChipToolData chip = Sample();
  MillToolRecord mill;
  mill.number = 12;
  mill.length = 80.5;
  mill.radius = 4;
  mill.cornerN1 = 0.5;
  ApplyToolRecord(mill, chip);
  EXPECT_EQ(chip.toolNumber, 12);
  EXPECT_DOUBLE_EQ(chip.edge[0].values[0], 80.5);
  EXPECT_DOUBLE_EQ(chip.edge[0].values[3], 4);
  EXPECT_DOUBLE_EQ(chip.edge[0].values[4], 0.5);
  EXPECT_DOUBLE_EQ(chip.edge[0].values[9], 1) << "base length stays";
  EXPECT_EQ(chip.holderLife, 7) << "holder life stays";
  EXPECT_EQ(chip.edges, 2);

  // A lathe record on an empty chip record sets tool type 500, takes the nose position from the
  // cutting position and puts X, Z and the nose radius into values 0, 1 and 4.
  ChipToolData turn;
  LatheToolRecord lathe;
  lathe.number = 3;
  lathe.x = 25;
  lathe.z = -40;
  lathe.noseRadius = 0.8;
  lathe.cuttingPosition = 2;
  ApplyToolRecord(lathe, turn);
  EXPECT_EQ(turn.edge[0].toolType, 500);
  EXPECT_EQ(turn.edge[0].nosePosition, 2);
  EXPECT_DOUBLE_EQ(turn.edge[0].values[0], 25);
  EXPECT_DOUBLE_EQ(turn.edge[0].values[1], -40);
  EXPECT_DOUBLE_EQ(turn.edge[0].values[4], 0.8);

  // A turning total record keeps a tool type the chip already has, here 512, and writes its Z
  // value into value 1.
  TotalToolRecord total;
  total.number = 4;
  total.milling = false;
  total.turnX = 1;
  total.turnZ = 2;
  ChipToolData fromTotal;
  fromTotal.edge[0].toolType = 512;
  ApplyToolRecord(total, fromTotal);
  EXPECT_EQ(fromTotal.edge[0].toolType, 512) << "a turning type is kept";
  EXPECT_DOUBLE_EQ(fromTotal.edge[0].values[1], 2);
}

}  // namespace
}  // namespace tavo
