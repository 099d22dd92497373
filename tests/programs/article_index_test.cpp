/*
 * Tests the article index, which stores a program's article number and description in a
 * fixed-record file beside the program. The fixture writes programs into a temporary directory and
 * decodes the index file's raw bytes into DiskEntry rows, so each test can check the stored layout
 * as well as the lookup results. UpdateArticleIndex scans a program's header and stores what it
 * finds; StoreArticleEntry stores given texts directly; FindArticleEntry reads an entry back by
 * file name. Each call takes settings that can turn indexing or backups off, and
 * UpdateArticleIndex also takes a rule number that decides whether anything is written.
 */
#include "programs/article_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/host_fs.h"
#include "core/win1252.h"
#include "support/ini_fixture.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using ::testing::ElementsAre;

// Fields are {on, backup}, as the settings test reads them back through s.on and s.backup.
constexpr ArticleIndexSettings kOn{true, false};
constexpr ArticleIndexSettings kOnWithBackup{true, true};

// One index record as stored, read straight from the file's bytes.
struct DiskEntry {
  std::string name, article, description;
  // Starts at -1 so an entry that was never decoded stands out against the stored flags 0 and 1.
  int flag = -1;
};

class ArticleIndexTest : public test::IniFixture {
 protected:
  // Writes a program into the temporary directory; its path (host form).
  std::string Program(std::string_view name, std::string_view content) {
    return dir_.Write(name, content);
  }
  std::string IndexBytes(std::string_view dir = "") {
    return dir_.Read(std::string(dir) + kArticleIndexName);
  }
  bool IndexExists(std::string_view dir = "") {
    return HostFs::FileExists(dir_ / (std::string(dir) + kArticleIndexName));
  }
  std::vector<DiskEntry> Entries(std::string_view dir = "") {
    const std::string bytes = IndexBytes(dir);
    // Each record is 141 bytes, so a file that is not a whole number of records means a broken
    // layout.
    EXPECT_EQ(bytes.size() % 141, 0u);
    std::vector<DiskEntry> out;
    auto field = [&](std::size_t at, std::size_t offset) {
      // Each text field is a length byte followed by space-padded text. The cast keeps lengths
      // above 127 from turning negative.
      return bytes.substr(at + offset + 1, static_cast<unsigned char>(bytes[at + offset]));
    };
    // The name field is at offset 0 with 30 characters, the article at 31 with 30, and the
    // description at 62 with 50. The flag byte sits at 139.
    for (std::size_t at = 0; at + 141 <= bytes.size(); at += 141)
      out.push_back({field(at, 0), field(at, 31), field(at, 62),
                     static_cast<unsigned char>(bytes[at + 139])});
    return out;
  }
  std::vector<std::string> Names(std::string_view dir = "") {
    std::vector<std::string> names;
    for (const DiskEntry& e : Entries(dir))
      names.push_back(e.name);
    return names;
  }
  ArticleEntry Find(std::string_view fileName) {
    ArticleEntry e;
    // The entry starts default-constructed, and a failed lookup also leaves it empty, so a missing
    // entry reads as empty texts.
    FindArticleEntry(dir_ / kArticleIndexName, fileName, e);
    return e;
  }
};

// --- settings --------------------------------------------------------------

struct SettingsCase {
  const char* ini;
  bool on, backup;
};

// The Norwegian keys Indeks and BakIndeks override Index and BakIndex in either order. Both "1"
// and "True" count as on, and a missing key means off.
TEST_F(ArticleIndexTest, SettingsNorwegianNamesWinWhenPresent) {
  const SettingsCase cases[] = {
      {"", false, false},
      {"Index=True\n", true, false},
      {"Indeks=1\n", true, false},
      {"Index=True\nIndeks=False\n", false, false},
      {"Indeks=True\nIndex=False\n", true, false},
      {"BakIndex=True\n", false, true},
      {"BakIndeks=True\n", false, true},
      {"BakIndex=True\nBakIndeks=False\n", false, false},
      {"Index=1\nBakIndex=1\n", true, true},
  };
  for (const SettingsCase& c : cases) {
    UseIni(std::string("[Program]\n") + c.ini);
    const ArticleIndexSettings s = ReadArticleIndexSettings();
    EXPECT_EQ(s.on, c.on) << c.ini;
    EXPECT_EQ(s.backup, c.backup) << c.ini;
  }
}

// --- header scan -----------------------------------------------------------

struct ScanCase {
  const char* what;
  std::string content;
  int rule;
  std::string article, description;
  bool headUsed;
};

// Tags count only when both parentheses close on one line and within the first 250 bytes of the
// file. An (S) line is read as (S)(x)(y)(description)(article) and ends the search for a
// description. Without usable tags, the head of the file becomes the description with headUsed
// set. Line ends in the head become spaces, other control and high bytes are dropped, and the head
// is cut to 50 characters. Rule 18 drops text up to the first colon and keeps the space after it;
// rule 19 drops up to and including the first colon.
TEST_F(ArticleIndexTest, ScanHeaderFindsTaggedTextsOrFallsBackToTheHead) {
  const std::string x250(250, 'X');
  const ScanCase cases[] = {
      {"S line", "(S)(P1)(2009)(FLENS 80)(12345678)\r\nG0X0\r\n", 1, "12345678", "FLENS 80", false},
      {"A then B", "%\r\n(A)(4711)\r\n(B)(AKSEL)\r\nM30\r\n", 1, "4711", "AKSEL", false},
      {"B then A", "(B)(AKSEL)\n(A)(4711)\n", 1, "4711", "AKSEL", false},
      {"A and B on one line", "(A)(4711)(B)(AKSEL)\n", 1, "4711", "AKSEL", false},
      {"article only", "(A)(4711)\nG0\n", 1, "4711", "", false},
      {"tag cut by a line end", "(A)(4711\r\n)\r\n(B)(AKSEL)\r\n", 1, "", "AKSEL", false},
      {"cut tag, nothing else", "(A)(4711\r\n)", 1, "", "(A)(4711  )", true},
      {"untagged head, CR LF", "%\r\nO1234 (DEKSEL)\r\n", 1, "", "%  O1234 (DEKSEL)  ", true},
      {"S group must follow directly", "(S) (P1)(2009)(D)(A)\n", 1, "", "(S) (P1)(2009)(D)(A) ",
       true},
      {"S line ends the walk", "(S)(a)(b)(D1)(A1)\n(B)(D2)\n", 1, "A1", "D1", false},
      {"S line without article", "(S)(a)(b)(D1)\n(A)(A2)\n", 1, "A2", "D1", false},
      {"later A wins", "(A)(1)\n(A)(2)\n", 1, "2", "", false},
      {"empty group is nothing", "(B)()\n", 1, "", "(B)() ", true},
      {"rule 18 drops up to the colon", "(B)(OP10: FRESING)\n", 18, "", " FRESING", false},
      {"rule 19 drops up to the first colon", "(B)(A:B:C)\n", 19, "", "B:C", false},
      {"rule 19 without colon", "(B)(FRESING)\n", 19, "", "FRESING", false},
      {"other rules keep the colon", "(B)(OP10: FRESING)\n", 1, "", "OP10: FRESING", false},
      {"texts cut to 50 and 30",
       "(B)(" + std::string(60, 'D') + ")\n(A)(" + std::string(40, 'A') + ")\n", 1,
       std::string(30, 'A'), std::string(50, 'D'), false},
      {"tagged bytes kept as they are", "(B)(B\xD8R\tX)\n", 1, "", "B\xD8R\tX", false},
      {"head skips control and high bytes", "\tO1 B\xD8R\x01\n", 1, "", "O1 BR ", true},
      {"head cut to 50", std::string(80, 'H'), 1, "", std::string(50, 'H'), true},
      {"article closed beyond byte 250", "(S)(a)(b)(D1)(" + x250 + ")", 1, "", "D1", false},
      {"description closed at byte 250", "(B)(" + std::string(245, 'D') + ")" + x250, 1, "",
       std::string(50, 'D'), false},
      {"description closed at byte 251", "(B)(" + std::string(246, 'D') + ")", 1, "",
       "(B)(" + std::string(46, 'D'), true},
      {"empty program", "", 1, "", "", true},
  };
  for (const ScanCase& c : cases) {
    const ArticleHeader h = ScanHeader(Program("P.NC", c.content), c.rule);
    EXPECT_EQ(h.article, c.article) << c.what;
    EXPECT_EQ(h.description, c.description) << c.what;
    EXPECT_EQ(h.headUsed, c.headUsed) << c.what;
  }
}

// A file that cannot be read yields no head text either, so headUsed stays false.
TEST_F(ArticleIndexTest, ScanHeaderOfAMissingFileIsEmpty) {
  const ArticleHeader h = ScanHeader(dir_ / "NONE.NC", 1);
  EXPECT_EQ(h.article, "");
  EXPECT_EQ(h.description, "");
  EXPECT_FALSE(h.headUsed);
}

// --- the index file --------------------------------------------------------

TEST_F(ArticleIndexTest, RecordLayoutIsByteExact) {
  // The name is stored upper-cased (o1.nc becomes O1.NC). Each field has its length byte, then its
  // text padded with spaces to 30, 30 and 50 characters. After that come 26 zero bytes, the flag
  // byte and a CR, for 31+31+51+26+1+1 = 141 bytes.
  UpdateArticleIndex(kOn, Program("o1.nc", "(S)(P1)(2009)(FLENS 80)(12345678)\r\n"), 1);
  std::string expected;
  expected += '\x05';
  expected += "O1.NC" + std::string(25, ' ');
  expected += '\x08';
  expected += "12345678" + std::string(22, ' ');
  expected += '\x08';
  expected += "FLENS 80" + std::string(42, ' ');
  expected += std::string(26, '\0');
  expected += '\0';  // from tagged comments
  expected += '\r';
  ASSERT_EQ(expected.size(), 141u);
  EXPECT_EQ(IndexBytes(), expected);

  // The head text case: flag 1, empty article.
  UpdateArticleIndex(kOn, Program("O2.NC", "%\r\nO2 (DEKSEL)\r\n"), 1);
  const std::string bytes = IndexBytes();
  ASSERT_EQ(bytes.size(), 282u);
  const std::string second = bytes.substr(141);
  // An empty article is still stored as a zero length byte followed by 30 spaces.
  EXPECT_EQ(second.substr(31, 31), '\0' + std::string(30, ' '));
  // 0x0E is 14, the length of "%  O2 (DEKSEL)". The two trailing spaces from the final CR LF were
  // trimmed before storing.
  EXPECT_EQ(second.substr(62, 51), "\x0E%  O2 (DEKSEL)" + std::string(36, ' '));
  // Flag 1 marks a description taken from the head text rather than from tags.
  EXPECT_EQ(second[139], '\x01');
  EXPECT_EQ(second[140], '\r');
}

TEST_F(ArticleIndexTest, EntriesAreKeptSortedAndFoundWithoutRegardToCase) {
  for (const char* name : {"O3.NC", "o1.nc",
                           "\xE5"
                           "1.NC",
                           "O2.NC", "b\xF8r.nc", "B.NC"})
    StoreArticleEntry(kOn, dir_ / name, std::string("D ") + name, "", false);
  // Names are upper-cased in Windows-1252, so \xF8 becomes \xD8 and \xE5 becomes \xC5. In these
  // cases the order follows the bytes of the upper-cased names, which puts B.NC before B\xD8R.NC
  // and \xC5 after O.
  EXPECT_THAT(Names(), ElementsAre("B.NC", "B\xD8R.NC", "O1.NC", "O2.NC", "O3.NC",
                                   "\xC5"
                                   "1.NC"));

  // The same name in other letters replaces its entry.
  StoreArticleEntry(kOn, dir_ / "o2.Nc", "NEW", "", false);
  EXPECT_EQ(Names().size(), 6u);
  EXPECT_EQ(Find("O2.NC").description, "NEW");

  ArticleEntry e;
  EXPECT_TRUE(FindArticleEntry(dir_ / kArticleIndexName, "B\xD8R.nc", e));
  EXPECT_EQ(e.name, "B\xD8R.NC");
  EXPECT_EQ(e.description, "D b\xF8r.nc");
  EXPECT_TRUE(FindArticleEntry(dir_ / kArticleIndexName,
                               "\xE5"
                               "1.nc",
                               e));
  EXPECT_TRUE(FindArticleEntry(dir_ / kArticleIndexName, "o3.nc", e));
  // A failed lookup clears any texts left in e by the earlier successful lookup.
  EXPECT_FALSE(FindArticleEntry(dir_ / kArticleIndexName, "O4.NC", e));
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.description, "");
  EXPECT_FALSE(e.headUsed);
}

// A head-text description may replace another head-text description, but never a tagged one. Head
// text also leaves the tagged entry's flag at 0.
TEST_F(ArticleIndexTest, HeadTextNeverReplacesATaggedDescription) {
  const std::string untagged = "%\r\nO1234 (DEKSEL)\r\n";
  const std::string tagged = "(A)(4711)\r\n(B)(AKSEL)\r\n";
  const std::string path = dir_ / "O1234.NC";

  UpdateArticleIndex(kOn, Program("O1234.NC", untagged), 1);
  ArticleEntry e = Find("O1234.NC");
  EXPECT_EQ(e.description, "%  O1234 (DEKSEL)") << "trimmed";
  EXPECT_TRUE(e.headUsed);

  UpdateArticleIndex(kOn, Program("O1234.NC", "%\r\nO1234 (LOKK)\r\n"), 1);
  EXPECT_EQ(Find("O1234.NC").description, "%  O1234 (LOKK)") << "head text replaces head text";

  UpdateArticleIndex(kOn, Program("O1234.NC", tagged), 1);
  e = Find("O1234.NC");
  EXPECT_EQ(e.article, "4711");
  EXPECT_EQ(e.description, "AKSEL");
  EXPECT_FALSE(e.headUsed);

  UpdateArticleIndex(kOn, Program("O1234.NC", untagged), 1);
  e = Find("O1234.NC");
  EXPECT_EQ(e.description, "AKSEL");
  EXPECT_FALSE(e.headUsed);

  // Tagged data replaces only what it brings.
  UpdateArticleIndex(kOn, Program("O1234.NC", "(A)(4712)\r\n"), 1);
  e = Find("O1234.NC");
  EXPECT_EQ(e.article, "4712");
  EXPECT_EQ(e.description, "AKSEL");
  // The third argument is the description and the fourth is the article. The description is
  // trimmed of spaces and tabs, and the empty article keeps the stored 4712.
  StoreArticleEntry(kOn, path, "  HYLSE \t", "", false);
  e = Find("O1234.NC");
  EXPECT_EQ(e.article, "4712");
  EXPECT_EQ(e.description, "HYLSE");
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(ArticleIndexTest, RuleEighteenDescriptionIsTrimmedAfterTheColon) {
  // After the colon is dropped, the leading and trailing spaces of " FRESING " are trimmed when
  // the entry is stored.
  UpdateArticleIndex(kOn, Program("P1.NC", "(B)(OP10: FRESING )\n"), 18);
  EXPECT_EQ(Find("P1.NC").description, "FRESING");
}

TEST_F(ArticleIndexTest, BakIndexCopiesTheReplacedEntryToTheBackupName) {
  struct Case {
    const char* what;
    ArticleIndexSettings settings;
    std::string name;
    std::vector<std::string> names;
  };
  const std::string dot27 = std::string(26, 'A') + ".NC";  // dot at position 27
  const std::string dot28 = std::string(27, 'A') + ".NC";
  // The backup name replaces the extension with .BAK and must fit the 30-character name field. 26
  // A's plus ".BAK" is 30 characters, so it gets a backup; 27 A's plus ".BAK" is 31, so it gets
  // none. A name without an extension gets no backup either.
  const Case cases[] = {
      {"backup on", kOnWithBackup, "O1.NC", {"O1.BAK", "O1.NC"}},
      {"backup off", kOn, "O1.NC", {"O1.NC"}},
      {"no extension", kOnWithBackup, "PROG", {"PROG"}},
      {"dot at 27", kOnWithBackup, dot27, {std::string(26, 'A') + ".BAK", dot27}},
      {"dot at 28", kOnWithBackup, dot28, {dot28}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case works in its own subdirectory, so each one gets its own index file.
    const std::string sub = "d" + std::to_string(++n) + "/";
    const std::string path = Program(sub + c.name, "(A)(1)\n(B)(OLD)\n");
    UpdateArticleIndex(c.settings, path, 1);
    EXPECT_THAT(Names(sub), ElementsAre(AnsiUpper(c.name))) << c.what << ": first store";
    // Only the program's content changes. Its path stays the same, so the second update replaces
    // the entry made by the first.
    Program(sub + c.name, "(A)(2)\n(B)(NEW)\n");
    UpdateArticleIndex(c.settings, path, 1);
    const std::vector<DiskEntry> entries = Entries(sub);
    ASSERT_EQ(entries.size(), c.names.size()) << c.what;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.names[i]) << c.what;
      const bool backup = entries[i].name.ends_with(".BAK");
      EXPECT_EQ(entries[i].article, backup ? "1" : "2") << c.what;
      EXPECT_EQ(entries[i].description, backup ? "OLD" : "NEW") << c.what;
    }
  }
}

// The backup copies the old record as it was, including head-text flag 1. The new tagged entry is
// stored with flag 0.
TEST_F(ArticleIndexTest, BackupKeepsTheSourceFlagOfTheOldEntry) {
  const std::string path = Program("O7.NC", "%\r\nO7\r\n");
  UpdateArticleIndex(kOnWithBackup, path, 1);
  Program("O7.NC", "(B)(TAGGED)\n");
  UpdateArticleIndex(kOnWithBackup, path, 1);
  const std::vector<DiskEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "O7.BAK");
  EXPECT_EQ(entries[0].description, "%  O7");
  EXPECT_EQ(entries[0].flag, 1);
  EXPECT_EQ(entries[1].flag, 0);
}

// The stored name is the first 30 upper-cased characters. Lookup by the full name still finds it,
// so the lookup cuts the name the same way.
TEST_F(ArticleIndexTest, LongNameIsIndexedUnderItsFirstThirtyCharacters) {
  const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789.nc";
  UpdateArticleIndex(kOn, Program(name, "(B)(LANG)\n"), 1);
  EXPECT_THAT(Names(), ElementsAre("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));
  EXPECT_EQ(Find(name).description, "LANG");
}

TEST_F(ArticleIndexTest, NothingIsWrittenWhenOffOrNotApplicable) {
  const std::string tagged = "(A)(1)\n(B)(D)\n";
  // Only rules 1, 12, 13 and 18 to 21 write an index. These rules write nothing even with indexing
  // on.
  for (int rule : {0, 2, 11, 14, 17, 22, -1}) {
    UpdateArticleIndex(kOn, Program("O1.NC", tagged), rule);
    EXPECT_FALSE(IndexExists()) << "rule " << rule;
  }
  UpdateArticleIndex(ArticleIndexSettings{false, true}, Program("O1.NC", tagged), 1);
  StoreArticleEntry(ArticleIndexSettings{false, false}, dir_ / "O1.NC", "D", "A", false);
  EXPECT_FALSE(IndexExists()) << "index off";
  UpdateArticleIndex(kOn, dir_ / "MISSING.NC", 1);
  EXPECT_FALSE(IndexExists()) << "unreadable program";
  // Texts made only of whitespace count as empty, so nothing is stored even with headUsed true.
  StoreArticleEntry(kOn, dir_ / "O1.NC", " \t", "  ", true);
  EXPECT_FALSE(IndexExists()) << "blank texts";

  int n = 0;
  // Each rule gets its own subdirectory, so a file written under one rule cannot satisfy the check
  // for the next.
  for (int rule : {1, 12, 13, 18, 19, 20, 21}) {
    const std::string sub = "r" + std::to_string(++n) + "/";
    UpdateArticleIndex(kOn, Program(sub + "O1.NC", tagged), rule);
    EXPECT_TRUE(IndexExists(sub)) << "rule " << rule;
  }
}

TEST_F(ArticleIndexTest, UnreadableIndexIsLeftAlone) {
  const std::string junk = "not an index";  // not a whole number of records
  // A file whose size is not a multiple of 141 is neither rewritten nor read.
  dir_.Write(kArticleIndexName, junk);
  UpdateArticleIndex(kOn, Program("O1.NC", "(B)(D)\n"), 1);
  EXPECT_EQ(IndexBytes(), junk);
  ArticleEntry e;
  EXPECT_FALSE(FindArticleEntry(dir_ / kArticleIndexName, "O1.NC", e));
}

TEST_F(ArticleIndexTest, LookupInAMissingIndexCreatesNothing) {
  ArticleEntry e;
  e.description = "stale";
  EXPECT_FALSE(FindArticleEntry(dir_ / kArticleIndexName, "O1.NC", e));
  EXPECT_EQ(e.description, "");
  EXPECT_FALSE(IndexExists());
}

TEST_F(ArticleIndexTest, IndexGoesBesideTheProgramInTheSystemsPathForm) {
  EXPECT_EQ(ArticleIndexFileFor("D:\\NC\\MASKIN1\\O1.NC"), "D:\\NC\\MASKIN1\\ArtIndex.Bin");
  EXPECT_EQ(ArticleIndexFileFor("/srv/nc/O1.NC"), "/srv/nc/ArtIndex.Bin");
  // A bare file name has no directory to place the index in, so the result is empty.
  EXPECT_EQ(ArticleIndexFileFor("O1.NC"), "");

  // The drive map lets a drive-letter path resolve into the temporary directory. It is cleared
  // again before the checks, so later tests see no mapping.
  HostFs::SetDriveMap({{"D", dir_ / "d"}});
  Program("d/NC/MASKIN1/O1.NC", "(B)(AKSEL)\n");
  UpdateArticleIndex(kOn, "D:\\NC\\MASKIN1\\O1.NC", 1);
  ArticleEntry e;
  EXPECT_TRUE(FindArticleEntry("D:\\NC\\MASKIN1\\ArtIndex.Bin", "O1.NC", e));
  HostFs::SetDriveMap({});
  EXPECT_EQ(e.description, "AKSEL");
  EXPECT_THAT(Names("d/NC/MASKIN1/"), ElementsAre("O1.NC"));
}

}  // namespace
}  // namespace tavo
