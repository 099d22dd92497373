// Tool data on a chip: the 386-character text column by column, the way
// back, values that do not fit, and damaged texts.

#include "tools/chip_tool_data.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// Unlike the buffer test's sample, tool life is given in minutes with monitoring 0, and the second
// edge's first value is 9999.999, the largest length the +NNNNNNN column holds once scaled by
// 1000.
ChipToolData Sample() {
  ChipToolData d;
  d.toolNumber = 4711;
  d.edges = 2;
  d.sizeLeft = 1;
  d.sizeRight = 2;
  d.magLocType = 3;
  d.toolStatus = 12;
  d.toolMonitoring = 0;
  d.toolStatusUser = 256;
  d.speedLimit = -12000;
  d.torqueLimit = 40;
  d.gearRatio1 = 1;
  d.gearRatio2 = 2;
  d.probeCode = 5;
  d.lifeMinutes = 90;
  d.nominalMinutes = 120;
  d.holderLife = 7;
  d.description = "FRESER D12";
  d.edge[0].toolType = 120;
  d.edge[0].nosePosition = 3;
  d.edge[0].values = {100.5, -2.25, 0, 6, 0.4, 0, 0, 90, 0, 1, 2, 3, 7};
  d.edge[0].profileNumber = 11;
  d.edge[0].dresserNumber = 22;
  d.edge[1].toolType = 501;
  d.edge[1].values[0] = 9999.999;
  d.time = ChipTime{2026, 12, 13, 15, 4};
  d.diameterCategory = 1;
  d.lengthCategory = 2;
  d.weightCategory = 3;
  d.lengthMax = 120.123;
  d.radiusMax = 6.5;
  return d;
}

// Column positions are 1-based, as in a layout table, hence from − 1 for substr; lengths are
// written with a sign and seven digits in thousandths, so 100.5 becomes +0100500 and -2.25 becomes
// -0002250.
TEST(ChipToolData, GoldenTextAndBack) {
  std::string text, error;
  ASSERT_TRUE(ToolDataToChipText(Sample(), text, error)) << error;
  ASSERT_EQ(text.size(), kChipToolTextSize);
  struct Column {
    size_t from;
    std::string content;
  } columns[] = {
      {1, "004711"},
      {7, "2123"},
      {11, "001200000256"},
      {23, "-12000"},
      {29, "0040001002"},
      {39, "5090000120000"},
      {52, "000007"},
      {58, "       "},
      {65, "FRESER D12" + std::string(22, ' ')},
      {97, "1203+0100500-0002250+0000000+0006000+0000400"},
      {197,
       "+000700011"
       "22"},
      {209, std::string(16, ' ')},
      {225, "5010+9999999"},
      {337, std::string(16, ' ')},
      {353, "2612131504"},
      {363, "01000203+0120123+0006500"},
  };
  for (const auto& c : columns)
    EXPECT_EQ(text.substr(c.from - 1, c.content.size()), c.content) << "column " << c.from;
  EXPECT_EQ(ChipTextToToolData(text), Sample());
}

// In change-counting mode the twelve characters after the probe code carry the two change counts
// as six-digit numbers: 15 and 30 give 000015000030.
TEST(ChipToolData, LifeCountedInChangesLeavesTheMinuteFieldsEmpty) {
  ChipToolData d = Sample();
  d.toolMonitoring = ChipToolData::kLifeInChanges;
  d.lifeChanges = 15;
  d.nominalChanges = 30;
  std::string text, error;
  ASSERT_TRUE(ToolDataToChipText(d, text, error));
  EXPECT_EQ(text.substr(39, 12), "000015000030");
}

// Each case puts one value outside its column: 1234567 has seven digits against the six of 004711,
// 120000 is wider than -12000's six characters, -1 cannot be written in an unsigned status field,
// and 10000.0 scaled by 1000 needs eight digits where seven fit.
TEST(ChipToolData, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    void (*change)(ChipToolData&);
    const char* error;
  } cases[] = {
      {"tool number", [](ChipToolData& d) { d.toolNumber = 1234567; },
       "TNo 1234567 f\xE5r ikke plass p\xE5 brikken"},
      {"speed", [](ChipToolData& d) { d.speedLimit = 120000; },
       "SpeedLimit 120000 f\xE5r ikke plass p\xE5 brikken"},
      {"negative count", [](ChipToolData& d) { d.toolStatus = -1; },
       "ToolStatus -1 f\xE5r ikke plass p\xE5 brikken"},
      {"length", [](ChipToolData& d) { d.edge[1].values[0] = 10000.0; },
       "Length1 10000.000000 f\xE5r ikke plass p\xE5 brikken"},
  };
  for (const auto& c : cases) {
    ChipToolData d = Sample();
    c.change(d);
    // The output starts as a marker text so the test can see a refused write leaves it alone.
    std::string text = "unchanged", error;
    EXPECT_FALSE(ToolDataToChipText(d, text, error)) << c.what;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, "unchanged");
  }
  // A description longer than its 32-character column is cut, not refused.
  ChipToolData longName = Sample();
  longName.description = std::string(40, 'D');
  std::string text, error;
  ASSERT_TRUE(ToolDataToChipText(longName, text, error)) << error;
  EXPECT_EQ(ChipTextToToolData(text).description, std::string(32, 'D'));
}

TEST(ChipToolData, DamagedTexts) {
  std::string text, error;
  ASSERT_TRUE(ToolDataToChipText(Sample(), text, error));
  // Index 352 is column 353, the time stamp; month 13, day 40 and minute 99 make the time
  // unreadable, so the record gets no time.
  std::string badDate = text;
  badDate.replace(352, 10, "2613401599");
  EXPECT_FALSE(ChipTextToToolData(badDate).time.has_value());
  // Index 53 falls inside the holder-life column that starts at 52; letters there make the holder
  // life fall back to 1.
  std::string noNumber = text;
  noNumber.replace(53, 4, "ABCD");
  EXPECT_EQ(ChipTextToToolData(noNumber).holderLife, 1);
  // A four-character text still yields the tool number from the part of its column that is there,
  // while the fields past the end take their defaults: holder life 1 and no time.
  ChipToolData shortText = ChipTextToToolData("0047");
  EXPECT_EQ(shortText.toolNumber, 47);
  EXPECT_EQ(shortText.holderLife, 1);
  EXPECT_FALSE(shortText.time.has_value());
}

}  // namespace
}  // namespace tavo
