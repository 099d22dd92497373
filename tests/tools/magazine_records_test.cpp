// The pocket and tool records of the magazine telegrams.

#include <gtest/gtest.h>

#include <limits>

#include "tools/magazine_records.h"

namespace tavo {
namespace {

// Builds a mill tool record with the given number, lengths and radii.
MillToolRecord Tool(int number, double l, double r, double l2 = 0, double r2 = 0) {
  MillToolRecord t;
  t.number = number;
  t.length = l;
  t.radius = r;
  t.length2 = l2;
  t.radius2 = r2;
  return t;
}

// Narrows the life to 16 bits and each flag to one byte.
MillNominalRecord Nominal(int life, int f116, int f120, int f122 = 0) {
  MillNominalRecord n;
  n.lifeTime = static_cast<std::uint16_t>(life);
  n.flag116 = static_cast<std::uint8_t>(f116);
  n.flag120 = static_cast<std::uint8_t>(f120);
  n.flag122 = static_cast<std::uint8_t>(f122);
  return n;
}

// From the full record, record A has a 2-digit pocket, a 4-digit tool, two characters, a 3-digit
// life, two flag characters, a 2-digit sister and four 8-character numbers; a comma counts as a
// decimal point, as in 4,0000.
TEST(MagazineRecords, RecordAReadsItsColumns) {
  struct Case {
    const char* what;
    std::string text;
    ReportedPocket want;
  } cases[] = {
      {"full record",
       std::string("07") + "0012" + "00" + "045" + "1" + "1" + "03" + " 100.500" + "  4,0000" +
           "   0.000" + "  -1.250",
       {7, 12, 45, 3, 100.5, 4.0, 0.0, -1.25, true, true, false}},
      {"pocket 00 is 100", "000099  001", {100, 99, 1, 0, 0, 0, 0, 0, false, false, false}},
      // The flags count only in a text longer than 12 characters.
      {"twelve characters", "050001000101", {5, 1, 10, 0, 0, 0, 0, 0, false, false, false}},
      {"thirteen characters", "0500010001011", {5, 1, 10, 0, 0, 0, 0, 0, true, true, false}},
      {"flag bit 0 only", "050001000102203", {5, 1, 10, 3, 0, 0, 0, 0, false, false, false}},
      {"short text", "1", {1, 0, 0, 0, 0, 0, 0, 0, false, false, false}},
      {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0, false, false, false}},
      {"not numbers", "XXABCD  EFGHIJ", {0, 0, 0, 0, 0, 0, 0, 0, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportedPocket r = ReadRecordA(c.text);
    EXPECT_EQ(r.pocket, c.want.pocket);
    EXPECT_EQ(r.tool, c.want.tool);
    EXPECT_EQ(r.life, c.want.life);
    EXPECT_EQ(r.sister, c.want.sister);
    EXPECT_DOUBLE_EQ(r.length, c.want.length);
    EXPECT_DOUBLE_EQ(r.radius, c.want.radius);
    EXPECT_DOUBLE_EQ(r.length2, c.want.length2);
    EXPECT_DOUBLE_EQ(r.radius2, c.want.radius2);
    EXPECT_EQ(r.flag120, c.want.flag120);
    EXPECT_EQ(r.flag116, c.want.flag116);
  }
}

// Assembles record C from its columns: pocket, tool, life, length and radius, followed by two zero
// numbers, the sister and a flag character; the size check catches a wrong column width in the
// helper itself.
std::string RecordC(const char* pocket, const char* tool, const char* life, const char* l,
                    const char* r, const char* sister, char flag) {
  std::string s = std::string(pocket) + "00" + tool + "00000" + life + l + r + "+0000000" +
                  "+0000000" + "0000" + sister + "0" + flag;
  EXPECT_EQ(s.size(), kRecordCSize);
  return s;
}

// ReadRecordsC skips the six-character header and reads two records; the trailing EXTRA is too
// short for a third and is ignored.
TEST(MagazineRecords, RecordsCComeTwoToATelegram) {
  std::string a = RecordC("03", "001234", "045", "+0100500", "+0004000", "02", '1');
  std::string b = RecordC("12", "000007", "000", "-0000250", "+0000000", "01", '5');
  auto two = ReadRecordsC("R TD G" + a + b + "EXTRA");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].pocket, 3);
  EXPECT_EQ(two[0].tool, 1234);
  EXPECT_EQ(two[0].life, 45);
  EXPECT_DOUBLE_EQ(two[0].length, 100.5);
  EXPECT_DOUBLE_EQ(two[0].radius, 4.0);
  EXPECT_EQ(two[0].sister, 2);
  EXPECT_TRUE(two[0].flag116);
  EXPECT_FALSE(two[0].flag122);
  EXPECT_EQ(two[1].pocket, 12);
  // -0000250 is read in thousandths, giving -0.25.
  EXPECT_DOUBLE_EQ(two[1].length, -0.25);
  EXPECT_FALSE(two[1].flag116);
  EXPECT_TRUE(two[1].flag122);

  EXPECT_TRUE(ReadRecordsC("R TD G").empty());
  EXPECT_TRUE(ReadRecordsC("R TD").empty());
  // A cut record reads what is there and nothing past the end.
  auto cut = ReadRecordsC("R TD G" + a.substr(0, 12));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].pocket, 3);
  EXPECT_EQ(cut[0].tool, 1234);
  EXPECT_EQ(cut[0].life, 0);
}

// Record B separates fields with spaces, writes the tool as four digits followed by 00, and
// lengths with a sign and three decimals; 0.0004 rounds to +000.000.
TEST(MagazineRecords, RecordBOfAChipsData) {
  struct Case {
    const char* what;
    MillToolRecord tool;
    MillNominalRecord nominal;
    std::string want;  // empty: refused with the error text
    std::string error;
  } cases[] = {
      {"tool 12", Tool(12, 100.5, 4), Nominal(45, 1, 0),
       "00 001200 045 90 00 +100.500 +004.000 +000.000 +000.000 ", ""},
      {"flag 120, negative R2", Tool(9999, 0.0004, 1, 2, -3.5), Nominal(999, 0, 1),
       "00 999900 999 81 00 +000.000 +001.000 +002.000 -003.500 ", ""},
      {"tool too long", Tool(12345, 1, 1), Nominal(1, 0, 0), "",
       "Verkt\xF8ynummer 12345 f\xE5r ikke plass i 4 siffer"},
      {"life too long", Tool(1, 1, 1), Nominal(1000, 0, 0), "",
       "Levetid 1000 f\xE5r ikke plass i 3 siffer"},
      {"length too long", Tool(1, 10000, 1), Nominal(1, 0, 0), "",
       "Lengde 10000.000 f\xE5r ikke plass i 8 tegn"},
      {"radius not a number", Tool(1, 1, std::numeric_limits<double>::quiet_NaN()),
       Nominal(1, 0, 0), "", "Radius er ikke et tall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "untouched", error;
    bool ok = WriteRecordB(c.tool, c.nominal, text, error);
    EXPECT_EQ(ok, !c.want.empty());
    if (ok) {
      EXPECT_EQ(text, c.want);
    } else {
      EXPECT_EQ(text, "untouched");
      EXPECT_EQ(error, c.error);
    }
  }
}

// Record D writes the pocket in two digits, the tool in six, the life twice in four digits, the
// lengths in thousandths, then the sister and a flag digit; flag 122 gives 5 even with flag 116
// set, and pocket 100 is written as 00.
TEST(MagazineRecords, RecordDOfAPocket) {
  struct Case {
    const char* what;
    int pocket;
    MillToolRecord tool;
    MillNominalRecord nominal;
    int life, sister;
    std::string want;
    std::string error;
  } cases[] = {
      {"pocket 3", 3, Tool(1234, 100.5, 4), Nominal(0, 0, 0), 45, 1,
       "0300123400450045+0100500+0004000+0000000+000000000000100", ""},
      {"flag 116", 99, Tool(999999, 0.001, 0), Nominal(0, 1, 0), 999, 99,
       "9999999909990999+0000001+0000000+0000000+000000000009901", ""},
      {"flag 122 wins", 1, Tool(1, -1.5, 0), Nominal(0, 1, 0, 1), 0, 2,
       "0100000100000000-0001500+0000000+0000000+000000000000205", ""},
      {"pocket 100 as the controls number it", 100, Tool(5, 0, 0), Nominal(0, 0, 0), 1, 1,
       "0000000500010001+0000000+0000000+0000000+000000000000100", ""},
      {"pocket too large", 101, Tool(5, 0, 0), Nominal(0, 0, 0), 1, 1, "",
       "Lomme 101 f\xE5r ikke plass i 2 siffer"},
      {"tool too long", 1, Tool(1000000, 0, 0), Nominal(0, 0, 0), 1, 1, "",
       "Verkt\xF8ynummer 1000000 f\xE5r ikke plass i 6 siffer"},
      {"negative life", 1, Tool(1, 0, 0), Nominal(0, 0, 0), -1, 1, "",
       "Levetid -1 f\xE5r ikke plass i 3 siffer"},
      {"sister too long", 1, Tool(1, 0, 0), Nominal(0, 0, 0), 1, 100, "",
       "S\xF8sternummer 100 f\xE5r ikke plass i 2 siffer"},
      {"length too long", 1, Tool(1, -10000, 0), Nominal(0, 0, 0), 1, 1, "",
       "Lengde -10000000 f\xE5r ikke plass i 8 tegn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "untouched", error;
    bool ok = WriteRecordD(c.pocket, c.tool, c.nominal, c.life, c.sister, text, error);
    EXPECT_EQ(ok, !c.want.empty());
    if (ok) {
      EXPECT_EQ(text, c.want);
      EXPECT_EQ(text.size(), kRecordDSize);
    } else {
      EXPECT_EQ(text, "untouched");
      EXPECT_EQ(error, c.error);
    }
  }
  // An empty record D for pocket 7 keeps the pocket number and zeroes the rest.
  std::string empty, error;
  ASSERT_TRUE(WriteEmptyRecordD(7, empty, error));
  EXPECT_EQ(empty,
            "07"
            "00000000000000+0000000+0000000+0000000+000000000000000");
}

// ApplyReport copies tool, sister, life, length and radius from the report, sets the large mark
// from the last argument and leaves the entry's other raw bytes as they were.
TEST(MagazineRecords, AReportFillsItsEntryAndKeepsTheRest) {
  PocketEntry e;
  e.raw[5] = 0x5A;
  e.large = 1;
  ReportedPocket r{4, 321, 17, 2, 50.25, 3.5, 1, 1, true, false, false};
  ApplyReport(e, r, false);
  EXPECT_EQ(e.tool, 321);
  EXPECT_EQ(e.sister, 2);
  EXPECT_EQ(e.life, 17);
  EXPECT_DOUBLE_EQ(e.length, 50.25);
  EXPECT_DOUBLE_EQ(e.radius, 3.5);
  EXPECT_EQ(e.large, 0u);
  EXPECT_EQ(e.raw[5], 0x5A);
  ApplyReport(e, r, true);
  EXPECT_EQ(e.large, 1u);
}

// The unload request writes the tool in four digits followed by 00 and the sister in two; negative
// tools and sisters above 99 are refused.
TEST(MagazineRecords, UnloadRequest) {
  struct Case {
    int tool, sister;
    std::string want, error;
  } cases[] = {
      {7, 2, "M ME  000700 02 ", ""},
      {9999, 99, "M ME  999900 99 ", ""},
      {12345, 1, "", "Verkt\xF8ynummer 12345 f\xE5r ikke plass i 4 siffer"},
      {7, 100, "", "S\xF8sternummer 100 f\xE5r ikke plass i 2 siffer"},
      {-7, 1, "", "Verkt\xF8ynummer -7 f\xE5r ikke plass i 4 siffer"},
  };
  for (const Case& c : cases) {
    std::string text = "untouched", error;
    EXPECT_EQ(WriteUnloadRequest(c.tool, c.sister, text, error), c.error.empty()) << c.tool;
    EXPECT_EQ(text, c.error.empty() ? c.want : "untouched");
    EXPECT_EQ(error, c.error);
  }
}

// A report is stored only for pockets 1 to the magazine's size; with pallet feeding the two
// numbers just past the last pocket are ignored, while anything further out, or 0, is invalid.
TEST(MagazineRecords, OnlyTheMagazinesOwnPocketsAreFilled) {
  struct Case {
    int lommer, pocket;
    bool palletFed;
    ReportOutcome want;
  } cases[] = {
      {40, 1, false, ReportOutcome::kStored},
      {40, 40, false, ReportOutcome::kStored},
      // Past a smaller magazine: refused, not written into the pallet entries.
      {40, 41, false, ReportOutcome::kInvalid},
      {40, 100, false, ReportOutcome::kInvalid},
      {100, 100, false, ReportOutcome::kStored},
      {40, 0, false, ReportOutcome::kInvalid},
      {40, 41, true, ReportOutcome::kIgnored},
      {40, 42, true, ReportOutcome::kIgnored},
      {40, 43, true, ReportOutcome::kInvalid},
      {40, 0, true, ReportOutcome::kInvalid},
      {1, 2, true, ReportOutcome::kIgnored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lommer) + "/" + std::to_string(c.pocket));
    PocketTable t(c.lommer);
    ReportedPocket r{c.pocket, 77, 5, 1, 10, 2, 0, 0, true, false, false};
    EXPECT_EQ(StoreReport(t, r, c.palletFed), c.want);
    // Every entry up to LastEntry, pallet entries included, must stay empty except the stored
    // pocket, whose large mark follows palletFed.
    for (int n = 1; n <= t.LastEntry(); ++n) {
      const bool filled = c.want == ReportOutcome::kStored && n == c.pocket;
      EXPECT_EQ(t.At(n)->tool, filled ? 77 : 0) << n;
      if (filled) {
        EXPECT_EQ(t.At(n)->large, c.palletFed ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tavo
