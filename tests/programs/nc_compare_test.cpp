// Two versions of an NC program compared as NC code: the rules of what
// counts as a change, the diff written for a small pair, and what is said
// when the programs cannot be compared.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/char_codes.h"
#include "programs/nc_compare.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;
using Status = NcCompareResult::Status;

// Converts the text in place into the machine tape code named by `code` and returns the encoded
// copy. It takes the text by value, so the caller's literal stays plain; the ISO and EIA tape
// cases below are built with it.
std::string Encoded(int code, std::string text) {
  ConvertToMachine(code, text.data(), text.size());
  return text;
}

// Pairs the comparison result with every diff line the comparer sent to the callback, joined in
// the order received.
struct Compared {
  NcCompareResult result;
  std::string diff;
};

// Writes both texts to a.nc and b.nc in `dir`, overwriting them on each call, so one TempDir
// serves a whole table of cases. The callback appends each line as given; the expected diffs show
// that each line already ends in its own newline.
Compared Compare(const TempDir& dir, const std::string& a, const std::string& b,
                 const NcCompareOptions& options = {}) {
  Compared c;
  c.result = CompareNcPrograms(dir.Write("a.nc", a), dir.Write("b.nc", b), options,
                               [&c](std::string_view line) { c.diff += line; });
  return c;
}

// Builds the rules by position: keep block numbers, keep comments, keep tape code, then the
// numeric tolerance. Swapping two arguments silently tests a different rule.
NcBlockRules Rules(bool numbers, bool comments, bool code, double tolerance) {
  return {numbers, comments, code, tolerance};
}

TEST(NcCompare, TheRulesOfWhatCountsAsAChange) {
  // The default rules, as the cases show, ignore block numbers, comments and tape code, and allow
  // no numeric tolerance.
  const NcBlockRules plain{};
  // One row per rule: a short name for the failure message, the two program texts, the rules, and
  // whether the pair must compare equal.
  struct Case {
    const char* what;
    std::string a, b;
    NcBlockRules rules;
    bool equal;
  } cases[] = {
      // Block numbers.
      {"renumbered", "N10 G0 X1.\nN20 M30\n", "N100 G0 X1.\nN110 M30\n", plain, true},
      {"numbers kept", "N10 G0 X1.\n", "N100 G0 X1.\n", Rules(true, false, false, 0), false},
      {"number written apart", "N0010G0\n", "N 20 G0\n", plain, true},
      {"numbers kept, same value", "N0010G0\n", "N10 G0\n", Rules(true, false, false, 0), true},
      {"only the first word", "N10 G0 N5\n", "N10 G0 N6\n", plain, false},
      {"after a block skip", "/N10 G0\n", "/N20 G0\n", plain, true},
      {"the block skip counts", "/N10 G0\n", "N10 G0\n", plain, false},
      // Blanks and line ends.
      {"blanks and tabs", "G01X1.0Y2.0\n", "G01 X1.0\t Y2.0 \n", plain, true},
      {"CR LF against LF", "G0\r\nG1\r\n", "G0\nG1\n", plain, true},
      {"CR alone", "G0\rG1\r", "G0\nG1", plain, true},
      {"empty lines", "G0\n\n\r\n  \nG1\n", "G0\nG1\n", plain, true},
      {"a line joined", "G0\nX1.\n", "G0 X1.\n", plain, false},
      // Numbers.
      {"trailing zeros", "X1.0\n", "X1.000\n", plain, true},
      {"leading point", "X.5\n", "X0.5\n", plain, true},
      {"leading zeros", "G01 M03\n", "G1 M3\n", plain, true},
      {"plus sign", "X+5.\n", "X5.\n", plain, true},
      {"minus zero", "X-0.0\n", "X0.\n", plain, true},
      {"negative", "X-1.5\n", "X1.5\n", plain, false},
      {"point or none", "X1\n", "X1.\n", plain, false},
      {"other value", "X1.0\n", "X1.01\n", plain, false},
      {"minus is an operator after a number", "#1=#2-1\n", "#1=#2+1\n", plain, false},
      {"sign after =", "R1=+2.5\n", "R1=2.50\n", plain, true},
      {"letter case counts", "x1.\n", "X1.\n", plain, false},
      // Tolerance.
      {"within the tolerance", "X1.0004 Y2.\n", "X1.0006 Y2.\n", Rules(false, false, false, 0.001),
       true},
      {"at the tolerance", "X1.000\n", "X1.001\n", Rules(false, false, false, 0.001), true},
      {"past the tolerance", "X1.000\n", "X1.002\n", Rules(false, false, false, 0.001), false},
      {"no tolerance", "X1.0004\n", "X1.0006\n", plain, false},
      {"tolerance keeps the point", "X1\n", "X1.\n", Rules(false, false, false, 0.5), false},
      // Comments.
      {"comment at the end", "G0 X1. (RAPID)\n", "G0 X1.\n", plain, true},
      {"comment line", "(BRAKETT T1)\nG0\n", "G0\n", plain, true},
      {"comment changed", "G0 (A)\n", "G0 (B)\n", plain, true},
      {"comments kept", "G0 (A)\n", "G0 (B)\n", Rules(false, true, false, 0), false},
      {"comments kept, blanks not", "G0 (A B)\n", "G0 (AB)\n", Rules(false, true, false, 0), true},
      {"semicolon comment", "G0 X1. ; rask\n", "G0 X1.\n", plain, true},
      {"unclosed comment", "G0 (REST\n", "G0\n", plain, true},
      {"parentheses in arithmetic", "X=(R1+2)\n", "X=(R1+3)\n", plain, false},
      {"function call", "X=SIN(30)\n", "X=SIN(45)\n", plain, false},
      // Leader, trailer and tape code.
      {"NUL leader and trailer", std::string("\0\0\0G0\nM30\n\0\0", 12), "G0\nM30\n", plain, true},
      {"% marks at the ends", "%\nO1\nM30\n%\n", "O1\nM30\n", plain, true},
      {"% between blocks", "G0\n%\nG1\n", "G0\nG1\n", plain, false},
      {"feed holes and handshake", "\x12G0\x7F\nM30\x14\n", "G0\nM30\n", plain, true},
      {"ISO tape", Encoded(kCodeIso, "%\nN10 G01 X1.0\nM30\n%\n"), "G1 X1.\nM30\n", plain, true},
      {"EIA tape", Encoded(kCodeEia, std::string("\0\0%\rN10 G01 X1.0\rM30\r", 21)),
       "G1 X1.\nM30\n", plain, true},
      {"tape code kept", Encoded(kCodeIso, "G1 X1.\n"), "G1 X1.\n", Rules(false, false, true, 0),
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    NcCompareOptions options;
    options.rules = c.rules;
    Compared r = Compare(dir, c.a, c.b, options);
    // The diff is streamed into the failure message, so a wrong verdict shows which blocks the
    // comparer thought differed.
    EXPECT_EQ(r.result.status, c.equal ? Status::kEqual : Status::kDifferent) << c.what << "\n"
                                                                              << r.diff;
    // A pair that is equal says so and writes nothing.
    if (c.equal) {
      // An equal pair must produce no output at all, not even the --- and +++ header lines.
      EXPECT_EQ(r.diff, "") << c.what;
    }
  }
}

// What the machine did to the program: renumbered it (no change), wrote
// X50. as X50.000 (no change), changed a feed, dropped a block and added
// one; the comment it lost does not count.
constexpr char kSent[] =
    "%\r\n"
    "O1234 (BRAKETT)\r\n"
    "N10 G90 G54\r\n"
    "N20 T1 M6\r\n"
    "N30 S2000 M3\r\n"
    "N40 G0 X0 Y0\r\n"
    "N50 Z5.\r\n"
    "N60 G1 Z-1. F200.\r\n"
    "N70 X50.\r\n"
    "N80 Y30.\r\n"
    "N90 X0\r\n"
    "N100 Y0\r\n"
    "N110 G0 Z50.\r\n"
    "N120 M5\r\n"
    "N130 M30\r\n"
    "%\r\n";
constexpr char kPunched[] =
    "%\n"
    "O1234\n"
    "N1 G90 G54\n"
    "N2 T1 M6\n"
    "N3 S2000 M3\n"
    "N4 G0 X0 Y0\n"
    "N5 Z5.\n"
    "N6 G1 Z-1. F150.\n"
    "N7 X50.000\n"
    "N8 Y30.\n"
    "N9 X0\n"
    "N10 G0 Z50.\n"
    "N11 M5\n"
    "N12 M9\n"
    "N13 M30\n"
    "%\n";

TEST(NcCompare, WritesTheBlocksThatDifferAsAUnifiedDiff) {
  TempDir dir;
  NcCompareOptions options;
  options.labelA = "sendt";
  options.labelB = "mottatt";
  Compared r = Compare(dir, kSent, kPunched, options);
  ASSERT_EQ(r.result.status, Status::kDifferent) << r.result.error;
  // Three changes: F200. became F150. (one block replaced), N100 Y0 was dropped, and M9 was added.
  // A replacement counts as one changed block, not as a removal plus an addition.
  EXPECT_EQ(r.result.changedBlocks, 3u);
  // Lines are those of each file; the equal blocks around show as the
  // sent program has them. The changes near each other share a hunk.
  EXPECT_EQ(r.diff,
            "--- sendt\n"
            "+++ mottatt\n"
            "@@ -5,11 +5,11 @@\n"
            " N30 S2000 M3\n"
            " N40 G0 X0 Y0\n"
            " N50 Z5.\n"
            "-N60 G1 Z-1. F200.\n"
            "+N6 G1 Z-1. F150.\n"
            " N70 X50.\n"
            " N80 Y30.\n"
            " N90 X0\n"
            "-N100 Y0\n"
            " N110 G0 Z50.\n"
            " N120 M5\n"
            "+N12 M9\n"
            " N130 M30\n");
  // The summary counts blocks, not lines: 3 here, with the plural form "blokker".
  EXPECT_EQ(NcCompareSummary(r.result), "3 blokker endret p\xE5 maskinen");

  // With less context they part.
  options.context = 1;
  r = Compare(dir, kSent, kPunched, options);
  EXPECT_EQ(r.diff,
            "--- sendt\n"
            "+++ mottatt\n"
            "@@ -7,3 +7,3 @@\n"
            " N50 Z5.\n"
            "-N60 G1 Z-1. F200.\n"
            "+N6 G1 Z-1. F150.\n"
            " N70 X50.\n"
            "@@ -11,5 +11,5 @@\n"
            " N90 X0\n"
            "-N100 Y0\n"
            " N110 G0 Z50.\n"
            " N120 M5\n"
            "+N12 M9\n"
            " N130 M30\n");
}

TEST(NcCompare, AChangeAtEitherEndAndIntoAnEmptyProgram) {
  TempDir dir;
  NcCompareOptions options;
  options.labelA = "a";
  options.labelB = "b";
  options.context = 1;
  // The first block changes (G0 to G9) and a block is added after the last one. Each change gets
  // its own hunk, each with one line of context. That makes two changed blocks.
  Compared r = Compare(dir, "G0\nG1\nG2\nG3\nG4\n", "G9\nG1\nG2\nG3\nG4\nG5\n", options);
  EXPECT_EQ(r.diff,
            "--- a\n+++ b\n"
            "@@ -1,2 +1,2 @@\n-G0\n+G9\n G1\n"
            "@@ -5,1 +5,2 @@\n G4\n+G5\n");
  EXPECT_EQ(r.result.changedBlocks, 2u);

  // A program holding only a comment has no blocks, so its side of the hunk header is 0,0 and
  // every block of b shows as added.
  r = Compare(dir, "(ONLY A COMMENT)\n", "G0\n", options);
  EXPECT_EQ(r.diff, "--- a\n+++ b\n@@ -0,0 +1,1 @@\n+G0\n");
  // One changed block uses the singular "blokk".
  EXPECT_EQ(NcCompareSummary(r.result), "1 blokk endret p\xE5 maskinen");
}

TEST(NcCompare, ToleranceSettlesNumbersEitherSideOfAStep) {
  // 1.0004 and 1.0006 fall in different steps of 0.001 but lie within it;
  // the feed really changed.
  TempDir dir;
  NcCompareOptions options;
  options.rules.tolerance = 0.001;
  options.labelA = "a";
  options.labelB = "b";
  // With no context, the hunk holds only the changed F block. X1.0004 against X1.0006 lies within
  // the 0.001 tolerance, and Y2. and M30 are unchanged. F100. against F90. differs by 10, far past
  // the tolerance, so only block 3 is reported.
  options.context = 0;
  Compared r =
      Compare(dir, "G1 X1.0004\nY2.\nF100.\nM30\n", "G1 X1.0006\nY2.\nF90.\nM30\n", options);
  EXPECT_EQ(r.result.status, Status::kDifferent);
  EXPECT_EQ(r.result.changedBlocks, 1u);
  EXPECT_EQ(r.diff, "--- a\n+++ b\n@@ -3,1 +3,1 @@\n-F100.\n+F90.\n");
}

TEST(NcCompare, ALineLongerThanABlockIsComparedInPieces) {
  TempDir dir;
  // A single line twice the block limit plus 100 characters is split into pieces. The appended '1'
  // lengthens only the tail piece, so the full-length pieces before it still match.
  const std::string line(kMaxNcLine * 2 + 100, 'G');
  EXPECT_EQ(Compare(dir, line + "\nM30\n", line + "\nM30\n").result.status, Status::kEqual);
  Compared r = Compare(dir, line + "\nM30\n", line + "1\nM30\n");
  EXPECT_EQ(r.result.status, Status::kDifferent);
  EXPECT_EQ(r.result.changedBlocks, 1u);  // only the last piece
}

TEST(NcCompare, SaysWhenProgramsAreTooDifferentOrCannotBeRead) {
  TempDir dir;
  NcCompareOptions options;
  // Three blocks removed and three added make six edits, which is over the limit of 4. The
  // comparer gives up with kTooDifferent and writes no diff.
  options.maxEdits = 4;
  Compared r = Compare(dir, "G0\nG1\nG2\n", "X0\nX1\nX2\n", options);
  EXPECT_EQ(r.result.status, Status::kTooDifferent);
  EXPECT_EQ(r.diff, "");
  EXPECT_EQ(NcCompareSummary(r.result),
            "Programmene er for ulike til \xE5 sammenlignes blokk for blokk (over 4 blokker "
            "fjernet og lagt til)");

  // mangler.nc is never written, so opening a fails. The result is kFailed with no diff, and the
  // summary names the file it could not open.
  r.result = CompareNcPrograms(dir / "mangler.nc", dir.Write("b.nc", "G0\n"), {},
                               [&r](std::string_view line) { r.diff += line; });
  EXPECT_EQ(r.result.status, Status::kFailed);
  EXPECT_EQ(r.diff, "");
  EXPECT_NE(NcCompareSummary(r.result).find("Kan ikke \xE5pne"), std::string::npos)
      << NcCompareSummary(r.result);
  EXPECT_NE(NcCompareSummary(r.result).find("mangler.nc"), std::string::npos);

  // The summary is built from the status alone, so a hand-made equal result is enough to check its
  // wording.
  NcCompareResult equal;
  equal.status = Status::kEqual;
  EXPECT_EQ(NcCompareSummary(equal), "Ingen endringer");
}

}  // namespace
}  // namespace tavo
