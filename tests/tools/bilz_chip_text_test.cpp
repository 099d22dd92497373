// The Bilz chip data block in its five layouts: each written column by
// column and read back, values that do not fit their columns, and short or
// damaged chip texts.

#include "tools/bilz_chip_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavo {
namespace {

// Shared tool record with a negative radius and fractional values, so signs and decimals show in
// every column.
MillToolRecord Tool() {
  MillToolRecord t;
  t.number = 4711;
  t.length = 123.456;
  t.radius = -6.5;
  t.length2 = 10;
  t.radius2 = 0.25;
  return t;
}

MillNominalRecord Nominal() {
  MillNominalRecord n;
  n.number = 4711;
  n.name = "FRESER D12";
  n.n1 = 1.2;
  n.n2 = 0.8;
  n.lifeTime = 45;
  n.flag116 = 1;
  n.flag117 = 1;
  n.flag120 = 1;
  n.flag122 = 0;
  n.flag123 = 0;
  return n;
}

// Each case lists the expected text column by column. The concatenation must equal the written
// text, and reading it back must give the listed values. M5101 and kNone are covered in
// FormatDifferences instead.
TEST(BilzChipText, GoldenTextsAndBack) {
  struct Case {
    BilzFormat format;
    std::vector<std::string> columns;  // the text, field by field
    // What reading the text gives back beyond the key.
    bool dataBack;
    int count;
    std::uint16_t life;
    std::uint8_t flag116, flag120, flag123;
  } cases[] = {
      {BilzFormat::kM1942,
       {"04711", "3", "1", "1", "045", "+0123.456", "-006.500", "+001.200", "+0010.000", "+000.250",
        "+000.800", "/"},
       false,
       0,
       0,
       0,
       0,
       1},
      {BilzFormat::kXcase,
       {"004711", "1", "1", "1", "1", "045", "+123.456", "-006.500", "+001.200", "+010.000",
        "+000.250", "+000.800", "/"},
       true,
       45,
       45,
       1,
       1,
       1},
      {BilzFormat::kMsupv,
       {"004711", "1", "007", "045", "+123.456", "-006.500", "+010.000", "+000.250"},
       true,
       7,
       45,
       1,
       0,
       0},
      {BilzFormat::kM5081,
       {"004711", "1", "1", "1", "1", "007", "+123.456", "-006.500", "001.200", "+010.000",
        "+000.250", "000.800", "045"},
       true,
       7,
       45,
       1,
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BilzFormatName(c.format));
    std::string expected;
    for (const auto& col : c.columns)
      expected += col;
    std::string text, error;
    // Writes with a count of 7 and an argument of 1. XCASE's text has no 007, yet reading it back
    // gives a count of 45.
    ASSERT_TRUE(BilzChipText(c.format, Tool(), Nominal(), 7, 1, text, error)) << error;
    EXPECT_EQ(text, expected);
    // The MSUPV columns add up to 6+1+3+3+8+8+8+8 = 45 characters; the other layouts add up to 62.
    EXPECT_EQ(text.size(), c.format == BilzFormat::kMsupv ? 45u : 62u);

    BilzChipData back = BilzChipTextToRecords(c.format, text);
    EXPECT_EQ(back.tool.number, 4711);
    EXPECT_EQ(back.nominal.number, 4711);
    EXPECT_EQ(back.count, c.count);
    EXPECT_EQ(back.nominal.lifeTime, c.life);
    EXPECT_EQ(back.nominal.flag116, c.flag116);
    EXPECT_EQ(back.nominal.flag120, c.flag120);
    EXPECT_EQ(back.nominal.flag123, c.flag123);
    if (c.dataBack) {
      EXPECT_DOUBLE_EQ(back.tool.length, 123.456);
      EXPECT_DOUBLE_EQ(back.tool.radius, -6.5);
      EXPECT_DOUBLE_EQ(back.tool.length2, 10);
      EXPECT_DOUBLE_EQ(back.tool.radius2, 0.25);
    } else {
      EXPECT_EQ(back.tool.length, 0);
    }
  }
}

TEST(BilzChipText, FormatDifferences) {
  std::string text, error;
  MillNominalRecord n = Nominal();
  // Index 7 is column 8, and 27 is written differently by the two layouts.
  n.flag116 = 27;  // M5101 keeps its last digit, M5081 only whether it is set
  ASSERT_TRUE(BilzChipText(BilzFormat::kM5101, Tool(), n, 7, 1, text, error)) << error;
  EXPECT_EQ(text.substr(7, 1), "7");
  EXPECT_EQ(BilzChipTextToRecords(BilzFormat::kM5101, text).nominal.flag116, 7);
  ASSERT_TRUE(BilzChipText(BilzFormat::kM5081, Tool(), n, 7, 1, text, error)) << error;
  EXPECT_EQ(text.substr(7, 1), "1");

  // XCASE carries the caller's argument in column 9.
  ASSERT_TRUE(BilzChipText(BilzFormat::kXcase, Tool(), n, 0, 4, text, error)) << error;
  EXPECT_EQ(text.substr(8, 1), "4");

  // MSUPV: a set flag 123 writes a life of 0, and a life of 0 sets it again;
  // flag 122 wins column 7 over flag 116.
  n.flag123 = 1;
  n.flag122 = 1;
  ASSERT_TRUE(BilzChipText(BilzFormat::kMsupv, Tool(), n, 7, 1, text, error)) << error;
  // Index 6 is column 7, then "007" for the count and "000" for the life, because flag 123 is set.
  // Reading back gives flag 116 as 0.
  EXPECT_EQ(text.substr(6, 7), "5007000");
  BilzChipData back = BilzChipTextToRecords(BilzFormat::kMsupv, text);
  EXPECT_EQ(back.nominal.flag123, 1);
  EXPECT_EQ(back.nominal.flag122, 1);
  EXPECT_EQ(back.nominal.flag116, 0);

  // M1942 with flag 116 clear; INGEN writes nothing and reads nothing.
  n.flag116 = 0;
  ASSERT_TRUE(BilzChipText(BilzFormat::kM1942, Tool(), n, 7, 1, text, error)) << error;
  // With flag 116 set, the golden M1942 text held 3 at index 5; with it clear, the text holds 1.
  EXPECT_EQ(text.substr(5, 1), "1");
  // kNone succeeds with an empty text and reads even a valid key as 0.
  ASSERT_TRUE(BilzChipText(BilzFormat::kNone, Tool(), n, 7, 1, text, error));
  EXPECT_EQ(text, "");
  EXPECT_EQ(BilzChipTextToRecords(BilzFormat::kNone, "004711").tool.number, 0);
}

TEST(BilzChipText, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    BilzFormat format;
    std::function<void(MillToolRecord&, MillNominalRecord&, int&, int&)> change;
    std::string error;
  } cases[] = {
      {"six-digit key in five columns", BilzFormat::kM1942,
       [](auto& t, auto& n, int&, int&) { t.number = n.number = 123456; },
       "Verkt\xF8ynummer 123456 f\xE5r ikke plass i Bilz-formatet M1942 (5 tegn)"},
      {"seven-digit key", BilzFormat::kXcase,
       [](auto& t, auto&, int&, int&) { t.number = 1234567; },
       "Verkt\xF8ynummer 1234567 f\xE5r ikke plass i Bilz-formatet XCASE (6 tegn)"},
      {"length of five integer digits", BilzFormat::kXcase,
       [](auto& t, auto&, int&, int&) { t.length = 10000; },
       "Lengde L 10000.000 f\xE5r ikke plass i Bilz-formatet XCASE (8 tegn)"},
      {"radius that rounds up to a wider text", BilzFormat::kM5081,
       [](auto& t, auto&, int&, int&) { t.radius = -999.9996; },
       "Radius R -1000.000 f\xE5r ikke plass i Bilz-formatet M5081 (8 tegn)"},
      {"negative N1 in an unsigned field", BilzFormat::kM5101,
       [](auto&, auto& n, int&, int&) { n.n1 = -123.5; },
       "Nominell N1 -123.500 f\xE5r ikke plass i Bilz-formatet M5101 (7 tegn)"},
      {"second length in M1942", BilzFormat::kM1942,
       [](auto& t, auto&, int&, int&) { t.length2 = -10000; },
       "Lengde L2 -10000.000 f\xE5r ikke plass i Bilz-formatet M1942 (9 tegn)"},
      {"radius that is not a number", BilzFormat::kMsupv,
       [](auto& t, auto&, int&, int&) { t.radius2 = std::nan(""); },
       "Radius R2 ugyldig f\xE5r ikke plass i Bilz-formatet MSUPV (8 tegn)"},
      {"nominal life over 999", BilzFormat::kM5081,
       [](auto&, auto& n, int&, int&) { n.lifeTime = 1000; },
       "Levetid 1000 f\xE5r ikke plass i Bilz-formatet M5081 (3 tegn)"},
      {"caller's count over 999", BilzFormat::kMsupv,
       [](auto&, auto&, int& life, int&) { life = 1000; },
       "Teller 1000 f\xE5r ikke plass i Bilz-formatet MSUPV (3 tegn)"},
      {"negative count", BilzFormat::kM5081, [](auto&, auto&, int& life, int&) { life = -1; },
       "Teller -1 f\xE5r ikke plass i Bilz-formatet M5081 (3 tegn)"},
      {"argument of two digits", BilzFormat::kXcase,
       [](auto&, auto&, int&, int& argument) { argument = 10; },
       "Formatargument 10 f\xE5r ikke plass i Bilz-formatet XCASE (1 tegn)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MillToolRecord t = Tool();
    MillNominalRecord n = Nominal();
    int life = 7, argument = 1;
    // Each case changes one input from the shared defaults; the write must fail with exactly that
    // error text.
    c.change(t, n, life, argument);
    // text starts as "old" to show that a refused write empties it rather than leaving it as it
    // was.
    std::string text = "old", error;
    EXPECT_FALSE(BilzChipText(c.format, t, n, life, argument, text, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, "");
  }
  // The largest values that fit are written whole; a positive value that
  // fills the field has no room for its sign and reads back the same.
  MillToolRecord t = Tool();
  t.number = 999999;
  t.length = -999.999;
  std::string text, error;
  ASSERT_TRUE(BilzChipText(BilzFormat::kXcase, t, Nominal(), 999, 9, text, error)) << error;
  EXPECT_EQ(text.substr(0, 6), "999999");
  EXPECT_EQ(text.substr(13, 8), "-999.999");
  // 1000 becomes "1000.000", eight characters with no sign, and still reads back as 1000. By
  // contrast, -999.9996 in the radius case rounds to nine characters and is refused.
  t.length = 1000;
  ASSERT_TRUE(BilzChipText(BilzFormat::kXcase, t, Nominal(), 0, 1, text, error)) << error;
  EXPECT_EQ(text.substr(13, 8), "1000.000");
  EXPECT_DOUBLE_EQ(BilzChipTextToRecords(BilzFormat::kXcase, text).tool.length, 1000);
}

TEST(BilzChipText, ShortAndDamagedTexts) {
  struct Case {
    const char* what;
    BilzFormat format;
    std::string text;
    int key, count;
    double length;
    std::uint8_t flag120, flag123;
  } cases[] = {
      {"empty", BilzFormat::kXcase, "", 0, 0, 0, 0, 1},
      {"key only: no life, so flag 123", BilzFormat::kMsupv, "004711", 4711, 0, 0, 0, 1},
      {"M5081 of ten characters reads only the key", BilzFormat::kM5081, "0047111111", 4711, 0, 0,
       0, 1},
      {"M5081 cut inside the length", BilzFormat::kM5081, "004711101100712", 4711, 7, 12, 1, 0},
      {"XCASE cut inside the count", BilzFormat::kXcase, "00471110110", 4711, 0, 0, 1, 1},
      {"letters where numbers belong", BilzFormat::kXcase, "00A711111104X+12.567X", 0, 0, 0, 1, 1},
      {"a leading blank shifts no column", BilzFormat::kXcase, " 0471211104 +12.500", 4712, 0, 12.5,
       1, 1},
      {"key with blanks", BilzFormat::kM1942, "  12 ", 0, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fields the text does not reach keep their defaults, and a field cut short is read from what
    // is there: "004711101100712" ends in "12", which gives length 12.
    BilzChipData d = BilzChipTextToRecords(c.format, c.text);
    EXPECT_EQ(d.tool.number, c.key);
    EXPECT_EQ(d.count, c.count);
    EXPECT_DOUBLE_EQ(d.tool.length, c.length);
    EXPECT_EQ(d.nominal.flag120, c.flag120);
    EXPECT_EQ(d.nominal.flag123, c.flag123);
  }
  // What follows the block on a longer text is not read.
  std::string text, error;
  ASSERT_TRUE(BilzChipText(BilzFormat::kM5081, Tool(), Nominal(), 7, 1, text, error));
  // One hundred extra nines follow the block, but the life and N2 still come from their own
  // columns.
  BilzChipData d = BilzChipTextToRecords(BilzFormat::kM5081, text + std::string(100, '9'));
  EXPECT_EQ(d.nominal.lifeTime, 45);
  EXPECT_DOUBLE_EQ(d.nominal.n2, 0.8);
}

TEST(BilzChipText, FormatNames) {
  BilzFormat f = BilzFormat::kM1942;
  // Every enum value from 0 to 5 must survive a round trip through its name.
  for (int i = 0; i <= 5; ++i) {
    BilzFormat named = static_cast<BilzFormat>(i);
    EXPECT_TRUE(BilzFormatFromName(BilzFormatName(named), f));
    EXPECT_EQ(f, named);
  }
  EXPECT_FALSE(BilzFormatFromName("M9999", f));
  // Lowercase "xcase" is refused, so matching is case-sensitive.
  EXPECT_FALSE(BilzFormatFromName("xcase", f));
  // Failed lookups leave f as it was, the last loop value 5, which must be kM5101.
  EXPECT_EQ(f, BilzFormat::kM5101);
}

TEST(BilzChipText, NominalFlagsKeepTheirBytes) {
  MillNominalRecord n = Nominal();
  n.flag122 = 1;
  RegisterRecord bytes;
  ASSERT_TRUE(n.Encode(bytes));
  // Each flag is stored in the byte whose index equals its number.
  EXPECT_EQ(bytes[116], 1);
  EXPECT_EQ(bytes[120], 1);
  EXPECT_EQ(bytes[122], 1);
  EXPECT_EQ(bytes[123], 0);
  MillNominalRecord back = MillNominalRecord::Decode(bytes);
  EXPECT_EQ(back.flag116, 1);
  EXPECT_EQ(back.flag120, 1);
  EXPECT_EQ(back.flag122, 1);
  EXPECT_EQ(back.flag123, 0);
  RegisterRecord fresh;
  ASSERT_TRUE(MillNominalRecord{}.Encode(fresh));
  // Encoding a default-constructed record sets bytes 123 and 117.
  EXPECT_EQ(fresh[123], 1);
  EXPECT_EQ(fresh[117], 1);
}

}  // namespace
}  // namespace tavo
