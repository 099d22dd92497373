// The texts of a Heidenhain channel's LSV2 file transfer: the name the
// control gets for a path, and how program lines are packed into blocks.

#include "protocols/heidenhain/hh_lsv2_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo {
namespace {

TEST(HhLsv2Text, ControlName) {
  struct Case {
    std::string path, machineDir;
    int maxLength;
    bool siteProfile;
    char type;
    std::string name;
  } cases[] = {
      {"C:\\NC\\DEL_1.NC", "C:\\NC\\", 8, false, 'H', "DEL_1.H"},
      {"C:\\NC\\DEL_1.NC", "C:\\NC\\", 8, true, 'I', "DEL-1.I"},
      {"c:\\nc\\1234.NC", "C:\\NC\\", 8, false, 'H', "1234.H"},  // directory in other case
      {"C:\\NC\\SUB\\1234.NC", "C:\\NC\\", 8, false, 'H', "1234.H"},
      {"D:\\OTHER\\1234.NC", "C:\\NC\\", 8, false, 'H', "1234.H"},
      {"1234", "C:\\NC\\", 8, false, 'H', "1234.H"},
      // Too long: cut at the end, or with the site profile from the front.
      {"C:\\NC\\ABCDEFGHIJ.NC", "C:\\NC\\", 8, false, 'H', "ABCDEFGH.H"},
      {"C:\\NC\\ABCDEFGHIJ.NC", "C:\\NC\\", 8, true, 'I', "CDEFGHIJ.I"},
      {"C:\\NC\\A B_C.NC", "C:\\NC\\", 8, true, 'I', "A-B-C.I"},
      {"C:\\NC\\A B_C.NC", "C:\\NC\\", 8, false, 'H', "A B_C.H"},
      {"C:\\NC\\12345", "C:\\NC\\", 0, false, 'H', "1.H"},  // at least one character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HhControlName(c.path, c.machineDir, c.maxLength, c.siteProfile, c.type), c.name);
  }
}

// Packs every block of a file of the given lines.
std::vector<std::string> Blocks(const std::vector<std::string>& lines, std::string_view terminator,
                                bool siteProfile = false) {
  size_t next = 0;
  auto read = [&](std::string& line) {
    if (next >= lines.size()) return false;
    line = lines[next++];
    return true;
  };
  std::vector<std::string> blocks;
  std::string carry, block;
  bool more = true;
  while (more && blocks.size() < 100) {
    if (!HhPackBlock(read, terminator, siteProfile, carry, block, more)) break;
    blocks.push_back(block);
  }
  return blocks;
}

TEST(HhLsv2Text, TwoFiftyCharacterLinesPerBlock) {
  const std::string a(50, 'A'), b(50, 'B'), c(50, 'C'), nul(1, '\0');
  // 51 + 51 = 102 stays below 120; a third line would make 153.
  EXPECT_EQ(Blocks({a, b, c}, nul), (std::vector<std::string>{a + nul + b + nul, c + nul}));
  EXPECT_EQ(Blocks({a, b, c, a}, nul),
            (std::vector<std::string>{a + nul + b + nul, c + nul + a + nul}));
}

TEST(HhLsv2Text, BlockBoundaries) {
  const std::string nul(1, '\0');
  // 118 characters and the terminator make 119: still below 120.
  const std::string fits(118, 'F'), full(119, 'G');
  EXPECT_EQ(Blocks({fits, "X"}, nul), (std::vector<std::string>{fits + nul, "X" + nul}));
  // A first line of 120 or more with its terminator goes in a block alone,
  // and so does a long line later on.
  EXPECT_EQ(Blocks({full, "N20"}, nul), (std::vector<std::string>{full + nul, "N20" + nul}));
  const std::string longer(300, 'L');
  EXPECT_EQ(Blocks({"N10", longer, "N30"}, "[T]"),
            (std::vector<std::string>{"N10[T]", longer + "[T]", "N30[T]"}));
  EXPECT_TRUE(Blocks({}, nul).empty());
}

TEST(HhLsv2Text, MoreAndCarry) {
  std::vector<std::string> lines = {std::string(50, 'A'), std::string(50, 'B'),
                                    std::string(50, 'C')};
  size_t next = 0;
  auto read = [&](std::string& line) {
    if (next >= lines.size()) return false;
    line = lines[next++];
    return true;
  };
  std::string carry, block;
  bool more = false;
  ASSERT_TRUE(HhPackBlock(read, "\n", false, carry, block, more));
  EXPECT_TRUE(more);
  EXPECT_EQ(carry, lines[2] + "\n");
  ASSERT_TRUE(HhPackBlock(read, "\n", false, carry, block, more));
  EXPECT_FALSE(more);
  EXPECT_TRUE(carry.empty());
  EXPECT_FALSE(HhPackBlock(read, "\n", false, carry, block, more));
}

TEST(HhLsv2Text, SiteProfileTurnsUnderscores) {
  EXPECT_EQ(Blocks({"N10 L_1", "(A_B)"}, "\n", true),
            (std::vector<std::string>{"N10 L-1\n(A-B)\n"}));
  EXPECT_EQ(Blocks({"N10 L_1"}, "\n", false), (std::vector<std::string>{"N10 L_1\n"}));
}

}  // namespace
}  // namespace tavo
