/*
 * Runs RecogniseProgramName through the numbered rules and the fetch, store, directory and print
 * modes. Each Case starts from default NameSettings, applies its optional Tweak, turns the
 * settings into mode inputs with InputsFor and checks the name, found, primary and extend results,
 * and that useFieldName stays false; a separate test covers nameFromField. "0000" is the expected
 * name whenever nothing was recognised. The last tests map configuration values to rule numbers
 * and confirm that a rule number out of range runs the standard rule.
 */
#include "programs/name_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "programs/name_settings.h"

namespace tavo {
namespace {

using Tweak = std::function<void(NameSettings&)>;

constexpr NameMode kFetch = NameMode::kFetch;
constexpr NameMode kStore = NameMode::kStore;
constexpr NameMode kDir = NameMode::kDirectory;
constexpr NameMode kPrint = NameMode::kPrint;

// One recognition: a rule in a mode on a head (as the head buffer holds it:
// upper-cased, lines separated by single spaces), with the default settings
// changed by setup; primaryIn is the caller's primary flag.
struct Case {
  const char* what;
  int rule;
  NameMode mode;
  std::string head;
  std::string name;
  // Expected found flag; it is checked apart from the name, so "0000" with true and a real name
  // with false both occur.
  bool found;
  // Defaults to true, so only cases expecting a secondary result spell it out.
  bool primary = true;
  bool extend = false;
  // Optional change to the default settings; nullptr leaves them as constructed.
  Tweak setup = nullptr;
  // Standard leaves this flag as passed; the DOBBEL cases show it unchanged after a primary match,
  // set false by a secondary match and set true when nothing is found.
  bool primaryIn = true;
};

// Settings are tweaked before InputsFor, so derived inputs such as the capped maxLength see the
// change.
NameResult Run(const Case& c) {
  NameSettings settings;
  if (c.setup) c.setup(settings);
  return RecogniseProgramName(c.rule, c.mode, c.head, InputsFor(settings, c.mode), c.primaryIn);
}

// SCOPED_TRACE tags every failed expectation in one iteration with the case label and head.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const NameResult r = Run(c);
    SCOPED_TRACE(std::string(c.what) + " [" + c.head + "]");
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.primary, c.primary);
    EXPECT_EQ(r.extend, c.extend);
    // No case here turns on nameFromField, so no result may ask for the field name.
    EXPECT_FALSE(r.useFieldName);
  }
}

// With maxLength 4, number rules pad to four digits, e.g. "12" to "0012".
const Tweak kMaxLength4 = [](NameSettings& s) { s.maxLength = 4; };
// Gives the secondary fetch codes angle brackets, so they differ from the default "(" and ")" that
// the secondary codes otherwise copy.
const Tweak kSecondaryAngle = [](NameSettings& s) {
  s.startFetch2 = "<";
  s.stopFetch2 = ">";
};
// Makes M2 the secondary keyword, so a head ending in M2 rather than M30 is a secondary request.
const Tweak kHent2M2 = [](NameSettings& s) { s.fetch2 = "M2"; };

TEST(NameRulesTest, Standard) {
  Check({
      {"name in parentheses", 0, kFetch, "% (O1234) M30 % ", "O1234", true},
      {"empty comment skipped", 0, kFetch, "% () (O1234) M30 % ", "O1234", true},
      {"M300 is not M30", 0, kFetch, "% (O1234) M300 % ", "0000", false},
      {"M300 without the check", 0, kFetch, "% (O1234) M300 % ", "O1234", true, true, false,
       [](NameSettings& s) { s.numberCheck = false; }},
      {"keyword before the name", 0, kFetch, "% M30 (O1234) % ", "O1234", true},
      {"keyword without a name", 0, kFetch, "% M30 % ", "0000", true},
      {"keyword in line 5", 0, kFetch, "% (O1) A B M30 % ", "0000", false},
      {"more lines searched", 0, kFetch, "% (O1) A B M30 % ", "O1", true, true, false,
       [](NameSettings& s) { s.maxLines = 5; }},
      {"no stop within the limit", 0, kFetch, "(O123456789012345678901234) M30 ",
       "O1234567890123456789", true},
      {"numeric comment", 0, kStore, "% (12.5-A) ", "125-", true, true, false,
       [](NameSettings& s) { s.numeric = true; }},
      {"store name", 0, kStore, "% (PROG1) G0X0 ", "PROG1", true},
      {"store from StartLinje", 0, kStore, "(FIRST) (SECOND) ", "SECOND", true, true, false,
       [](NameSettings& s) { s.startLine = 2; }},
      {"directory: first start only", 0, kDir, "(D)() (D)(SUB) ", "0000", true},
      {"directory", 0, kDir, "(D)(SUB) ", "SUB", true},
      {"directory character kept", 0, kFetch, "(SUB/P1) M30 ", "SUB/P1", true},
      {"primary left as it is", 0, kFetch, "(O1) M30 ", "O1", true, false, false, nullptr, false},
  });
}

// digitLength pads the first digit run in fetch and store modes, "P12A" with 5 becoming "P00012A",
// but leaves directory names and the "0000" sentinel as they are.
TEST(NameRulesTest, DigitLengthPadsTheFirstDigitRun) {
  const Tweak pad4 = [](NameSettings& s) { s.digitLength = 4; };
  const Tweak pad5 = [](NameSettings& s) { s.digitLength = 5; };
  Check({
      {"O12", 0, kFetch, "% (O12) M30 % ", "O0012", true, true, false, pad4},
      {"P12A", 0, kFetch, "(P12A) M30 ", "P00012A", true, true, false, pad5},
      {"only the first run", 0, kFetch, "(P12A3) M30 ", "P00012A3", true, true, false, pad5},
      {"P12A in rule 12", 12, kStore, "(S)(P12A) ", "P00012A", true, true, false, pad5},
      {"not in directory mode", 0, kDir, "(D)(O12) ", "O12", true, true, false, pad4},
      {"not the sentinel", 0, kFetch, "M30 ", "0000", true, true, false, pad5},
  });
}

// With nameFromField on, store mode in each rule from 0 to kNameRuleCount - 1 reports found,
// useFieldName and "0000", while fetch mode ignores the flag and reads the head.
TEST(NameRulesTest, NameFromFieldInStoreMode) {
  NameSettings settings;
  settings.nameFromField = true;
  for (int rule = 0; rule < kNameRuleCount; ++rule) {
    const NameResult r = RecogniseProgramName(rule, kStore, "(O1) ", InputsFor(settings, kStore));
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.useFieldName);
    EXPECT_EQ(r.name, "0000");
  }
  const NameResult fetch =
      RecogniseProgramName(0, kFetch, "(O1) M30 ", InputsFor(settings, kFetch));
  EXPECT_FALSE(fetch.useFieldName);
  EXPECT_EQ(fetch.name, "O1");
}

// Rule 1 reads parentheses once outside store mode and repeatedly in store mode. A "$" name counts
// in a request only without a leading "%" and in a store text only with one; its extension is
// replaced by ext, ".NC" by default, so ".MIN" stays only when ext is ".MIN".
TEST(NameRulesTest, Okuma) {
  const Tweak minExt = [](NameSettings& s) { s.ext = ".MIN"; };
  Check({
      {"parentheses", 1, kFetch, "(O1) M30 ", "O1", true},
      {"once outside store mode", 1, kFetch, "() (O1) M30 ", "0000", true},
      {"repeated in store mode", 1, kStore, "() (O1) ", "O1", true},
      {"dollar name in a request", 1, kFetch, "$PROG1.MIN M30 ", "PROG1.NC", true},
      {"request with %", 1, kFetch, "% $PROG1.MIN M30 ", "0000", true},
      {"dollar name in a store text", 1, kStore, "% $PROG2.MIN ", "PROG2.NC", false},
      {"store text without %", 1, kStore, "$PROG2.MIN ", "0000", false},
      {"extension .MIN kept", 1, kStore, "% $PROG2.MIN ", "PROG2.MIN", false, true, false, minExt},
  });
}

// Rules 2, 5 and 9 try the primary start and stop codes first, then the secondary ones, and report
// primary false for a secondary match; NUMMER2 still pads, "7" becoming "0007". A head ending in
// the secondary keyword gives a secondary result even from primary parentheses.
TEST(NameRulesTest, TwoCodeSets) {
  Check({
      {"DOBBEL primary", 2, kFetch, "(O1) <O2> M30 ", "O1", true, true, false, kSecondaryAngle},
      {"DOBBEL secondary", 2, kFetch, "<O2> M30 ", "O2", true, false, false, kSecondaryAngle},
      {"DOBBEL none sets primary", 2, kFetch, "M30 ", "0000", true, true, false, kSecondaryAngle,
       false},
      {"DOBBEL primary not set", 2, kFetch, "(O1) M30 ", "O1", true, false, false, kSecondaryAngle,
       false},
      {"DOBBEL secondary keyword", 2, kFetch, "(O3) M2 ", "O3", false, false, false, kHent2M2},
      {"NUMMER2 secondary", 5, kFetch, "<7> M30 ", "0007", true, false, false,
       [](NameSettings& s) {
         s.maxLength = 4;
         s.startFetch2 = "<";
         s.stopFetch2 = ">";
       }},
      {"UNIVERSAL2 secondary", 9, kFetch, "<P7> M30 ", "P7", true, false, false,
       [](NameSettings& s) {
         s.startFetch = "(#)";
         s.startFetch2 = "<#>";
       }},
  });
}

// ENKELT (3) reads only the first parenthesis and rejects a request whose head runs long, a limit
// store texts do not have. NUMMER (4) pads a pure number to maxLength outside directory mode and
// rejects names with letters.
TEST(NameRulesTest, SingleAndNumber) {
  const std::string longTail(40, 'X');
  Check({
      {"ENKELT", 3, kFetch, "(O1) M30 ", "O1", true},
      {"ENKELT long request", 3, kFetch, "(O1) M30 " + longTail, "0000", true},
      {"ENKELT long store text", 3, kStore, "(O1) " + longTail, "O1", true},
      {"ENKELT once", 3, kFetch, "() (O1) M30 ", "0000", true},
      {"NUMMER padded", 4, kFetch, "(12) M30 ", "0012", true, true, false, kMaxLength4},
      {"NUMMER not padded in directory mode", 4, kDir, "(D)(12) ", "12", true, true, false,
       kMaxLength4},
      {"NUMMER letters", 4, kFetch, "(O12) M30 ", "0000", true, true, false, kMaxLength4},
  });
}

TEST(NameRulesTest, Fanuc) {
  Check({
      {"IJK request", 6, kFetch, "% M30 J12K34 % ", "1234", true},
      {"IJK with I", 6, kFetch, "% M30 I5J12K34 % ", "5\\1234", true},
      {"IJK with F", 6, kFetch, "M30 J1K2F3 ", "123", true},
      {"IJK store after colon", 6, kStore, "% :1234 G0 ", "1234", false},
      {"IJK store after O", 6, kStore, "% O0012 ", "0012", false},
      {"IJK store from DC2", 6, kStore, "(9) \x12% O55 ", "55", false},
      {"IJK O becomes colon", 6, kFetch, "% :1 J5 ", "5", true, true, false,
       [](NameSettings& s) { s.fetch = "O"; }},
      {"JK", 7, kFetch, "M30 J12K34 ", "1234", true},
      {"JK only J", 7, kFetch, "M30 J12 ", "12", true},
      {"JK only K", 7, kFetch, "M30 K7 ", "7", true},
      {"JK neither", 7, kFetch, "M30 G1 ", "0000", true},
      {"JK K on the next line", 7, kFetch, "M30 J1 K2 ", "1", true},
      {"JK store", 7, kStore, "% :0042 ", "0042", false},
      {"JK colon becomes O", 7, kFetch, "% O1 J5 ", "5", true, true, false,
       [](NameSettings& s) { s.fetch = ":"; }},
  });
}

// The pattern marks the name with "#" and a directory with "\", each in its own brackets, so
// "(\)(#)" on "(SUB)(O1)" gives "SUB\O1"; a missing name part or an empty pattern finds nothing.
TEST(NameRulesTest, Universal) {
  const Tweak pattern = [](NameSettings& s) { s.startFetch = "(\\)(#)"; };
  Check({
      {"directory and name", 8, kFetch, "(SUB)(O1) M30 ", "SUB\\O1", true, true, false, pattern},
      {"no name part", 8, kFetch, "(SUB) M30 ", "0000", true, true, false, pattern},
      {"keyword before #", 8, kStore, "(P5) ", "P5", false, true, false,
       [](NameSettings& s) { s.startStore = "(#)"; }},
      {"empty pattern", 8, kFetch, "(O1) M30 ", "0000", true, true, false,
       [](NameSettings& s) { s.startFetch = ""; }},
  });
}

// SIEMENS3 (10) stores the digits after "%", keeping the "L" of an "SPL" name and at most four
// characters, and prefixes "L" to a secondary request. SIEMENS8 (11) keeps seven characters and
// prefixes "MPF" or "SPF" to requests. SIEMENS_N (26) reads "%_N_" names up to "_MPF" or "_SPF",
// the latter giving primary false, also takes "O" numbers and tags, and is never cleaned as
// numeric.
TEST(NameRulesTest, Siemens) {
  Check({
      {"3 store subprogram", 10, kStore, "%SPL123 ", "L123", false},
      {"3 store main program", 10, kStore, "%456 ", "456", false},
      {"3 store at most 4", 10, kStore, "%123456 ", "1234", false},
      {"3 request", 10, kFetch, "(77) M30 ", "77", true},
      {"3 secondary keyword", 10, kFetch, "(5) M2 ", "L5", false, true, false, kHent2M2},
      {"8 store", 11, kStore, "%TEST1 ", "TEST1", false},
      {"8 store at most 7", 11, kStore, "%ABCDEFGHI ", "ABCDEFG", false},
      {"8 main program", 11, kFetch, "(12) M30 ", "MPF12", true},
      {"8 subprogram", 11, kFetch, "(3) M2 ", "SPF3", false, true, false, kHent2M2},
      {"_N store main", 26, kStore, "%_N_TEST_MPF ;$PATH=/_N_WKS_DIR ", "TEST", false},
      {"_N store sub", 26, kStore, "%_N_SUB1_SPF ", "SUB1", false, false},
      {"_N store O number", 26, kStore, "% O1234 ", "1234", false},
      {"_N tags", 26, kStore, "(S)(DIR)(P1) ", "DIR\\P1", true},
      {"_N tags extend", 26, kStore, "(E)(P1) ", "P1", true, true, true},
      {"_N request", 26, kFetch, "(PROG_A) M30 ", "PROG_A", true},
      {"_N request tag", 26, kFetch, "(L)(P1) ", "P1", true},
      {"_N never numeric", 26, kFetch, "(P1.5) M30 ", "P1.5", true, true, false,
       [](NameSettings& s) { s.numeric = true; }},
  });
}

// Rule 12 picks the mode from a one-letter tag: L fetch, F secondary fetch, S store, E store with
// extend, D directory, P print. A middle group is a directory joined with a backslash, and
// directory mode ends its name with one. A tag of another mode, or behind another tag, gives
// nothing, and extend is dropped when no name is left. OKUMAX (13) accepts the tags without
// secondary or extend, has no store fallback, and reads "$DIR" and "$" names.
TEST(NameRulesTest, BracketTags) {
  Check({
      {"fetch", 12, kFetch, "(L)(O1234) ", "O1234", true},
      {"fetch from a directory", 12, kFetch, "(L)(SUB)(O1234) ", "SUB\\O1234", true},
      {"fetch secondary", 12, kFetch, "(F)(O1234) ", "O1234", true, false},
      {"store with directory", 12, kStore, "(S)(DIR)(P1) ", "DIR\\P1", true},
      {"extend", 12, kStore, "(E)(P1) ", "P1", true, true, true},
      {"extend without a name", 12, kStore, "(E)() ", "0000", true, true, false},
      {"extend of a name padded to no name", 12, kStore, "(E)(0) ", "0000", true, true, false,
       [](NameSettings& s) { s.digitLength = 4; }},
      {"store fallback", 12, kStore, "% O123 G1 ", "123", false},
      {"directory", 12, kDir, "(D)(SUB) ", "SUB\\", true},
      {"print", 12, kPrint, "(P)(O5) ", "O5", true},
      {"tag after a tag", 12, kFetch, "(X)(L)(O1) ", "0000", false},
      {"tag of another mode", 12, kFetch, "(S)(O1) ", "0000", false},
      {"numeric", 12, kFetch, "(L)(12.5) ", "125", true, true, false,
       [](NameSettings& s) { s.numeric = true; }},
      {"OKUMAX fetch", 13, kFetch, "(L)(O1) ", "O1", true},
      {"OKUMAX secondary dropped", 13, kFetch, "(F)(O1) ", "O1", true, true},
      {"OKUMAX extend dropped", 13, kStore, "(E)(O1) ", "O1", true, true, false},
      {"OKUMAX no fallback", 13, kStore, "O123 G1 ", "0000", false},
      {"OKUMAX directory", 13, kDir, "$DIRSUB ", "SUB", true},
      {"OKUMAX directory with %", 13, kDir, "% $DIRSUB ", "0000", false},
      {"OKUMAX dollar", 13, kFetch, "$P1.MIN ", "P1.NC", false},
      {"OKUMAX store dollar", 13, kStore, "% $P1.MIN ", "P1.NC", false},
  });
}

// Rule 14 reads "E<number>=" words: E97 or E100 marks a request, E97=2 a directory request, E98
// carries the name and E99 a directory; store mode also takes digits after "%", "PM" or "N".
TEST(NameRulesTest, Philips) {
  Check({
      {"request", 14, kFetch, "E97=1 E98=123 ", "123", false},
      {"E100 with directory and E96", 14, kFetch, "E100=1 E99=7 E98=12 E96=3 ", "7\\123", false},
      {"no request code", 14, kFetch, "E98=12 ", "0000", false},
      {"directory request", 14, kDir, "E97=2 E98=4 ", "4", false},
      {"store", 14, kStore, "E9 E98=55 ", "55", false},
      {"store after %", 14, kStore, "%77 ", "77", false},
      {"store after PM", 14, kStore, "PM12 ", "12", false},
      {"store after N", 14, kStore, "N34 ", "34", false},
  });
}

// Rule 15 takes requests of digits only after ESC "&H", a secondary "(F)(" tag only as the first
// parenthesis, store numbers after DC2 or "O", print numbers after "#<>#" and directories after
// ESC "&D".
TEST(NameRulesTest, FanucCassette) {
  Check({
      {"request", 15, kFetch, "\x1B&H123 ", "123", true},
      {"request code with E", 15, kFetch, "\x1B&HE123 ", "0000", false},
      {"secondary request", 15, kFetch, "(F)(77) ", "77", true, false},
      {"not the first parenthesis", 15, kFetch, "(A) (F)(77) ", "0000", false},
      {"store from DC2", 15, kStore, ":99 \x12:0012 ", "0012", true},
      {"store after O", 15, kStore, "O55 ", "55", true},
      {"print", 15, kPrint, "#<>#12 ", "12", true},
      {"directory", 15, kDir, "\x1B&D5 ", "5", true},
  });
}

TEST(NameRulesTest, Coordinates) {
  Check({
      {"XYZ", 16, kFetch, "M30 X1Y2 ", "12", true},
      {"XYZ with Z and K", 16, kFetch, "M30 Z3K4X1Y2 ", "34\\12", true},
      {"XYZ with I and J", 16, kFetch, "M30 X1I5Y2J6 ", "1526", true},
      {"XYZ only Y", 16, kFetch, "M30 Y2 ", "2", true},
      {"XYZ no keyword", 16, kFetch, "X1Y2 ", "0000", false},
      {"XYZ Z on an earlier line", 16, kFetch, "M30 Z9 X1Y2 ", "9\\12", true},
      {"XYZ store fallback", 16, kStore, "(42) ", "42", true},
      {"SIEMENSXYZ request", 17, kFetch, "G7 % X1Y2 ", "12", true},
      {"SIEMENSXYZ last word only", 17, kFetch, "G7 % Z9 X1Y2 ", "12", true},
      {"SIEMENSXYZ G70", 17, kFetch, "G70 % X1Y2 ", "0000", false},
      {"SIEMENSXYZ code checked always", 17, kFetch, "G70 % X1Y2 ", "0000", false, true, false,
       [](NameSettings& s) { s.numberCheck = false; }},
      {"SIEMENSXYZ store PF", 17, kStore, "% PF12 ", "12", true},
      {"SIEMENSXYZ store L", 17, kStore, "%SP L34 ", "34", true},
      {"SIEMENSXYZ store with @", 17, kStore, "% @ X5Y6 ", "56", true},
      {"SIEMENSXYZ store without code", 17, kStore, "(1) ", "0000", false},
  });
}

// MAZATROLLANGT (18) takes the text after a colon inside the comment or else the whole comment,
// and in store mode needs the colon form or an "O" number. MAZATROLKORT (19) pads pure numbers,
// keeps directory names and lets a name run past maxLength: with 4, "ABCDEFGHIJK" gives nine
// characters.
TEST(NameRulesTest, Mazatrol) {
  Check({
      {"long after colon", 18, kFetch, "(PROG:ABC) M30 ", "ABC", true},
      {"long in parentheses", 18, kFetch, "(ABC) M30 ", "ABC", true},
      {"long store after colon", 18, kStore, "O (PROG:MG3-12) ", "MG3-12", true},
      {"long store MG3 name", 18, kStore, "O123 (MG3-12) ", "123", true},
      {"long store nothing", 18, kStore, "(ABC) ", "0000", true},
      {"short store", 19, kStore, "O123 ", "123", false, true, false, kMaxLength4},
      {"short padded", 19, kFetch, "(12) M30 ", "0012", true, true, false, kMaxLength4},
      {"short with directory", 19, kFetch, "(SUB/12) M30 ", "SUB/12", true, true, false,
       kMaxLength4},
      {"short twice the length", 19, kFetch, "(ABCDEFGHIJK) M30 ", "ABCDEFGHI", true, true, false,
       kMaxLength4},
      {"short numeric", 19, kFetch, "(123456) M30 ", "1234", true, true, false,
       [](NameSettings& s) {
         s.maxLength = 4;
         s.numeric = true;
       }},
  });
}

// KOMMENTARER (20) stores the first non-empty comment, falls back to a digit name and reads a
// request comment only once. FAPTKOMMENTARER (21) also reads hex-pair blocks, searched within
// maxLines2 lines so they are found even with maxLines 1, and reports primary false for such a
// name.
TEST(NameRulesTest, Comments) {
  const Tweak fapt = [](NameSettings& s) {
    s.maxLines = 1;
    s.maxLines2 = 4;
  };
  Check({
      {"first non-empty comment", 20, kStore, "% () (MYPROG) ", "MYPROG", true},
      {"request", 20, kFetch, "(O1) M30 ", "O1", true},
      {"request once", 20, kFetch, "() (O1) M30 ", "0000", true},
      {"store digit fallback", 20, kStore, "% O55 ", "55", false},
      {"FAPT comment", 21, kStore, "(NAME1) ", "NAME1", true},
      {"FAPT name", 21, kStore, "% N5545P4F313233 N5546P34000000 ", "O1234", false, false},
      {"FAPT name in the second head", 21, kStore, "% N5545P41424344 ", "ABCD", false, false, false,
       fapt},
      {"FAPT digit fallback", 21, kStore, "% O77 ", "77", false, true, false, nullptr, false},
      {"FAPT request", 21, kFetch, "(O1) M30 ", "O1", true},
  });
}

// Rule 22 stores NAME="..." with PATH="..." in front as a directory unless it is PATHALL; a
// request needs NAME="<keyword>" and then takes a "(MSG," comment or the next comment after it.
TEST(NameRulesTest, Cincinnati) {
  Check({
      {"store with path", 22, kStore, "NAME=\"PART1\" PATH=\"SUB\" ", "SUB\\PART1", true},
      {"store PATHALL", 22, kStore, "NAME=\"PART1\" PATH=\"PATHALL\" ", "PART1", true},
      {"store without path", 22, kStore, "NAME=\"PART1\" ", "PART1", true},
      {"store nothing", 22, kStore, "(PART1) ", "0000", false},
      {"request MSG", 22, kFetch, "NAME=\"M30\" (MSG,PROG7) ", "PROG7", true},
      {"request comment after the key", 22, kFetch, "(X1) NAME=\"M30\" (PROG8) ", "PROG8", true},
      {"request without key", 22, kFetch, "(MSG,PROG7) M30 ", "0000", false},
  });
}

TEST(NameRulesTest, Ijk) {
  Check({
      {"SIEMENSIJK request", 23, kFetch, "M30 J1K2 ", "12", true},
      {"SIEMENSIJK last word", 23, kFetch, "M30 I9 J1K2 ", "12", true},
      {"SIEMENSIJK store with @", 23, kStore, "% @ J3K4 ", "34", false},
      {"SIEMENSIJK store without @", 23, kStore, "% O88 J3K4 ", "88", false},
      {"SIEMENSIJK store fallback", 23, kStore, "% @ O88 ", "88", false},
      {"IJK", 24, kFetch, "M30 I1J2K3 ", "1\\23", true},
      {"IJK I on an earlier line", 24, kFetch, "M30 I9 J1K2 ", "9\\12", true},
      {"IJK only J", 24, kFetch, "M30 J5 ", "5", true},
      {"IJK Q and R", 24, kFetch, "M30 J1Q2R3 ", "123", true},
      {"IJK without keyword", 24, kFetch, "J5 ", "0000", false},
      {"IJK without J or K", 24, kFetch, "M30 I5 ", "0000", true},
  });
}

// Rule 25 treats fetch as the base of a series: a request N gives N minus the base, padded, so
// 5012 with 5000 gives "0012", and a name below the base is no request. A store name below the
// base is padded and found; one above, or zero, is kept and not found. A non-numeric keyword uses
// 5000.
TEST(NameRulesTest, NumberSeries) {
  const Tweak series = [](NameSettings& s) {
    s.fetch = "5000";
    s.maxLength = 4;
  };
  Check({
      {"request", 25, kFetch, "(5012) ", "0012", true, true, false, series},
      {"store", 25, kStore, "(12) ", "0012", true, true, false, series},
      {"store above the series", 25, kStore, "(5012) ", "5012", false, true, false, series},
      {"store zero", 25, kStore, "(0) ", "0", false, true, false, series},
      {"program number is no request", 25, kFetch, "(12) ", "0000", false, true, false, series},
      {"other modes", 25, kDir, "(D)(5012) ", "0000", true, true, false, series},
      {"default 5000", 25, kFetch, "(5001) ", "0001", true, true, false, kMaxLength4},
      {"wide difference", 25, kFetch, "(2147483647) ", "4294967295", true, true, false,
       [](NameSettings& s) {
         // 2147483647 minus -2147483648 is 4294967295, which only comes out if the difference does
         // not wrap in 32 bits.
         s.fetch = "-2147483648";
         s.maxLength = 10;
       }},
  });
}

// Lookup ignores case but not spacing: aliases share a number, while an empty value, a trailing
// space or a bare prefix such as "SIEMENS" return 0 and set known to false.
TEST(NameRulesTest, RuleNumbers) {
  struct Case {
    const char* value;
    int rule;
  };
  const std::vector<Case> cases = {
      {"STANDARD", 0},      {"OKUMA", 1},        {"DOBBEL", 2},
      {"DOBBELT", 2},       {"STANDARD2", 2},    {"ENKELT", 3},
      {"NUMMER", 4},        {"NUMMER2", 5},      {"FANUCIJK", 6},
      {"FANUCJK", 7},       {"UNIVERSAL", 8},    {"UNIVERSAL2", 9},
      {"SIEMENS3", 10},     {"SIEMENS8", 11},    {"X", 12},
      {"PARENTESER", 12},   {"OKUMAX", 13},      {"OKUMAPARENTESER", 13},
      {"PHILIPS", 14},      {"FANUCKASETT", 15}, {"XYZ", 16},
      {"SIEMENSX", 17},     {"SIEMENSXYZ", 17},  {"MAZATROLLANGT", 18},
      {"MAZATROLKORT", 19}, {"KOMMENTARER", 20}, {"FAPTKOMMENTARER", 21},
      {"CINCINATTI", 22},   {"SIEMENSIJK", 23},  {"IJK", 24},
      {"NUMMERSERIE", 25},  {"SIEMENS_N", 26},   {"Standard", 0},
      {"parenteser", 12},
  };
  for (const Case& c : cases) {
    bool known = false;
    EXPECT_EQ(NameRuleNumber(c.value, &known), c.rule) << c.value;
    EXPECT_TRUE(known) << c.value;
  }
  for (const char* value : {"", "FOO", "STANDARD ", "SIEMENS"}) {
    bool known = true;
    EXPECT_EQ(NameRuleNumber(value, &known), 0) << value;
    EXPECT_FALSE(known) << value;
  }
}

// Rules below 0 or from kNameRuleCount up fall back to rule 0.
TEST(NameRulesTest, RuleNumberOutOfRangeRunsStandard) {
  const NameInputs in = InputsFor(NameSettings(), kFetch);
  for (int rule : {-1, kNameRuleCount, 1000}) {
    EXPECT_EQ(RecogniseProgramName(rule, kFetch, "(O1) M30 ", in).name, "O1") << rule;
  }
}

}  // namespace
}  // namespace tavo
