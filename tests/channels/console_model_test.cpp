#include "channels/base/console_model.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(ConsoleModel, LineBreakModeDecidesWhereLinesEnd) {
  struct Case {
    bool lineBreak;
    std::string line1, line2;
  } cases[] = {
      {true, "G01[CR][LF]", "G02"},
      {false, "G01[CR][LF]G02", ""},
  };
  for (const auto& c : cases) {
    ConsoleModel m;
    ASSERT_TRUE(m.Claim(1, c.lineBreak));
    m.AddText(1, true, true, "G01\r\nG02");
    EXPECT_EQ(m.Line(1), c.line1);
    EXPECT_EQ(m.Line(2), c.line2);
  }
}

TEST(ConsoleModel, VisibleFormOfBytes) {
  struct Case {
    unsigned char b;
    std::string shown;
  } cases[] = {{'!', "!"},      {'#', "#"},       {'@', "@"},      {'[', "[91]"},  {']', "[93]"},
               {0x11, "[XON]"}, {0x13, "[XOFF]"}, {0x7F, "[127]"}, {0xE6, "\xE6"}, {0xD8, "\xD8"},
               {0xC5, "\xC5"},  {0xE9, "[233]"},  {0xA3, "[163]"}, {'A', "A"}};
  for (const auto& c : cases)
    EXPECT_EQ(ConsoleModel::VisibleForm(c.b), c.shown) << int(c.b);
}

TEST(ConsoleModel, FullLinesWrapAndTheScreenScrolls) {
  ConsoleModel m;
  m.Claim(1, true);
  m.AddText(1, true, true, std::string(80, 'a'));
  m.AddText(1, true, true, "b");  // the 81st character starts the next line
  EXPECT_EQ(m.Line(1), std::string(80, 'a'));
  EXPECT_EQ(m.Line(2), "b");

  ConsoleModel s;
  s.Claim(1, true);
  for (int i = 1; i <= 17; ++i)
    s.AddText(1, true, true, "L" + std::to_string(i) + "\r");
  s.AddText(1, true, true, "x");
  // The 17th line scrolled the screen by 4: lines 5..16 moved to 1..12.
  EXPECT_EQ(s.Line(1), "L5[CR]");
  EXPECT_EQ(s.Line(12), "L16[CR]");
  EXPECT_EQ(s.Line(13), "L17[CR]");
  EXPECT_EQ(s.Line(14), "x");
  EXPECT_EQ(s.Line(16), "");

  s.SetScroll(0);
  EXPECT_EQ(s.Scroll(), 1);
  s.SetScroll(20);
  EXPECT_EQ(s.Scroll(), 8);
}

TEST(ConsoleModel, ClaimReleaseAndColours) {
  ConsoleModel m;
  m.AddText(0, true, true, "\r\n");  // the operator's click while free: navy
  EXPECT_EQ(m.Line(1), "[CR][LF]");
  EXPECT_EQ(m.ColourAt(1, 1), ConsoleColour::kNavy);
  ASSERT_TRUE(m.Claim(1, true));
  EXPECT_FALSE(m.Claim(2, true));
  EXPECT_TRUE(m.Claim(1, false)) << "the owner may claim again";
  m.AddText(2, true, true, "ignored");
  m.AddText(0, true, true, "ignored");
  m.AddText(1, false, true, "r");
  m.AddText(1, false, false, "s");
  m.AddText(1, true, false, "p");
  EXPECT_EQ(m.Line(2), "rsp");
  EXPECT_EQ(m.ColourAt(2, 1), ConsoleColour::kGreen);
  EXPECT_EQ(m.ColourAt(2, 2), ConsoleColour::kBlue);
  EXPECT_EQ(m.ColourAt(2, 3), ConsoleColour::kRed);
  EXPECT_FALSE(m.Release(2));
  EXPECT_TRUE(m.Release(1));
  EXPECT_EQ(m.Row(), 3) << "a started line is ended at the release";
  EXPECT_EQ(m.Owner(), 0);
}

}  // namespace
}  // namespace tavo
