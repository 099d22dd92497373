/*
 * Tests IniFile's lookup, writing and locking against real files in a temporary directory, and its
 * text lookup against in-memory strings. Most tests are tables: each row is written to disk with
 * TempDir, run through IniFile, and compared with an expected value or with the exact bytes
 * expected afterwards. ReadValue and FindValue turn the file path and the text path into
 * optionals, so one expectation checks both. Many tests end by listing the directory, to show that
 * no read or write left a new or temporary file behind. The concurrency tests drive one file from
 * threads and from a forked process, then check that finished writes survive and reads never see
 * mixed values.
 */
#include "core/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::string_literals;
using test::TempDir;

// Names in a host directory, sorted.
std::vector<std::string> ListDir(const std::string& dir) {
  // A directory that cannot be opened yields an empty list, so a missing directory looks the same
  // as an empty one to the callers' checks.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Only "." and ".." are dropped; hidden files such as a leftover temporary file still show
      // up.
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir returns names in no set order, so sorting lets tests compare against a literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

// The value IniFile::Read gives, or nullopt when it reports no value.
std::optional<std::string> ReadValue(const std::string& file, std::string_view section,
                                     std::string_view key) {
  // The sentinel shows whether a failed Read wrote to its output argument; the check below fails
  // the test if it did.
  std::string value = "untouched";
  if (!IniFile::Read(file, section, key, value)) {
    EXPECT_EQ(value, "untouched") << "a failed read must leave the value alone";
    return std::nullopt;
  }
  return value;
}

// Same contract as ReadValue, but for the in-memory lookup. The value starts empty and is not
// checked after a miss.
std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  std::string value;
  if (!IniFile::FindInText(text, section, key, value)) return std::nullopt;
  return value;
}

// Used in the tables in place of nullopt, so a row reads as "the caller keeps its own default".
constexpr std::nullopt_t kDefault = std::nullopt;

// ---------------------------------------------------------------------------
// Reading

TEST(IniRead, LookupRules) {
  // Each row is written to a file for IniFile::Read and passed as text to FindInText; both must
  // give the same result.
  struct Case {
    const char* what;
    std::string text;
    std::string section, key;
    std::optional<std::string> expected;  // kDefault: no value, the caller's default
  } cases[] = {
      {"crlf", "[Program]\r\nExt=.NC\r\n", "Program", "Ext", ".NC"},
      {"lf", "[Program]\nExt=.NC\n", "Program", "Ext", ".NC"},
      {"no final line end", "[Program]\r\nExt=.NC", "Program", "Ext", ".NC"},
      {"names any case", "[PROGRAM]\r\next=.NC\r\n", "program", "EXT", ".NC"},
      {"code page case folding", "[Maskin\xE6\xF8\xE5]\r\nN\xC6kkel=1\r\n", "MASKIN\xC6\xD8\xC5",
       "n\xE6KKEL", "1"},
      {"blanks around key and value", "[S]\r\n  Key \t=  a  b \t\r\n", "S", "Key", "a  b"},
      {"blanks around section name", "[ S ]\r\nK=1\r\n", "S", "K", "1"},
      {"blanks inside a key count", "[S]\r\nMy Key=1\r\n", "S", "My  Key", kDefault},
      {"key with a blank", "[S]\r\nMy Key=1\r\n", "S", "my key", "1"},
      {"value holds =", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
      {"quotes removed", "[S]\r\nK=\"a b\"\r\n", "S", "K", "a b"},
      {"blanks inside quotes kept", "[S]\r\nK= \" a \" \r\n", "S", "K", " a "},
      {"empty quotes", "[S]\r\nK=\"\"\r\n", "S", "K", ""},
      {"one pair only", "[S]\r\nK=\"\"a\"\"\r\n", "S", "K", "\"a\""},
      {"inner quote kept", "[S]\r\nK=\"a\"b\"\r\n", "S", "K", "a\"b"},
      {"lone quote stays", "[S]\r\nK=\"\r\n", "S", "K", "\""},
      {"opening quote only", "[S]\r\nK=\"a\r\n", "S", "K", "\"a"},
      {"closing quote only", "[S]\r\nK=a\"\r\n", "S", "K", "a\""},
      {"single quotes stay", "[S]\r\nK='a'\r\n", "S", "K", "'a'"},
      {"empty value is a value", "[S]\r\nK=\r\n", "S", "K", ""},
      {"blank value is empty", "[S]\r\nK=  \t\r\n", "S", "K", ""},
      {"missing key", "[S]\r\nK=1\r\n", "S", "L", kDefault},
      {"missing section", "[S]\r\nK=1\r\n", "T", "K", kDefault},
      {"key before any section", "K=1\r\n[S]\r\n", "S", "K", kDefault},
      {"key of another section", "[S]\r\nA=1\r\n[T]\r\nK=2\r\n", "S", "K", kDefault},
      {"blank lines in a section", "[S]\r\n\r\n  \r\n\r\nK=1\r\n", "S", "K", "1"},
      {"first key counts", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
      {"first section counts", "[S]\r\nA=1\r\n[T]\r\n[s]\r\nA=2\r\nB=3\r\n", "S", "A", "1"},
      {"later duplicate section not searched", "[S]\r\nA=1\r\n[T]\r\n[S]\r\nB=3\r\n", "S", "B",
       kDefault},
      {"line without =", "[S]\r\nK\r\n", "S", "K", kDefault},
      {"line without = is the first match", "[S]\r\nK\r\nK=2\r\n", "S", "K", kDefault},
      {"comment line", "[S]\r\n;K=1\r\n", "S", "K", kDefault},
      {"header without ] is no header", "[S]\r\nA=1\r\n[T\r\nB=2\r\n", "S", "B", "2"},
      {"so its keys are not in it", "[S]\r\nA=1\r\n[T\r\nB=2\r\n", "T", "B", kDefault},
      {"utf-8 bom skipped", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "1"},
      {"utf-8 value converted", "[S]\r\nFirma=Bl\xC3\xA5\r\n", "S", "Firma", "Bl\xE5"},
      {"utf-8 names converted", "[Maskin\xC3\xB8]\r\nN\xC3\xB8kkel=\xC3\x86\r\n", "MASKIN\xD8",
       "n\xF8kkel", "\xC6"},
      {"utf-8 outside the code page", "[S]\r\nK=a\xE2\x98\x83z\r\n", "S", "K", "a?z"},
      {"windows-1252 as is", "[S]\r\nFirma=Bl\xE5\r\n", "S", "Firma", "Bl\xE5"},
      {"windows-1252 line among utf-8", "[S]\r\nA=\xC3\xA5\r\nB=\xE5\r\n", "S", "B", "\xE5"},
      {"nul ends the value", "[S]\r\nK=ab\0cd\r\n"s, "S", "K", "ab"},
      {"blanks before a nul dropped", "[S]\r\nK=ab \0cd\r\n"s, "S", "K", "ab"},
      {"nul in the key name", "[S]\r\nK\0X=1\r\n"s, "S", "K", kDefault},
      {"ctrl-z at the end", "[S]\r\nK=1\x1A", "S", "K", "1"},
      {"empty section name asked", "[]\r\nK=1\r\n", "", "K", kDefault},
      {"empty key name asked", "[S]\r\n=1\r\n", "S", "", kDefault},
  };
  // One temporary directory serves every row; each row writes Tavo.ini again, so a lookup must see
  // the new content of a file it has just read under the same name.
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = d.Write("Tavo.ini", c.text);
    EXPECT_EQ(ReadValue(file, c.section, c.key), c.expected);
    // Checking the text lookup as well shows that the file path adds nothing beyond reading the
    // bytes, such as its own parsing rules.
    EXPECT_EQ(FindValue(c.text, c.section, c.key), c.expected) << "text lookup differs";
  }
}

TEST(IniRead, ValueIsCappedAt4095Characters) {
  TempDir d;
  // Every seventh character is set to a letter that depends on its index, so a cut at the wrong
  // offset changes the result. Index 0 gets 'a', and index 7 gets 'h' because 7 % 26 is 7.
  std::string longValue(100000, 'x');
  for (size_t i = 0; i < longValue.size(); i += 7)
    longValue[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"plain", "K=" + longValue},
      {"quoted", "K=\"" + longValue + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "[S]\r\n" + c.line + "\r\nL=after\r\n";
    std::string file = d.Write("Tavo.ini", text);
    // The quoted row expects the same prefix as the plain one: the opening quote is dropped even
    // though its closing quote lies beyond the cap.
    EXPECT_EQ(ReadValue(file, "S", "K"), longValue.substr(0, IniFile::kMaxValue));
    EXPECT_EQ(FindValue(text, "S", "K"), longValue.substr(0, IniFile::kMaxValue));
    // After an over-long line, the reader must skip the rest of that line and still parse the next
    // one.
    EXPECT_EQ(ReadValue(file, "S", "L"), "after") << "the line after a long one";
  }
  // Exactly the cap is returned whole.
  std::string exact(IniFile::kMaxValue, 'y');
  // A value of exactly kMaxValue characters comes back whole, so the cap is inclusive. This line
  // uses LF endings.
  EXPECT_EQ(ReadValue(d.Write("Tavo.ini", "[S]\nK=" + exact + "\n"), "S", "K"), exact);
}

// Reads keep the parsed lines of a file that has been still for a moment;
// every way the file can change after a read must still be seen by the
// next one, even an edit of the same size within the same clock tick.
TEST(IniRead, EditsAreSeenByTheNextRead) {
  using namespace std::chrono_literals;
  // kInPlace rewrites the file, kRenamedWithTheSameTimes swaps in another file with the old times,
  // and kWrite goes through IniFile::Write.
  enum class Edit { kInPlace, kRenamedWithTheSameTimes, kWrite };
  struct Case {
    const char* what;
    bool settled;  // the file was still long enough to be kept before the edit
    Edit edit;
  } cases[] = {
      {"in place right after", false, Edit::kInPlace},
      {"in place after a still moment", true, Edit::kInPlace},
      {"replaced, same size and times", true, Edit::kRenamedWithTheSameTimes},
      {"by IniFile::Write", true, Edit::kWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    std::string file = d.Write("Tavo.ini", "[S]\r\nK=1\r\n");
    // The pause lets the file count as still before the first read, so the edit lands on lines
    // that may already be kept.
    if (c.settled) std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ReadValue(file, "S", "K"), "1");
    // The second read is the one that may be answered from kept lines rather than from the file.
    EXPECT_EQ(ReadValue(file, "S", "K"), "1");
    switch (c.edit) {
      case Edit::kInPlace:
        d.Write("Tavo.ini", "[S]\r\nK=2\r\n");
        break;
      case Edit::kRenamedWithTheSameTimes: {
        // The replacement text has the same length as the old one, and it takes the old access and
        // modification times. Size and times therefore match the file that was read; only the file
        // itself differs.
        struct stat old {};
        ASSERT_EQ(::stat(file.c_str(), &old), 0);
        std::string other = d.Write("new.ini", "[S]\r\nK=2\r\n");
        // utimensat takes the access time first and the modification time second.
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
        // rename replaces the path in one step, so there is no moment without a Tavo.ini.
        ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
        break;
      }
      case Edit::kWrite:
        ASSERT_TRUE(IniFile::Write(file, "S", "K", "2"));
        break;
    }
    EXPECT_EQ(ReadValue(file, "S", "K"), "2");
  }
}

TEST(IniRead, PathIsMatchedWithoutRegardToCase) {
  TempDir d;
  d.Write("Tavo.ini", "[S]\r\nK=1\r\n");
  // The file on disk is Tavo.ini. Asking for TAVO.INI must still find it, even on a case-sensitive
  // file system.
  EXPECT_EQ(ReadValue(d / "TAVO.INI", "S", "K"), "1");
}

TEST(IniRead, HasSectionAndReadSection) {
  TempDir d;
  std::string file = d.Write("Tavo.ini",
                             "[S]\r\nA=1\r\nB\r\n C = \"x y\" \r\n[T]\r\nD=4\r\n[s]\r\nE=5\r\n"
                             "[Empty]\r\n[Broken\r\n");
  // "s" finds [S] regardless of case. [Empty] counts although it has no keys, and "[Broken" lacks
  // its closing bracket, so it is no header.
  EXPECT_TRUE(IniFile::HasSection(file, "s"));
  EXPECT_TRUE(IniFile::HasSection(file, "EMPTY"));
  EXPECT_FALSE(IniFile::HasSection(file, "U"));
  EXPECT_FALSE(IniFile::HasSection(file, "Broken"));
  EXPECT_FALSE(IniFile::HasSection(d / "missing.ini", "S"));

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The vector starts with a stale entry to show that ReadSection replaces its contents rather
  // than appending.
  Pairs pairs{{"stale", "entry"}};
  EXPECT_TRUE(IniFile::ReadSection(file, "S", pairs));
  // B has no "=" and is skipped. C loses its outer blanks and quotes. The later [s] section is not
  // merged in.
  EXPECT_EQ(pairs, (Pairs{{"A", "1"}, {"C", "x y"}})) << "first section only, keys with values";
  EXPECT_TRUE(IniFile::ReadSection(file, "Empty", pairs));
  EXPECT_TRUE(pairs.empty());
  pairs = {{"stale", "entry"}};
  // A missing section or file returns false but still leaves the vector empty, not holding old
  // data.
  EXPECT_FALSE(IniFile::ReadSection(file, "U", pairs));
  EXPECT_TRUE(pairs.empty());
  pairs = {{"stale", "entry"}};
  EXPECT_FALSE(IniFile::ReadSection(d / "missing.ini", "S", pairs));
  EXPECT_TRUE(pairs.empty());
}

// ---------------------------------------------------------------------------
// Bad input: reads never crash, give no value and leave the directory as it
// was.

TEST(IniBadInput, MissingFileOrDirectory) {
  TempDir d;
  std::string value;
  EXPECT_FALSE(IniFile::Read(d / "missing.ini", "S", "K", value));
  EXPECT_FALSE(IniFile::Read(d / "no/such/dir/Tavo.ini", "S", "K", value));
  // An empty path and a directory path both fail like a missing file, without a crash.
  EXPECT_FALSE(IniFile::Read("", "S", "K", value));
  EXPECT_FALSE(IniFile::Read(d.path(), "S", "K", value)) << "a directory";
  // None of the failed reads may create a file, such as a lock file or the missing directories.
  EXPECT_TRUE(ListDir(d.path()).empty()) << "a read created something";
}

TEST(IniBadInput, UnreadableFile) {
  // Root ignores permission bits, so the unreadable case cannot be set up.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir d;
  std::string file = d.Write("Tavo.ini", "[S]\r\nK=1\r\n");
  // Mode 0 makes the file unreadable to its owner, so every IniFile call below is refused.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  EXPECT_EQ(ReadValue(file, "S", "K"), kDefault);
  EXPECT_FALSE(IniFile::HasSection(file, "S"));
  // A write needs the old content to keep it, so an unreadable file is refused rather than
  // overwritten.
  EXPECT_FALSE(IniFile::Write(file, "S", "K", "2")) << "a file that cannot be read";
  ::chmod(file.c_str(), 0644);
  // The mode is restored first so that the test itself can read the file and confirm it was not
  // changed.
  EXPECT_EQ(d.Read("Tavo.ini"), "[S]\r\nK=1\r\n");
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
}

TEST(IniBadInput, BinaryFile) {
  TempDir d;
  // A fixed seed makes the same bytes on every run.
  std::mt19937 rng(1234);
  std::string bytes(256 * 1024, '\0');
  for (char& c : bytes)
    c = static_cast<char>(rng() & 0xFF);
  // A NUL every 97 bytes adds many embedded terminators to the random data.
  for (size_t i = 0; i < bytes.size(); i += 97)
    bytes[i] = '\0';
  std::string file = d.Write("Tavo.ini", bytes);
  EXPECT_EQ(ReadValue(file, "Program", "Ext"), kDefault);
  EXPECT_EQ(FindValue(bytes, "Program", "Ext"), kDefault);
  EXPECT_FALSE(IniFile::HasSection(file, "Program"));
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});

  // A write keeps every byte that was there and adds the section after it.
  ASSERT_TRUE(IniFile::Write(file, "Program", "Ext", ".NC"));
  std::string after = d.Read("Tavo.ini");
  ASSERT_GE(after.size(), bytes.size());
  EXPECT_EQ(after.substr(0, bytes.size()), bytes);
  EXPECT_EQ(ReadValue(file, "Program", "Ext"), ".NC");
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
}

TEST(IniBadInput, EnormousFiles) {
  TempDir d;
  // 50u << 20 is 52,428,800 bytes, about fifty million.
  constexpr size_t kSize = 50u << 20;
  {
    // Many ordinary lines, the key on the last one.
    std::string text = "[Filler]\r\n";
    text.reserve(kSize + 64);
    // Each filler line is 4 + 90 + 2 = 96 bytes. Starting from the 10-byte header, the loop stops
    // after 546,134 lines, once the text reaches kSize.
    std::string line = "Key=" + std::string(90, 'f') + "\r\n";
    while (text.size() < kSize)
      text += line;
    text += "[S]\r\nK=found\r\n";
    std::string file = d.Write("big.ini", text);
    EXPECT_EQ(ReadValue(file, "S", "K"), "found");
    // Every filler line has the same key and value, so the first match is simply the 90 'f'
    // characters.
    EXPECT_EQ(ReadValue(file, "Filler", "Key"), std::string(90, 'f'));
  }
  {
    // No line end at all: one line of 50 MB.
    std::string text = "K=" + std::string(kSize, 'x');
    std::string file = d.Write("oneline.ini", text);
    // A key before any section header belongs to no section, so even a 50 MB line gives no value.
    EXPECT_EQ(ReadValue(file, "S", "K"), kDefault);
    EXPECT_EQ(FindValue(text, "S", "K"), kDefault);
  }
  {
    // A section, then a value of 50 MB without a line end: cut at the cap.
    std::string text = "[S]\r\nK=" + std::string(kSize, 'x');
    std::string file = d.Write("longvalue.ini", text);
    // The unterminated value is cut to kMaxValue characters, as in the capping test.
    EXPECT_EQ(ReadValue(file, "S", "K"), std::string(IniFile::kMaxValue, 'x'));
  }
  EXPECT_EQ(ListDir(d.path()),
            (std::vector<std::string>{"big.ini", "longvalue.ini", "oneline.ini"}));
}

// ---------------------------------------------------------------------------
// Writing

TEST(IniWrite, Rules) {
  // before is the file content ahead of one Write; after is the exact bytes expected once it
  // returns.
  struct Case {
    const char* what;
    std::string before;
    std::string section, key, value;
    std::string after;
  } cases[] = {
      // Replacing keeps the key's spelling, the line end and every other byte.
      {"replace", "; top\r\n[S]\r\n  Ext = .NC ; c\r\nB=2\r\n", "S", "ext", ".MPF",
       "; top\r\n[S]\r\n  Ext =.MPF\r\nB=2\r\n"},
      {"replace in lf file", "[S]\nK=1\nL=2\n", "S", "K", "9", "[S]\nK=9\nL=2\n"},
      {"replace unterminated last line", "[S]\r\nK=1", "S", "K", "9", "[S]\r\nK=9"},
      {"replace any case", "[s]\r\nkEY=1\r\n", "S", "KEY", "2", "[s]\r\nkEY=2\r\n"},
      {"replace with empty", "[S]\r\nK=1\r\n", "S", "K", "", "[S]\r\nK=\r\n"},
      {"replace first key only", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "9", "[S]\r\nK=9\r\nK=2\r\n"},
      {"replace in first section only", "[S]\r\nA=1\r\n[S]\r\nB=2\r\n", "S", "B", "3",
       "[S]\r\nA=1\r\nB=3\r\n[S]\r\nB=2\r\n"},
      {"key before any section untouched", "K=1\r\n[S]\r\n", "S", "K", "2",
       "K=1\r\n[S]\r\nK=2\r\n"},
      {"line without = takes the value", "[S]\r\nK\r\nL=1\r\n", "S", "K", "9",
       "[S]\r\nK=9\r\nL=1\r\n"},
      {"line without = before a keyed one", "[S]\r\n K \r\nK=1\r\n", "S", "K", "9",
       "[S]\r\n K=9\r\nK=1\r\n"},
      // Appending goes after the section's last non-blank line.
      {"append before blank lines", "[S]\r\nA=1\r\n\r\n\r\n[T]\r\nB=2\r\n", "S", "N", "3",
       "[S]\r\nA=1\r\nN=3\r\n\r\n\r\n[T]\r\nB=2\r\n"},
      {"append in last section", "[S]\r\nA=1\r\n\r\n", "S", "N", "3", "[S]\r\nA=1\r\nN=3\r\n\r\n"},
      {"append to empty section", "[S]\r\n[T]\r\n", "S", "N", "3", "[S]\r\nN=3\r\n[T]\r\n"},
      {"append after unterminated line", "[S]\r\nA=1", "S", "N", "3", "[S]\r\nA=1\r\nN=3\r\n"},
      {"append in lf file", "[S]\nA=1\n\n[T]\n", "S", "N", "3", "[S]\nA=1\nN=3\n\n[T]\n"},
      {"append after comment", "[S]\r\nA=1\r\n; note\r\n\r\n[T]\r\n", "S", "N", "3",
       "[S]\r\nA=1\r\n; note\r\nN=3\r\n\r\n[T]\r\n"},
      {"header without ] stays in section", "[S]\r\nA=1\r\n[T\r\n\r\n[U]\r\n", "S", "N", "3",
       "[S]\r\nA=1\r\n[T\r\nN=3\r\n\r\n[U]\r\n"},
      // A missing section goes at the end after a blank line.
      {"new section", "[S]\r\nA=1\r\n", "T", "N", "3", "[S]\r\nA=1\r\n\r\n[T]\r\nN=3\r\n"},
      {"new section after unterminated line", "[S]\r\nA=1", "T", "N", "3",
       "[S]\r\nA=1\r\n\r\n[T]\r\nN=3\r\n"},
      {"new section in lf file", "[S]\nA=1\n", "T", "N", "3", "[S]\nA=1\n\n[T]\nN=3\n"},
      {"new section in empty file", "", "T", "N", "3", "[T]\r\nN=3\r\n"},
      {"header without ] is no section", "[S]\r\n[T\r\n", "T", "N", "3",
       "[S]\r\n[T\r\n\r\n[T]\r\nN=3\r\n"},
      // An empty key only makes sure the section exists.
      {"empty key, section there", "[S]\r\nA=1\r\n", "s", "", "x", "[S]\r\nA=1\r\n"},
      {"empty key, section missing", "[S]\r\nA=1\r\n", "T", "", "x", "[S]\r\nA=1\r\n\r\n[T]\r\n"},
      // Encodings: a UTF-8 file takes new text as UTF-8, others as it is.
      {"bom kept on replace", "\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", "2",
       "\xEF\xBB\xBF[S]\r\nA=2\r\n"},
      {"bom kept on new section", "\xEF\xBB\xBF", "T", "N", "3", "\xEF\xBB\xBF[T]\r\nN=3\r\n"},
      {"utf-8 file replace", "[S]\r\nFirma=Bl\xC3\xA5\r\n", "S", "Firma", "Gr\xF8nn",
       "[S]\r\nFirma=Gr\xC3\xB8nn\r\n"},
      {"utf-8 file new names", "[S]\r\nFirma=Bl\xC3\xA5\r\n", "Maskin\xC6", "N\xF8kkel", "\xE5",
       "[S]\r\nFirma=Bl\xC3\xA5\r\n\r\n[Maskin\xC3\x86]\r\nN\xC3\xB8kkel=\xC3\xA5\r\n"},
      {"utf-8 key found by its converted name", "[S]\r\nN\xC3\xB8kkel=1\r\n", "S", "N\xD8KKEL",
       "\xE6", "[S]\r\nN\xC3\xB8kkel=\xC3\xA6\r\n"},
      {"bom-marked ascii file is utf-8", "\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", "\xE5",
       "\xEF\xBB\xBF[S]\r\nA=\xC3\xA5\r\n"},
      {"windows-1252 file", "[S]\r\nFirma=Bl\xE5\r\n", "S", "Firma", "Gr\xF8nn",
       "[S]\r\nFirma=Gr\xF8nn\r\n"},
      {"mixed file is not utf-8", "[S]\r\nA=\xC3\xA5\r\nB=\xE5\r\n", "S", "C", "\xF8",
       "[S]\r\nA=\xC3\xA5\r\nB=\xE5\r\nC=\xF8\r\n"},
      {"ascii file", "[S]\r\nA=1\r\n", "S", "A", "\xE5", "[S]\r\nA=\xE5\r\n"},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = d.Write("Tavo.ini", c.before);
    // ASSERT stops at the first refused write, because the read-back checks below would only
    // repeat that failure.
    ASSERT_TRUE(IniFile::Write(file, c.section, c.key, c.value));
    // In the replace row, "  Ext = .NC ; c" becomes "  Ext =.MPF". Everything up to and including
    // the "=" is kept, and the rest of the line, the inline comment included, is replaced.
    EXPECT_EQ(d.Read("Tavo.ini"), c.after);
    // What was written is what is read.
    if (!c.key.empty()) {
      EXPECT_EQ(ReadValue(file, c.section, c.key), c.value);
    }
    EXPECT_TRUE(IniFile::HasSection(file, c.section));
    // Every row must leave only Tavo.ini, so a temporary file used for the write must be gone once
    // Write returns.
    EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"}) << "temporary file left";
  }
}

TEST(IniWrite, NewFile) {
  TempDir d;
  ASSERT_TRUE(IniFile::Write(d / "New.ini", "S", "K", "1"));
  // A file that did not exist is created with CRLF line ends.
  EXPECT_EQ(d.Read("New.ini"), "[S]\r\nK=1\r\n");
  ASSERT_TRUE(IniFile::Write(d / "Section.ini", "S", "", ""));
  // An empty key writes just the section header.
  EXPECT_EQ(d.Read("Section.ini"), "[S]\r\n");
  ASSERT_TRUE(IniFile::Write(d / "Utf.ini", "S", "K", "Bl\xE5"));
  // The byte is stored as given, not turned into UTF-8, because a new file has no UTF-8 content to
  // follow.
  EXPECT_EQ(d.Read("Utf.ini"), "[S]\r\nK=Bl\xE5\r\n") << "a new file is Windows-1252";
}

TEST(IniWrite, SuccessiveWritesBuildTheFile) {
  TempDir d;
  std::string file = d / "Tavo.ini";
  ASSERT_TRUE(IniFile::Write(file, "A", "K1", "1"));
  ASSERT_TRUE(IniFile::Write(file, "B", "K1", "2"));
  ASSERT_TRUE(IniFile::Write(file, "A", "K2", "3"));
  ASSERT_TRUE(IniFile::Write(file, "a", "k1", "4"));
  // The writes trace as follows. [A] K1=1 is created. [B] is appended after a blank line. K2 goes
  // after A's last non-blank line, ahead of that blank line. "a"/"k1" then replaces K1's value and
  // keeps its spelling "K1".
  EXPECT_EQ(d.Read("Tavo.ini"), "[A]\r\nK1=4\r\nK2=3\r\n\r\n[B]\r\nK1=2\r\n");
}

TEST(IniWrite, RefusesWhatCannotBeStored) {
  struct Case {
    const char* what;
    std::string file, section, key, value;
  } cases[] = {
      {"empty file name", "", "S", "K", "1"},
      {"empty section", "Tavo.ini", "", "K", "1"},
      {"line end in value", "Tavo.ini", "S", "K", "1\r\n[X]\r\nY=2"},
      {"lf in value", "Tavo.ini", "S", "K", "1\nY=2"},
      {"cr in value", "Tavo.ini", "S", "K", "1\rY"},
      {"nul in value", "Tavo.ini", "S", "K",
       "1\0"
       "2"s},
      {"line end in key", "Tavo.ini", "S", "K\nL", "1"},
      {"line end in section", "Tavo.ini", "S]\r\n[T", "K", "1"},
      {"= in key", "Tavo.ini", "S", "K=L", "1"},
  };
  TempDir d;
  const std::string before = "[S]\r\nK=0\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.Write("Tavo.ini", before);
    // An empty file name is passed as "" itself, since joining it onto the directory would name
    // the directory instead.
    EXPECT_FALSE(IniFile::Write(c.file.empty() ? "" : d / c.file, c.section, c.key, c.value));
    // Each refused write leaves Tavo.ini byte for byte as it was and creates nothing next to it.
    EXPECT_EQ(d.Read("Tavo.ini"), before);
    EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
  }
}

TEST(IniWrite, FailsWithoutCreatingAnything) {
  TempDir d;
  // The parent directory does not exist, so there is nowhere to create the file.
  EXPECT_FALSE(IniFile::Write(d / "missing/Tavo.ini", "S", "K", "1"));
  ::mkdir((d / "dir.ini").c_str(), 0755);
  // The target is a directory, so Write must fail rather than write into or replace it.
  EXPECT_FALSE(IniFile::Write(d / "dir.ini", "S", "K", "1")) << "a directory";
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"dir.ini"});
  // The directory must also stay empty, with no temporary or lock file left inside it.
  EXPECT_TRUE(ListDir(d / "dir.ini").empty());
}

TEST(IniWrite, PathMatchedWithoutRegardToCase) {
  TempDir d;
  d.Write("Tavo.ini", "[S]\r\nK=1\r\n");
  // Writing through the upper-case name must update the existing Tavo.ini rather than create a
  // second file beside it.
  ASSERT_TRUE(IniFile::Write(d / "TAVO.INI", "S", "K", "2"));
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
  EXPECT_EQ(d.Read("Tavo.ini"), "[S]\r\nK=2\r\n");
}

TEST(IniWrite, SymlinkStaysALink) {
  TempDir d;
  d.Write("real/Tavo.ini", "[S]\r\nK=1\r\n");
  // link.ini points at the file inside real/ by its full path.
  ASSERT_EQ(::symlink((d / "real/Tavo.ini").c_str(), (d / "link.ini").c_str()), 0);
  ASSERT_TRUE(IniFile::Write(d / "link.ini", "S", "K", "2"));
  struct stat st;
  ASSERT_EQ(::lstat((d / "link.ini").c_str(), &st), 0);
  // The link must still be a link afterwards, not replaced by a regular file holding the new
  // content.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(d.Read("real/Tavo.ini"), "[S]\r\nK=2\r\n");
  // The write reached the target through the link and left nothing extra in the target's
  // directory.
  EXPECT_EQ(ListDir(d / "real"), std::vector<std::string>{"Tavo.ini"});
}

TEST(IniWrite, KeepsFileMode) {
  TempDir d;
  std::string file = d.Write("Tavo.ini", "[S]\r\nK=1\r\n");
  // 0600 is not the usual default, so a write that recreated the file would show up here.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(IniFile::Write(file, "S", "K", "2"));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The 07777 mask compares the setuid, setgid and sticky bits as well as the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(IniWrite, ReadOnlyDirectoryWritableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  TempDir d;
  std::string file = d.Write("ro/Tavo.ini", "[S]\r\nK=1\r\nL=keep\r\n");
  std::string dir = d / "ro";
  // With a 0555 directory no new file can be created next to Tavo.ini, but the file itself stays
  // writable.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  bool ok = IniFile::Write(file, "S", "K", "2");
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(ok);
  EXPECT_EQ(d.Read("ro/Tavo.ini"), "[S]\r\nK=2\r\nL=keep\r\n");
  // The write succeeded without leaving anything behind in the read-only directory.
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"Tavo.ini"});
}

// ---------------------------------------------------------------------------
// Concurrency: readers see a whole file, one writer's change never undoes
// another's.

TEST(IniConcurrency, ReadersAndWritersShareAFile) {
  TempDir d;
  // fixed ends with the [Live] header, and tail starts with a blank line. Keys appended to [Live]
  // must land between the two.
  const std::string fixed =
      "; Tavo test file\r\n[Fixed]\r\nA=alpha\r\nB=\"two words\"\r\n\r\n[Live]\r\n";
  const std::string tail = "\r\n[Tail]\r\nZ=last\r\n";
  std::string file = d.Write("Tavo.ini", fixed + tail);

  // Two writers each own four keys, giving eight keys in all. Eight readers pick keys at random.
  constexpr int kWriters = 2, kKeysPerWriter = 4, kReaders = 8;
  constexpr int kKeys = kWriters * kKeysPerWriter;
  // For k = 5 and kKeysPerWriter = 4 this gives "W1K1".
  auto keyName = [](int k) {
    return "W" + std::to_string(k / kKeysPerWriter) + "K" + std::to_string(k % kKeysPerWriter);
  };
  // A value names its key and sequence number many times, so a mixture of
  // two values shows.
  auto valueFor = [&](int k, int seq) {
    // For key 5 and sequence 3 the unit is "W1K1#3;", repeated 12 times for 84 characters.
    std::string unit = keyName(k) + "#" + std::to_string(seq) + ";";
    std::string v;
    for (int i = 0; i < 12; ++i)
      v += unit;
    return v;
  };
  // Reads the number between the prefix and the first ';', then rebuilds the whole value from it.
  // Anything that is not exactly one written value gives -1.
  auto seqOf = [&](int k, const std::string& v) -> int {
    std::string prefix = keyName(k) + "#";
    if (v.compare(0, prefix.size(), prefix) != 0) return -1;
    size_t semi = v.find(';');
    if (semi == std::string::npos) return -1;
    int seq = std::atoi(v.substr(prefix.size(), semi - prefix.size()).c_str());
    return v == valueFor(k, seq) ? seq : -1;
  };

  // The last sequence number each key's writer has finished, or -1 before its first write.
  std::atomic<int> lastDone[kKeys];
  for (auto& a : lastDone)
    a = -1;
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, writes{0}, torn{0}, stale{0}, failedWrites{0};
  std::atomic<long> fixedBroken{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      // Each writer goes through its own keys in order and bumps seq once per round. It checks
      // stop between keys, so it ends mid-round.
      for (int seq = 0; !stop; ++seq)
        for (int i = 0; i < kKeysPerWriter && !stop; ++i) {
          int k = w * kKeysPerWriter + i;
          if (IniFile::Write(file, "Live", keyName(k), valueFor(k, seq))) {
            // This is set only after Write returns, so any read that starts later must see at
            // least this sequence number.
            lastDone[k] = seq;
            ++writes;
          } else {
            ++failedWrites;
          }
        }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      std::mt19937 rng(r);
      while (!stop) {
        int k = static_cast<int>(rng() % kKeys);
        // This snapshot is taken before the read, so a read older than a write that had already
        // finished counts as stale.
        int before = lastDone[k];
        std::string value;
        bool found = IniFile::Read(file, "Live", keyName(k), value);
        ++reads;
        if (!found) {
          // A missing key after a finished write means the read saw the file without that key.
          if (before >= 0) ++stale;  // the default after a write had landed
          continue;
        }
        int seq = seqOf(k, value);
        if (seq < 0)
          ++torn;
        else if (seq < before)
          ++stale;
        // Only reader 0, on about one iteration in eight, also checks that the untouched [Fixed]
        // values survive.
        if (r == 0 && rng() % 8 == 0) {
          std::string a, b;
          if (!IniFile::Read(file, "Fixed", "A", a) || a != "alpha" ||
              !IniFile::Read(file, "Fixed", "B", b) || b != "two words")
            ++fixedBroken;
        }
      }
    });
  // About three seconds, but at least a few rounds of writes: readers that
  // never pause leave a writer few gaps between their shared locks, so on a
  // slow machine the writes need longer.
  auto start = std::chrono::steady_clock::now();
  // True once every key has finished sequence 2, that is, three rounds.
  auto enoughWrites = [&] {
    for (auto& done : lastDone)
      if (done < 2) return false;
    return true;
  };
  // Runs for at least three seconds, and longer, up to sixty, until every key has had three
  // rounds.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3) ||
         (!enoughWrites() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After join no thread writes again, so lastDone holds each key's final value.
  stop = true;
  for (auto& t : threads)
    t.join();

  EXPECT_TRUE(enoughWrites()) << "too few writes in a minute to show anything";
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "a read saw a value that was never written";
  EXPECT_EQ(stale.load(), 0) << "a read went back behind a finished write";
  EXPECT_EQ(fixedBroken.load(), 0);

  // No key lost: each holds the last value its writer finished.
  for (int k = 0; k < kKeys; ++k) {
    SCOPED_TRACE(keyName(k));
    ASSERT_GE(lastDone[k].load(), 0);
    // The last value each writer finished must be the one on disk, so no later write erased an
    // earlier one.
    EXPECT_EQ(ReadValue(file, "Live", keyName(k)), valueFor(k, lastDone[k]));
  }
  // The lines nobody wrote are intact, the keys went into their section.
  std::string content = d.Read("Tavo.ini");
  EXPECT_EQ(content.substr(0, fixed.size()), fixed);
  ASSERT_GE(content.size(), tail.size());
  EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
  // What lies between fixed and tail must be exactly one line per key. Each key appears once, and
  // no blank lines were added.
  std::string live = content.substr(fixed.size(), content.size() - fixed.size() - tail.size());
  size_t lines = static_cast<size_t>(std::count(live.begin(), live.end(), '\n'));
  EXPECT_EQ(lines, static_cast<size_t>(kKeys)) << live;
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
}

// Writers in two processes meet only at the file lock: one that waited for
// it must find the file another process has replaced meanwhile.
TEST(IniConcurrency, WritersInTwoProcesses) {
  TempDir d;
  const std::string fixed = "[Fixed]\r\nA=alpha\r\n\r\n[Live]\r\n";
  std::string file = d.Write("Tavo.ini", fixed);
  constexpr int kRounds = 150, kKeysEach = 4;
  // The && order calls Write on every round even after a failure, while still recording the
  // failure.
  auto writeAll = [&](const std::string& who) {
    bool ok = true;
    for (int round = 0; round < kRounds; ++round)
      for (int k = 0; k < kKeysEach; ++k)
        ok = IniFile::Write(file, "Live", who + std::to_string(k), std::to_string(round)) && ok;
    return ok;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child runs its own writes and ends with _exit, which skips atexit handlers and the stdio
  // buffers it shares with the parent. The exit status reports whether every write succeeded.
  if (child == 0) ::_exit(writeAll("Child") ? 0 : 1);
  EXPECT_TRUE(writeAll("Parent"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write in the child failed";
  for (const char* who : {"Parent", "Child"})
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = who + std::to_string(k);
      // Both processes finish with round kRounds - 1, that is 149, for each of their keys.
      EXPECT_EQ(ReadValue(file, "Live", key), std::to_string(kRounds - 1)) << key;
    }
  std::string content = d.Read("Tavo.ini");
  EXPECT_EQ(content.substr(0, fixed.size()), fixed);
  // fixed has four line ends, and each process adds four key lines, giving 4 + 2 * 4 = 12.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 4 + 2 * kKeysEach);
  EXPECT_EQ(ListDir(d.path()), std::vector<std::string>{"Tavo.ini"});
}

}  // namespace
}  // namespace tavo
