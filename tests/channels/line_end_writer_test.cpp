// The line ends of file data: one EOB per run of CR and LF, padding to even
// blocks, and what passes through unchanged.

#include "channels/line/line_end_writer.h"

#include <string>

#include <gtest/gtest.h>

#include "support/ini_fixture.h"

namespace tavo {
namespace {

std::string Feed(const LineEndRule& rule, std::string_view data, LineEndWriter& writer) {
  std::string out;
  for (char c : data)
    EXPECT_TRUE(writer.Put(rule, static_cast<unsigned char>(c), [&](unsigned char b) {
      out.push_back(static_cast<char>(b));
      return true;
    }));
  return out;
}

std::string Feed(const LineEndRule& rule, std::string_view data) {
  LineEndWriter writer;
  return Feed(rule, data, writer);
}

TEST(LineEndWriter, MapsDataToWhatGoesOut) {
  const LineEndRule crlf{"\r\n"};
  const LineEndRule cr{"\r"};
  const LineEndRule none{""};
  const LineEndRule binary{"\r\n", true};
  const LineEndRule blankPad{"\r\n", false, true, ' '};
  const LineEndRule oddEobPad{"\r", false, true, ' '};
  const LineEndRule tabPad{"\r\n", false, true, '\t'};
  const LineEndRule starPad{"\r\n", false, true, '*'};
  struct Case {
    const char* name;
    const LineEndRule& rule;
    std::string data, out;
  } cases[] = {
      {"a run of CR and LF gives one EOB", crlf, "G1\r\n\r\nG2\n\r\r", "G1\r\nG2\r\n"},
      {"LF alone becomes the EOB", cr, "G1\nG2\n", "G1\rG2\r"},
      {"no EOB: line ends pass", none, "G1\r\n\r\nG2\n", "G1\r\n\r\nG2\n"},
      {"binary: line ends pass", binary, "\x01\r\n\r\n\xFF", "\x01\r\n\r\n\xFF"},
      {"without TVCheck no padding", crlf, "G1\r\n", "G1\r\n"},
      // Block + EOB: 2 + 2 even, 3 + 2 odd gets a pad.
      {"blank pad only for an odd block", blankPad, "G1\r\nG01\r\n", "G1\r\nG01 \r\n"},
      {"blank pad with an odd EOB", oddEobPad, "G1\nG01\n", "G1 \rG01\r"},
      {"an empty block is even", blankPad, "\r\n", "\r\n"},
      {"any pad character", starPad, "G01\n", "G01*\r\n"},
      // A TAB always goes out; a blank ahead of it when the block is even.
      {"TAB pad", tabPad, "G1\r\nG01\r\n", "G1 \t\r\nG01\t\r\n"},
      {"TAB pad on an empty block", tabPad, "\n", " \t\r\n"},
      // DC2 is not part of the block: "\x12G1" counts 2 and needs no pad.
      {"DC2 not counted", blankPad, "\x12G1\r\n\x12G01\n", "\x12G1\r\n\x12G01 \r\n"},
      {"DC2 not counted with a TAB", tabPad, "G01\x12\n", "G01\x12\t\r\n"},
      // The count starts anew after each line end.
      {"count restarts per block", blankPad, "G01\nG01\nG1\n", "G01 \r\nG01 \r\nG1\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Feed(c.rule, c.data), c.out) << c.name;
}

TEST(LineEndWriter, KeepsItsStateAcrossCallsAndReset) {
  const LineEndRule blankPad{"\r\n", false, true, ' '};
  LineEndWriter writer;
  // A run split over two calls still gives one EOB; the block count carries.
  EXPECT_EQ(Feed(blankPad, "G0", writer), "G0");
  EXPECT_EQ(writer.BlockByteCount(), 2);
  EXPECT_EQ(Feed(blankPad, "1\r", writer), "1 \r\n");
  EXPECT_TRUE(writer.EolSent());
  EXPECT_EQ(writer.BlockByteCount(), 0);
  EXPECT_EQ(Feed(blankPad, "\nX", writer), "X");
  EXPECT_FALSE(writer.EolSent());

  // A new transfer forgets the half block and the line end just sent.
  EXPECT_EQ(Feed(blankPad, "\n", writer), " \r\n");
  writer.Reset();
  EXPECT_EQ(Feed(blankPad, "\nG", writer), "\r\nG");
  writer.Reset();
  EXPECT_EQ(Feed(blankPad, "1\n", writer), "1 \r\n");  // "G1" would have been even
}

TEST(LineEndWriter, StopsAtTheFirstRefusedByteButMovesOn) {
  const LineEndRule tabPad{"\r\n", false, true, '\t'};
  LineEndWriter writer;
  std::string out;
  int accept = 1;  // only the padding blank goes out
  auto sink = [&](unsigned char b) {
    if (accept-- <= 0) return false;
    out.push_back(static_cast<char>(b));
    return true;
  };
  EXPECT_FALSE(writer.Put(tabPad, '\n', sink));
  EXPECT_EQ(out, " ");
  // The line end counts as sent: the LF that follows sends nothing.
  EXPECT_TRUE(writer.EolSent());
  EXPECT_EQ(writer.BlockByteCount(), 0);
  EXPECT_TRUE(writer.Put(tabPad, '\r', sink));
  EXPECT_EQ(out, " ");
}

class LineEndSettingsTest : public test::IniFixture {};

TEST_F(LineEndSettingsTest, ReadsThePortSection) {
  UseIni(
      "[COM3]\r\nEOB=[cr]x[lf]\r\nTVCheck=True\r\nTVTegn=[tab]*\r\n"
      "[COM4]\r\nEOB=\r\nTVTegn=\r\n"
      "[COM5]\r\nEOB=ABCDEFGHIJKLMNOP\r\n");
  LineEndSettings com3 = ReadLineEndSettings("COM3");
  EXPECT_EQ(com3.eob, "\rX\n");  // upper-cased, notation translated
  EXPECT_TRUE(com3.tvCheck);
  EXPECT_EQ(com3.tvTegn, '\t');
  LineEndSettings com4 = ReadLineEndSettings("COM4");
  EXPECT_EQ(com4.eob, "");  // line ends go out as they are
  EXPECT_EQ(com4.tvTegn, ' ');
  EXPECT_EQ(ReadLineEndSettings("COM5").eob, "ABCDEFGHIJ");
  LineEndSettings defaults = ReadLineEndSettings("COM9");
  EXPECT_EQ(defaults.eob, "\r\n");
  EXPECT_FALSE(defaults.tvCheck);
  EXPECT_EQ(defaults.tvTegn, ' ');
}

}  // namespace
}  // namespace tavo
