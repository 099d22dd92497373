/*
 * Checks the bracket notation for bytes: Visible and VisibleText write a byte or string in it,
 * ParseToken reads one whole token back into a byte, and TranslateNotation rewrites a string in
 * place, returning false if any token was bad. The last test checks that every byte survives the
 * trip out and back.
 */
#include "core/notation.h"

#include <gtest/gtest.h>

#include <string>

namespace tavo {
namespace {

using namespace std::string_literals;

// The rows pin which printable bytes are escaped as decimal: brackets, and also '!', '#' and '@',
// while '$', '%', '~' and '"' stay as they are. 17 and 19 get flow-control names, but 18 and 20
// keep their DC names.
TEST(Notation, VisibleBytes) {
  struct Case {
    unsigned char b;
    const char* shown;
  } cases[] = {
      {0, "[NUL]"},   {9, "[TAB]"},  {10, "[LF]"},   {13, "[CR]"},   {17, "[XON]"},  {18, "[DC2]"},
      {19, "[XOFF]"}, {20, "[DC4]"}, {31, "[US]"},   {'!', "[33]"},  {'#', "[35]"},  {'@', "[64]"},
      {'[', "[91]"},  {']', "[93]"}, {127, "[127]"}, {128, "[128]"}, {163, "[163]"}, {255, "[255]"},
      {' ', " "},     {'A', "A"},    {'$', "$"},     {'%', "%"},     {'~', "~"},     {'"', "\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Visible(c.b), c.shown) << int(c.b);
  EXPECT_EQ(VisibleText("G1 X5\r\n"s + '\0' + "\xE6!"), "G1 X5[CR][LF][NUL][230][33]");
  EXPECT_EQ(VisibleText(""), "");
  std::string log = "> ";
  AppendVisibleText(log, "%\x13");
  EXPECT_EQ(log, "> %[XOFF]");
}

// ParseToken takes only upper-case names, decimal with any number of leading zeros, or hex after $
// or 0x, and only values up to 255; b starts at 77 so a successful read must overwrite it.
TEST(Notation, ParseToken) {
  struct Case {
    const char* token;
    int byte;  // -1: invalid
  } cases[] = {
      {"[CR]", 13},
      {"[XON]", 17},
      {"[XOFF]", 19},
      {"[NUL]", 0},
      {"[US]", 31},
      {"[13]", 13},
      {"[0]", 0},
      {"[255]", 255},
      {"[0013]", 13},
      {"[$0D]", 13},
      {"[$ff]", 255},
      {"[0x0d]", 13},
      {"[0X1F]", 31},
      {"[0xFF]", 255},
      {"[$0]", 0},
      {"[000000000000013]", 13},
      {"[DC1]", -1},
      {"[DC3]", -1},
      {"[cr]", -1},
      {"[256]", -1},
      {"[-1]", -1},
      {"[+5]", -1},
      {"[ 5]", -1},
      {"[5 ]", -1},
      {"[$]", -1},
      {"[0x]", -1},
      {"[$100]", -1},
      {"[0x100]", -1},
      {"[$G]", -1},
      {"[1A]", -1},
      {"[99999999999999999999]", -1},
      {"[]", -1},
      {"[", -1},
      {"", -1},
      {"CR]", -1},
      {"[CR", -1},
      {"[X]", -1},
      {"[0x-1]", -1},
      {"[$$1]", -1},
  };
  for (const auto& c : cases) {
    unsigned char b = 77;
    bool ok = ParseToken(c.token, b);
    EXPECT_EQ(ok, c.byte >= 0) << c.token;
    if (ok) {
      EXPECT_EQ(b, c.byte) << c.token;
    }
  }
  // Every name ControlName gives for bytes 0 to 31 must parse back to that byte.
  for (unsigned char b = 0; b < 32; ++b) {
    unsigned char got = 0xFF;
    EXPECT_TRUE(ParseToken("[" + std::string(ControlName(b)) + "]", got)) << int(b);
    EXPECT_EQ(got, b);
  }
}

// Unlike ParseToken, translation accepts names in any case. A bad token makes the result false,
// but the rest is still translated: "x[256]y" loses the whole token and keeps "xy", while an
// unclosed or over-long one loses only its '['.
TEST(Notation, Translate) {
  struct Case {
    std::string in, out;
    bool ok;
  } cases[] = {
      {"[CR][LF]", "\r\n", true},
      {"[DC2]%", "\x12%", true},
      {"[EOT][ETX][DC4]", "\x04\x03\x14", true},
      {"[cr]", "\r", true},
      {"[xoff]x", "\x13x", true},
      {"[13]", "\r", true},
      {"[0x0d][$0a]", "\r\n", true},
      {"[NUL]", "\0"s, true},
      {"%[NUL]%", "%\0%"s, true},
      {"G1 X5", "G1 X5", true},
      {"AB", "AB", true},
      {"[]", "[]", true},  // too short to hold a token
      {"[C", "[C", true},
      {"A]B", "A]B", true},
      {"[CR", "CR", false},
      {"[TOOLONG]", "TOOLONG]", false},
      {"[ABC]x", "x", false},
      {"[]xy", "xy", false},
      {"x[256]y", "xy", false},
      {"[[CR]", "", false},
      {"[CR]]", "\r]", true},
      {"[ [CR]", "", false},  // "]" within reach: one bad token
      {"[CR][", "\r", false},
      {"ab[XOFF]", "ab\x13", true},
      {"ab[XOFFX]", "abXOFFX]", false},
      {"[\xE6]", "", false},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(TranslateNotation(text), c.ok) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Translating all 256 bytes twice in a row also checks that escaped brackets never pair up with
// their neighbours.
TEST(Notation, VisibleTextTranslatesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    std::string text = VisibleText(one);
    EXPECT_TRUE(TranslateNotation(text)) << b;
    EXPECT_EQ(text, one) << b;
    all += one;
  }
  // Every byte next to every other kind of byte, including brackets.
  std::string text = VisibleText(all + all);
  EXPECT_TRUE(TranslateNotation(text));
  EXPECT_EQ(text, all + all);
}

}  // namespace
}  // namespace tavo
