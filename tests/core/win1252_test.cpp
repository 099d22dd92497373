/*
 * Checks the Windows-1252 helpers: upper-casing and case-blind comparison that follow the code
 * page rather than ASCII alone, conversion to and from UTF-8, and the checks that recognise UTF-8
 * text.
 */
#include "core/win1252.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(Win1252, UpperCaseFollowsTheCodePage) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "ABC"},
      {"\xE6\xF8\xE5", "\xC6\xD8\xC5"},  // æøå
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},
      {"\xF7\xDF\xB5", "\xF7\xDF\xB5"},  // ÷ ß µ have no upper case
      {"c:\\tavo\\x.nc", "C:\\TAVO\\X.NC"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiUpper(c.in), c.out) << c.in;
  EXPECT_TRUE(SameText("Maskin1", "MASKIN1"));
  EXPECT_TRUE(SameText("\xE6r\xF8", "\xC6R\xD8"));
  EXPECT_FALSE(SameText("Maskin1", "Maskin10"));
}

TEST(Win1252, Utf8RoundTrip) {
  std::string ansi = "Bl\xE5 \xE6\xF8 \x80 \x8A";  // Blå æø € Š
  std::string utf8 = AnsiToUtf8(ansi);
  EXPECT_EQ(utf8, "Bl\xC3\xA5 \xC3\xA6\xC3\xB8 \xE2\x82\xAC \xC5\xA0");
  // LooksLikeUtf8 needs at least one valid multi-byte sequence, so both pure ASCII and raw
  // code-page bytes give false.
  EXPECT_TRUE(LooksLikeUtf8(utf8));
  EXPECT_FALSE(LooksLikeUtf8(ansi));
  EXPECT_FALSE(LooksLikeUtf8("plain"));
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
  // A character the code page lacks becomes a single '?', however many UTF-8 bytes it took.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");  // not in the code page
  EXPECT_FALSE(IsValidUtf8("\xC3"));
  // IsValidUtf8 rejects a lead byte whose continuation is missing, as well as an overlong form.
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong
}

}  // namespace
}  // namespace tavo
