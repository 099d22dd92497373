/*
 * Table-driven checks of the low-level name helpers: keyword search with an optional number check,
 * name cleaning against a character set, text between start and stop codes, line windows over a
 * space-separated head, digit names, zero padding, parenthesised tags and names built from
 * hex-pair blocks. Each test walks a vector of cases, compares one call with the expected value
 * and streams the inputs into the failure message. Several helpers return "0000" when nothing
 * usable is found. FindBetween also runs under a scripted operator, so the boxes it raises in
 * debug mode can be counted and compared.
 */
#include "programs/name_primitives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scripted_operator.h"

namespace tavo {
namespace {

// Builds a CharSet with one bit per byte of chars; the cast through unsigned char keeps bytes
// above 0x7F, such as \xA3, from becoming negative indices.
CharSet Chars(std::string_view chars) {
  CharSet set;
  for (char c : chars)
    set.set(static_cast<unsigned char>(c));
  return set;
}

// Positions are 1-based with 0 for not found: in "% (O1234) M30 % " the keyword starts at index 10
// and is reported as 11. With check set, a match followed by a digit is rejected and the search
// moves on, so "M300 M30 " gives 6; a keyword that itself ends in a non-digit, such as "(D)(", is
// not checked.
TEST(NamePrimitivesTest, FindKeyword) {
  struct Case {
    std::string text, keyword;
    bool check;
    // 1-based index of the accepted match, or 0 when none is accepted.
    std::size_t position;
  };
  const std::vector<Case> cases = {
      {"% (O1234) M30 % ", "M30", true, 11},
      {"M30", "M30", true, 1},         // at the very end
      {"M300 ", "M30", true, 0},       // runs on into a longer number
      {"M300 ", "M30", false, 1},      // without the check it counts
      {"M300 M30 ", "M30", true, 6},   // the next occurrence counts
      {"M300 M301 ", "M30", true, 0},  //
      {"(D)(1) ", "(D)(", true, 1},    // no digit at the end: no check
      {"M30A ", "M30", true, 1},       // a letter may follow
      {"ABC", "", true, 0},            // an empty keyword never occurs
      {"", "M30", true, 0},            //
      {"\xA3"
       "33 \xA3"
       "3 ",
       "\xA3"
       "3",
       true, 5},  // the erase mark in the keyword
      {"\xA3"
       "33 ",
       "\xA3"
       "3",
       true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindKeyword(c.text, c.keyword, c.check), c.position) << c.text << " / " << c.keyword;
  }
}

// Outside numeric mode the cases keep letters, digits and _:\.-/ and stop at the first other
// character, so "A#B)" ends at "#" unless "#" is in extra. In numeric mode digits and "-" are
// kept, "+", "," and "." are passed over and a letter ends the name: "12.5-A)" gives "125-". A
// character in extra is kept even when it would otherwise be passed over, as "." in "1.5".
TEST(NamePrimitivesTest, CleanName) {
  struct Case {
    std::string name;
    bool numeric;
    std::string extra, expected;
  };
  const std::vector<Case> cases = {
      {"O1234) M30", false, "", "O1234"},
      {"a_b:c\\d.e-f/g h", false, "", "a_b:c\\d.e-f/g"},
      {"A#B)", false, "", "A"},
      {"A#B)", false, "#", "A#B"},
      {"\xA3"
       "AB",
       false, "", ""},
      {"12.5-A)", true, "/", "125-"},  // "." passed over, "A" ends the name
      {"+1,2.3", true, "", "123"},
      {"12/3A", true, "/", "12/3"},
      {"12/3A", true, "", "12"},
      {"1.5", true, ".", "1.5"},  // an extra character is kept
      {"O12", true, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanName(c.name, c.numeric, Chars(c.extra)), c.expected) << c.name;
  }
}

// Each case finds the keyword, then a start code, and takes what follows up to the stop code,
// cleaned and cut to maxLength. The result is "0000" when the keyword, start code or a name is
// missing, or when the limit is 0 or negative. Without a stop code the text is cut at the limit:
// 26 letters with limit 20 give the first 20. An empty "()" is skipped and the next start code
// tried, unless once is set.
TEST(NamePrimitivesTest, FindBetween) {
  struct Case {
    const char* what;
    std::string text, keyword, start, stop;
    int maxLength;
    bool numeric, once;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "% (O1234) M30 % ", "M30", "(", ")", 20, false, false, "O1234"},
      {"keyword after the name", "(O1) M30 ", "M30", "(", ")", 20, false, false, "O1"},
      {"keyword before the name", "M30 (O1) ", "M30", "(", ")", 20, false, false, "O1"},
      {"no keyword", "(O1) ", "M30", "(", ")", 20, false, false, "0000"},
      {"empty keyword", "(O1) ", "", "(", ")", 20, false, false, "0000"},
      {"empty start", "(O1) M30 ", "M30", "", ")", 20, false, false, "0000"},
      {"no start", "O1 M30 ", "M30", "(", ")", 20, false, false, "0000"},
      {"empty comment skipped", "() (O2) M30 ", "M30", "(", ")", 20, false, false, "O2"},
      {"once stops at the first", "() (O2) M30 ", "M30", "(", ")", 20, false, true, "0000"},
      {"no stop code", "(ABCDEFGHIJKLMNOPQRSTUVWXYZ M30", "M30", "(", ")", 20, false, false,
       "ABCDEFGHIJKLMNOPQRST"},
      {"stop after the limit", "(O123456789012345678901234) M30 ", "M30", "(", ")", 20, false,
       false, "O1234567890123456789"},
      {"stop right after the limit", "(ABCDE) M30 ", "M30", "(", ")", 5, false, false, "ABCDE"},
      {"empty stop", "(AB) M30 ", "M30", "(", "", 3, false, false, "AB"},
      {"limit 0", "(AB) M30 ", "M30", "(", ")", 0, false, false, "0000"},
      {"negative limit", "(AB) M30 ", "M30", "(", ")", -5, false, false, "0000"},
      {"numeric", "(12.5-A) M30 ", "M30", "(", ")", 20, true, false, "125-"},
      {"stop code of several characters", "%_N_TEST_MPF ", "%_N_", "%_N_", "_MPF ", 20, false,
       false, "TEST"},
      // A start code that begins with the erase mark is still tried in turn.
      {"start with erase mark", "\xA3X) \xA3XAB ", "\xA3X", "\xA3X", ")", 20, false, false, "AB"},
      // The erase mark itself as start code is tried only once.
      {"erase mark as start",
       "\xA3 \xA3"
       "AB ",
       "AB", "\xA3", "", 20, false, false, "0000"},
  };
  for (const Case& c : cases) {
    SearchOptions options;
    options.maxLength = c.maxLength;
    options.extra = Chars("/");
    options.numeric = c.numeric;
    options.once = c.once;
    EXPECT_EQ(FindBetween(c.text, c.keyword, c.start, c.stop, options), c.expected) << c.what;
  }
}

// Debug mode raises one box before the search, listing keyword, start, stop and text, and one
// after a name is found that also lists the name; the lines are joined with CR LF and compared
// byte for byte.
TEST(NamePrimitivesTest, FindBetweenShowsTheSearchInDebugMode) {
  auto op = std::make_shared<test::ScriptedOperator>();
  // Installs the scripted operator for this scope, so boxes raised during the calls below are
  // recorded in op.
  test::ScopedOperator scoped(op);
  SearchOptions options;
  options.debug = true;
  EXPECT_EQ(FindBetween("(O1) M30 ", "M30", "(", ")", options), "O1");
  const std::vector<test::Box> boxes = op->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "S\xF8ker etter filnavn");
  EXPECT_EQ(boxes[0].text, "S\xF8ker: [M30]\r\nStart:  [(]\r\nSlutt:  [)]\r\nString: [(O1) M30 ]");
  EXPECT_EQ(boxes[1].caption, "Filnavn funnet");
  EXPECT_EQ(boxes[1].text,
            "Kommando: [M30]\r\nStart:  [(]\r\nSlutt:  [)]\r\nString: [(O1) M30 ]\r\n"
            "FilNavn: [O1]");

  // With debug off the same search raises no box, so the count stays at 2.
  options.debug = false;
  FindBetween("(O1) M30 ", "M30", "(", ")", options);
  EXPECT_EQ(op->boxes().size(), 2u);
}

// Lines are the pieces between single spaces; the window returns lines first to last with their
// trailing space and keeps the separating space before line first when it is above 1, so "A B C D
// E F " with 2..4 gives " B C D ". An empty window or a missing first line gives an empty string.
TEST(NamePrimitivesTest, LineWindow) {
  struct Case {
    std::string text;
    int first, last;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"% (O1) M30 % ", 1, 4, "% (O1) M30 % "},
      {"A B C D E F ", 1, 4, "A B C D "},
      {"A B C D E F ", 2, 4, " B C D "},
      {"A B C D E F ", 0, 1, "A "},  // first below 1 counts as 1
      {"A B C D E F ", 4, 4, " D "},
      {"A B C D E F ", 5, 4, ""},  // last before first
      {"A B C D E F ", 1, 0, ""},
      {"A B", 1, 4, "A B"},   // fewer lines: to the end
      {"A B", 3, 4, ""},      // line first is not there
      {" A B C", 1, 1, " "},  // a leading space ends an empty first line
      {" A B C", 2, 2, " A "},
      {"A  B C ", 1, 2, "A  B "},  // a space after a space separates nothing
      {"", 1, 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineWindow(c.text, c.first, c.last), c.expected)
        << "[" << c.text << "] " << c.first << ".." << c.last;
  }
}

// The name is the digit run at the first digit of the text, accepted only when that digit follows
// a name character; the cases accept O, N, $, %, :, F and M and reject X and a leading digit. The
// run stops before the last character of the text, so "O12" gives "1" and "O1" gives "0000".
TEST(NamePrimitivesTest, DigitName) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases =
      {
          {"O123 ", "123"},       {"% O123 G1 ", "123"}, {"N12A", "12"}, {"$7 ", "7"},
          {"%7 ", "7"},           {":7 ", "7"},          {"F7 ", "7"},   {"M7 ", "7"},
          {"X12 ", "0000"},        // not after a name letter
          {"(X1) O123 ", "0000"},  // only the first digit counts
          {"123 ", "0000"},        // begins with a digit
          {"O1", "0000"},          // the only digit is the last character
          {"O12", "1"},            // the run never takes the last character
          {"ABC", "0000"},        {"", "0000"},
      };
  for (const Case& c : cases)
    EXPECT_EQ(DigitName(c.text), c.expected) << c.text;
}

// PadNumber puts zeros in front of the whole name up to length, so "O12" at 4 becomes "0O12".
// PadFirstDigitRun pads only the first digit run in place, so "P12A" at 5 becomes "P00012A" and a
// name without digits stays. Names already long enough stay, and a negative length pads nothing.
TEST(NamePrimitivesTest, Padding) {
  struct Case {
    std::string name;
    int length;
    std::string number, firstRun;
  };
  const std::vector<Case> cases = {
      {"12", 4, "0012", "0012"},
      {"O12", 4, "0O12", "O0012"},
      {"P12A", 5, "0P12A", "P00012A"},
      {"P12A3", 4, "P12A3", "P0012A3"},  // only the first run
      {"12345", 4, "12345", "12345"},    // longer names stay
      {"ABC", 4, "0ABC", "ABC"},
      {"", 2, "00", ""},
      {"1", -1, "1", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadNumber(c.name, c.length), c.number) << c.name;
    EXPECT_EQ(PadFirstDigitRun(c.name, c.length), c.firstRun) << c.name;
  }
  // A huge length is capped at kMaxNameLength for the padded part: the whole result for PadNumber,
  // but only the digit run for PadFirstDigitRun, which keeps its leading "O" on top, hence the +1.
  EXPECT_EQ(PadNumber("1", 1 << 30).size(), static_cast<std::size_t>(kMaxNameLength));
  EXPECT_EQ(PadFirstDigitRun("O1", 1 << 30).size(), static_cast<std::size_t>(kMaxNameLength) + 1);
}

// The tag is accepted at the start of the text or after "% ", not behind another parenthesised
// group; an empty tag is never accepted.
TEST(NamePrimitivesTest, ParenTag) {
  struct Case {
    std::string text, tag;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"(L)(O1) ", "(L)(", true},     {"% (L)(O1) ", "(L)(", true},
      {"(X)(L)(O1) ", "(L)(", false},  // part of another tag
      {"(S)(O1) ", "(L)(", false},    {"(L)(O1) ", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParenTag(c.text, c.tag), c.expected) << c.text;
}

// A name is read from a block "N5545P" followed by hex pairs, one character per pair; blocks N5546
// and N5547 continue it only when they come soon after the block before. A space pair, a zero
// pair, an invalid pair or the end of the text ends the name, which is then cleaned, filtered when
// numeric and cut to maxLength, with "0000" when nothing is left.
TEST(NamePrimitivesTest, FaptName) {
  struct Case {
    const char* what;
    std::string text;
    bool numeric;
    int maxLength;
    std::string expected;
  };
  // Fifty characters between two blocks keep the second block from joining the name.
  const std::string far(50, 'G');
  const std::vector<Case> cases = {
      {"one block", "% N5545P4F313233 ", false, 20, "O123"},
      {"two blocks", "N5545P41424344 N5546P45460000 ", false, 20, "ABCDEF"},
      {"three blocks", "N5545P41424344 N5546P45464748 N5547P49000000 ", false, 20, "ABCDEFGHI"},
      {"space ends", "N5545P41422043 ", false, 20, "AB"},
      {"invalid pair ends", "N5545P41ZZ4344 ", false, 20, "A"},
      {"text ends", "N5545P4142", false, 20, "AB"},
      {"no block", "% P41424344 ", false, 20, "0000"},
      {"next N is no block", "N5545P41424344 N6000P45464748 ", false, 20, "ABCD"},
      {"block too far", "N5545P41424344 " + far + "N5546P45464748 ", false, 20, "ABCD"},
      {"cut to the limit", "N5545P41424344 ", false, 3, "ABC"},
      {"cleaned", "N5545P41234243 ", false, 20, "A"},
      {"numeric", "N5545P3132412E ", true, 20, "12"},
      {"lower case", "N5545P61626364 ", false, 20, "abcd"},
      {"nothing left", "N5545P23242526 ", false, 20, "0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FaptName(c.text, c.numeric, CharSet(), c.maxLength), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tavo
