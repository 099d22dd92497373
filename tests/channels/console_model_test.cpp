/*
 * Tests the console model with no UI thread. A machine claims the console, and only the owner's
 * text, or any text while the console is free, is shown. Bytes are turned into a visible form on a
 * screen that wraps full lines and scrolls. Each piece of text is coloured by the two flags passed
 * with it. A batch given to AddTraffic must leave the screen, colours and cursor exactly as the
 * same bytes drawn piece by piece.
 */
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
  // A line holds 80 characters here.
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

  // The scroll step is clamped to 1..8.
  s.SetScroll(0);
  EXPECT_EQ(s.Scroll(), 1);
  s.SetScroll(20);
  EXPECT_EQ(s.Scroll(), 8);
}

TEST(ConsoleModel, ClaimReleaseAndColours) {
  ConsoleModel m;
  // Machine 0 stands for the operator and is accepted while no machine has claimed the console.
  m.AddText(0, true, true, "\r\n");  // the operator's click while free: navy
  EXPECT_EQ(m.Line(1), "[CR][LF]");
  EXPECT_EQ(m.ColourAt(1, 1), ConsoleColour::kNavy);
  ASSERT_TRUE(m.Claim(1, true));
  EXPECT_FALSE(m.Claim(2, true));
  EXPECT_TRUE(m.Claim(1, false)) << "the owner may claim again";
  // Once machine 1 owns the console, text from machine 2 and from machine 0 is dropped.
  m.AddText(2, true, true, "ignored");
  m.AddText(0, true, true, "ignored");
  // The two flags pick the colour: false/true gives green, false/false blue and true/false red.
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

// A batch of traffic handed over at once leaves the screen exactly as the
// same bytes drawn piece by piece: text, colours, cursor, and what the next
// bytes do.
TEST(ConsoleModel, ABatchEndsAsIfEveryByteWasDrawn) {
  std::string lines, longLine, mixed;
  for (int i = 0; i < 400; ++i)
    lines += "N" + std::to_string(i) + " G01 X" + std::to_string(i * 7 % 1000) + "\r\n";
  for (int i = 0; i < 3000; ++i)
    longLine += static_cast<char>('A' + i % 26);
  for (int i = 0; i < 5000; ++i)
    mixed += static_cast<char>(i * 37 % 256);  // control codes, [ ], line ends, 8-bit
  struct Case {
    const char* what;
    bool lineBreak;
    int scroll;
    std::string before, text;
  } cases[] = {
      {"lines", true, 4, "", lines},
      {"lines scrolling one row at a time", true, 1, "", lines},
      {"lines without breaks", false, 4, "", lines},
      {"after a started line", true, 3, "%\r\nO12", lines},
      {"one long line", true, 4, "", longLine},
      {"all bytes", true, 1, "", mixed},
      {"all bytes without breaks", false, 8, "", mixed},
      {"short", true, 4, "G01", "X1\r\nY2\r\n"},
      {"ends in a line end", true, 4, "", lines + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleModel piecewise, batch;
    for (ConsoleModel* m : {&piecewise, &batch}) {
      m->SetScroll(c.scroll);
      ASSERT_TRUE(m->Claim(1, c.lineBreak));
      m->AddText(1, false, false, c.before);
    }
    // The piecewise model gets pieces of at most one line width.
    for (size_t pos = 0; pos < c.text.size(); pos += ConsoleModel::kWidth)
      piecewise.AddText(1, true, true, std::string_view(c.text).substr(pos, ConsoleModel::kWidth));
    batch.AddTraffic(1, true, true, c.text);
    // Then the next bytes land in the same place.
    for (const char* next : {"", "Z\r\nW"}) {
      SCOPED_TRACE(next);
      piecewise.AddText(1, false, true, next);
      batch.AddText(1, false, true, next);
      EXPECT_EQ(batch.Row(), piecewise.Row());
      EXPECT_EQ(batch.Column(), piecewise.Column());
      for (int line = 1; line <= ConsoleModel::kLines; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(batch.Line(line), piecewise.Line(line));
        for (int col = 1; col <= ConsoleModel::kWidth; ++col)
          ASSERT_EQ(batch.ColourAt(line, col), piecewise.ColourAt(line, col)) << col;
      }
    }
  }
}

}  // namespace
}  // namespace tavo
