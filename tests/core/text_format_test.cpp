/*
 * Checks the number and string formatting helpers and the text-to-number parsers against tables of
 * expected results. Most tests build an array of got/want pairs and then compare each pair, so a
 * failure shows both strings but not which call made them. The parse tests start the output
 * variable at a sentinel and check that a failed parse leaves it untouched. SplitAt takes both
 * strings by reference, so its test checks what it leaves in each.
 */
#include "core/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavo {
namespace {

TEST(TextFormat, IntegerPadding) {
  // Both strings of each case are computed while the array is initialised, so every formatting
  // call has run before the first comparison.
  struct Case {
    std::string got, want;
  } cases[] = {
      {PadIntLeft(42, 5), "   42"},
      {PadIntLeft(-42, 5), "  -42"},
      {PadIntLeft(12345, 3), "12345"},  // never cut
      {PadIntLeft(7, 0), "7"},
      {PadIntLeft(7, -3), "7"},
      {ZeroPadInt(7, 2), "07"},
      {ZeroPadInt(123, 2), "123"},
      {ZeroPadInt(-7, 4), "-007"},
      {ZeroPadInt(-7, 2), "-7"},
      {ZeroPadInt(0, 3), "000"},
      {ZeroPadInt(std::numeric_limits<int>::min(), 12), "-02147483648"},
  };
  // The width counts the minus sign: ZeroPadInt(-7, 4) is '-' plus the three digits '007', and
  // INT_MIN at width 12 gets one zero before its ten digits.
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(PadIntLeft(1, 1000).size(), 255u);  // widths above 255 count as 255
}

// FormatFixed rounds as printf's %.*f does. FormatRealPadded pads with blanks to the whole width,
// ZeroPadReal pads with zeros after any sign, and SignedZeroPadReal also writes '+' for values
// that are not negative.
TEST(TextFormat, FixedPoint) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {FormatFixed(2.5, 4), "2.5000"},
      {FormatFixed(-1.25, 1), "-1.2"},  // ties to even on the exact binary value, as printf
      {FormatFixed(0.125, 2), "0.12"},
      {FormatFixed(2.5, 0), "2"},
      {FormatFixed(1.0005, 3), "1.000"},  // 1.0005 is slightly below in binary
      {FormatFixed(3.14159, -2), "3"},    // negative decimals count as 0
      {FormatRealPadded(8, 3, 1.5), "   1.500"},
      {FormatRealPadded(2, 3, -1.5), "-1.500"},
      {ZeroPadReal(8, 3, 1.5), "0001.500"},
      {ZeroPadReal(8, 3, -1.5), "-001.500"},
      {ZeroPadReal(3, 1, 123.45), "123.5"},
      {SignedZeroPadReal(8, 3, 1.5), "+001.500"},
      {SignedZeroPadReal(8, 3, -1.5), "-001.500"},
      {SignedZeroPadReal(8, 3, 0.0), "+000.000"},
      {SignedZeroPadReal(0, 3, 1.5), "+1.500"},
      {SignedZeroPadReal(0, 3, -1.5), "-1.500"},
      {SignedZeroPadReal(0, 3, -0.0), "-0.000"},  // one sign, never "+-"
      {SignedZeroPadReal(5, 1, 123.4), "123.4"},  // full width: no room for a sign
  };
  // The width covers the whole field, sign and point included. ZeroPadReal(8, 3, -1.5) is '-' +
  // '001' + '.500', which is 8 characters. SignedZeroPadReal(5, 1, 123.4) already needs all 5 for
  // '123.4', so the sign is left out rather than the field being widened.
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

// Shows that FormatFixed writes every integer digit instead of switching to exponent notation, and
// that infinity and NaN come out as printf's lower-case words.
TEST(TextFormat, FixedPointOfExtremeValues) {
  std::string huge = FormatFixed(1e300, 3);
  // 1e300 has 301 integer digits, to which the point and three decimals are added.
  EXPECT_EQ(huge.size(), 301u + 4u);
  EXPECT_EQ(huge.substr(0, 4), "1000");
  EXPECT_EQ(huge.substr(huge.size() - 4), ".000");
  // The largest double has 309 integer digits. With the sign, the point and 255 decimals that
  // makes 566 characters, so all 255 decimals are written.
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::max(), 255).size(), 1u + 309u + 1u + 255u);
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 2), "inf");
  EXPECT_EQ(FormatFixed(std::nan(""), 2), "nan");
}

// PadString cuts longer text from the end whatever the flag says. It pads shorter text with blanks
// on the left when the flag is true and on the right when it is false, and a width of zero or less
// gives an empty string.
TEST(TextFormat, PadString) {
  EXPECT_EQ(PadString("abc", 2, false), "ab");
  EXPECT_EQ(PadString("abc", 2, true), "ab");  // cut from the end either way
  EXPECT_EQ(PadString("abc", 5, true), "  abc");
  EXPECT_EQ(PadString("abc", 5, false), "abc  ");
  EXPECT_EQ(PadString("abc", 3, true), "abc");
  EXPECT_EQ(PadString("abc", 0, false), "");
  EXPECT_EQ(PadString("abc", -1, false), "");
  // Unlike PadIntLeft, a width above 255 is not capped here: 300 in gives 300 out.
  EXPECT_EQ(PadString(std::string(300, 'x'), 300, false).size(), 300u);
}

// ParseIntText accepts leading blanks and one sign, followed by decimal digits or by a hexadecimal
// body after '$', '0x' or a lone 'x' in either case. The whole text must be consumed.
TEST(TextFormat, ParseIntText) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {" 7", true, 7},
      {"   -12", true, -12},
      {"+5", true, 5},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"0x10", true, 16},
      {"0X10", true, 16},
      {"x10", true, 16},
      {"X10", true, 16},
      {"-$10", true, -16},
      {"+0x10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, std::numeric_limits<int>::min()},
      {"$000000001", true, 1},  // leading zeros do not overflow
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"007", true, 7},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$100000000", false, 0},
      {"12abc", false, 0},
      {"7 ", false, 0},  // a trailing blank counts as a character
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G1", false, 0},
      {"--1", false, 0},
      {"- 1", false, 0},
      {"1.5", false, 0},
      {"\t7", false, 0},
  };
  // A hexadecimal body is read as a 32-bit pattern, so '$FFFFFFFF' gives -1 and '$80000000' gives
  // INT_MIN. Decimal text outside the int range fails, and so does a hexadecimal body with a ninth
  // significant digit.
  for (const auto& c : cases) {
    // 4711 is the sentinel: it must still be there after any failed parse.
    int v = 4711;
    EXPECT_EQ(ParseIntText(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 4711) << '"' << c.text << '"';
  }
  int v = 0;
  // The string_view with length 2 lets the NUL reach the parser, where a const char* would end the
  // text at it.
  EXPECT_FALSE(ParseIntText(std::string_view("7\0", 2), v));  // an embedded NUL is a character
}

// ParseRealText allows blanks around the number but not tabs. It needs a digit on at least one
// side of the point and a digit after an exponent marker, and it refuses inf, nan and hexadecimal
// floats.
TEST(TextFormat, ParseRealText) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"2.5", true, 2.5},
      {"  -2.5  ", true, -2.5},
      {"+2.5", true, 2.5},
      {"42", true, 42.0},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"-.5", true, -0.5},
      {"1e3", true, 1000.0},
      {"1.5E-2", true, 0.015},
      {"1e+2", true, 100.0},
      {"0001.2500", true, 1.25},
      {"1e-400", true, 0.0},  // too small for a double: 0
      {"0.00001e-320", true, 0.0},
      {"4e-320", true, 4e-320},  // subnormal, still representable
      {"1e400", false, 0},       // too large for a double
      {"100000000000000000000000000000000000000e300", false, 0},
      {"1,5", false, 0},
      {"1.5.2", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1 e5", false, 0},
      {"- 1", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"-infinity", false, 0},
      {"0x1p3", false, 0},
      {"1.5x", false, 0},
      {"\t1.5", false, 0},
  };
  // Underflow and overflow are treated differently. A value below the smallest subnormal comes
  // back as zero with success, while a value beyond the largest double fails.
  for (const auto& c : cases) {
    double v = 47.11;
    EXPECT_EQ(ParseRealText(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 47.11) << '"' << c.text << '"';
  }
  double v = 0;
  ASSERT_TRUE(ParseRealText("-1e-400", v));
  // Underflow keeps the sign, so -1e-400 becomes negative zero. Comparing with == cannot tell that
  // from 0.0, hence the signbit check.
  EXPECT_TRUE(v == 0.0 && std::signbit(v));
}

// DigitsToInt drops every character other than '-' and digits and converts what is left, giving 0
// when that is not a number or does not fit. SubStrToInt takes a 1-based substring and accepts the
// '$' hexadecimal form. ParseReal trims, takes a substring and turns the first comma into a point.
TEST(TextFormat, TextToNumberHelpers) {
  EXPECT_EQ(DigitsToInt("T12"), 12);
  EXPECT_EQ(DigitsToInt("X-1.5"), -15);  // the point is dropped with the letters
  EXPECT_EQ(DigitsToInt("$1F"), 1);      // only "-" and digits survive
  EXPECT_EQ(DigitsToInt("abc"), 0);
  EXPECT_EQ(DigitsToInt("1-2"), 0);
  // Eleven nines are outside the int range, so the result is 0, not a wrapped value.
  EXPECT_EQ(DigitsToInt("99999999999"), 0);
  // Only the first 255 characters are looked at.
  EXPECT_EQ(DigitsToInt(std::string(254, ' ') + "12"), 1);

  EXPECT_EQ(SubStrToInt("T12 X5", 2, 2), 12);
  EXPECT_EQ(SubStrToInt("T12 X5", 2, 100), 0);  // "12 X5" is not a number
  EXPECT_EQ(SubStrToInt("A$1F", 2, 3), 31);
  EXPECT_EQ(SubStrToInt("12", 0, 1), 1);  // a start below 1 counts as 1
  EXPECT_EQ(SubStrToInt("12", 5, 1), 0);  // past the end
  // A negative length gives 0, just as a start past the end does.
  EXPECT_EQ(SubStrToInt("12", 1, -1), 0);

  EXPECT_EQ(ParseReal("2,5", 0, 0), 2.5);
  EXPECT_EQ(ParseReal("  2.5\t", 0, 0), 2.5);
  EXPECT_EQ(ParseReal(" X12,5 Y3,5", 2, 4), 12.5);  // trimmed before the substring
  EXPECT_EQ(ParseReal("1,5,5", 0, 0), 0.0);         // only the first comma becomes a point
  EXPECT_EQ(ParseReal("abc", 0, 0), 0.0);
  EXPECT_EQ(ParseReal("", 0, 0), 0.0);
  // Start 0 with length 0 parses the whole trimmed text. Here the start below 1 still reads from
  // the first character, and length 3 keeps '-3.', which parses as -3.
  EXPECT_EQ(ParseReal("-3.25", -1, 3), -3.0);
}

// SplitAt puts everything before the first separator into head and leaves everything after it in
// rest, dropping the separator itself. Without a separator, all of rest goes to head and rest
// becomes empty.
TEST(TextFormat, SplitAt) {
  struct Case {
    char ch;
    std::string rest, wantHead, wantRest;
  } cases[] = {
      {';', "a;b;c", "a", "b;c"}, {';', ";b", "", "b"}, {';', "a;", "a", ""},
      {';', "abc", "abc", ""},    {';', "", "", ""},
  };
  // Each case is copied so that SplitAt can change its rest. Head starts as 'old' to show that it
  // is replaced, not appended to.
  for (auto c : cases) {
    std::string head = "old";
    SplitAt(c.ch, c.rest, head);
    EXPECT_EQ(head, c.wantHead);
    EXPECT_EQ(c.rest, c.wantRest);
  }
  std::string same = "a;b";
  SplitAt(';', same, same);  // one string as both: ends as the head
  EXPECT_EQ(same, "a");
}

TEST(TextFormat, BoolAndIntText) {
  EXPECT_EQ(BoolDigit(true), "1");
  EXPECT_EQ(BoolDigit(false), "0");
  EXPECT_EQ(IntText(-15), "-15");
}

}  // namespace
}  // namespace tavo
