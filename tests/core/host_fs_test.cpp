/*
 * Tests two layers: the pure path-text helpers (absolute or not, root, base directory, extension
 * position, directory and name split, wildcard match) and HostFs, which turns DOS-style drive and
 * UNC names into host paths. The fixture maps C:, D: and one share into a temporary directory. It
 * points XDG_DATA_HOME there too, so unmapped drives and shares land under xdg/tavo/drives, and it
 * restores both afterwards. The HostFs tests expect names to be matched without regard to letter
 * case, with an exact spelling preferred. They also cover spellings remembered across lookups,
 * queries, opening, creating, deleting, copying and wildcard listing.
 */
#include "core/host_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::string_literals;
using test::TempDir;

// ---------------------------------------------------------------------------
// Path text

TEST(PathText, AbsoluteAndRoot) {
  // A drive letter with a colon is absolute even without a backslash, as in "c:x.nc". "\\A\\B" has
  // no drive, so it is not absolute and has no root.
  struct Case {
    std::string path;
    bool absolute;
    std::string root;
  } cases[] = {
      {"C:\\A\\B", true, "C:"},
      {"c:x.nc", true, "c:"},
      {"C:", true, "C:"},
      {"\\\\SRV\\SHARE\\X", true, "\\\\SRV"},
      {"\\\\SRV\\", true, "\\\\SRV"},
      {"\\\\SRV", true, "\\\\SRV"},
      {"/srv/x", true, "/"},
      {"/", true, "/"},
      {"\\A\\B", false, ""},
      {"A\\B", false, ""},
      {"..\\A", false, ""},
      {"A", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute);
    EXPECT_EQ(PathRoot(c.path), c.root);
  }
}

// An absolute path needs no base and gives "". A rooted "\\X" takes only the base's drive or
// server, and nothing from a POSIX or relative base. A relative path takes the whole base.
TEST(PathText, BaseDirFor) {
  struct Case {
    std::string path, base, expected;
  } cases[] = {
      {"C:\\X", "D:\\B\\", ""},
      {"\\\\S\\H\\X", "D:\\B\\", ""},
      {"/x", "D:\\B\\", ""},
      {"\\X", "D:\\B\\", "D:"},
      {"\\X", "\\\\SRV\\SH\\B\\", "\\\\SRV"},
      {"\\X", "/srv/b/", ""},
      {"\\X", "B\\", ""},
      {"X", "D:\\B\\", "D:\\B\\"},
      {"X\\Y", "/srv/b/", "/srv/b/"},
      {"", "D:\\B\\", "D:\\B\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BaseDirFor(c.path, c.base), c.expected) << c.path << " on " << c.base;
}

// ExtPos is 1-based and 0 means none: in "C:\\NC\\P.NC" the dot is the eighth character. A dot
// before the last separator doesn't count, and up to four extension characters is short, so
// "A.ABCD" passes and "A.ABCDE" does not.
TEST(PathText, Extensions) {
  struct Case {
    std::string name;
    size_t pos;
    bool shortExt;
  } cases[] = {
      {"A.NC", 2, true},         {"A.ABCD", 2, true},      {"A.ABCDE", 2, false},
      {"A.B.C", 4, true},        {"A.", 2, true},          {".profile", 1, false},
      {"A", 0, false},           {"", 0, false},           {"C:\\NC\\P.NC", 8, true},
      {"DIR.X\\FILE", 0, false}, {"DIR.X/FILE", 0, false}, {"/srv/nc.d/p.mpf", 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtPos(c.name), c.pos);
    EXPECT_EQ(HasShortExt(c.name), c.shortExt);
  }
}

// IncludeTrailingDelimiter repeats the path's last separator, with a backslash when there is none,
// so "/srv\\nc" gains a backslash. The empty path stays empty.
TEST(PathText, DirectoryAndName) {
  struct Case {
    std::string path, withDelimiter, dir, name;
  } cases[] = {
      {"C:\\NC\\A.NC", "C:\\NC\\A.NC\\", "C:\\NC\\", "A.NC"},
      {"C:\\NC\\", "C:\\NC\\", "C:\\NC\\", ""},
      {"C:A.NC", "C:A.NC\\", "C:", "A.NC"},
      {"/srv/nc", "/srv/nc/", "/srv/", "nc"},
      {"/srv\\nc", "/srv\\nc\\", "/srv\\", "nc"},
      {"\\\\S\\H\\P", "\\\\S\\H\\P\\", "\\\\S\\H\\", "P"},
      {"A.NC", "A.NC\\", "", "A.NC"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IncludeTrailingDelimiter(c.path), c.withDelimiter);
    EXPECT_EQ(ExtractFilePath(c.path), c.dir);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
  }
}

// ---------------------------------------------------------------------------
// The host file system

bool IsDir(const std::string& host) {
  // False also when stat fails, so a missing path is not a directory.
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Drives C: and D: and the share \\SERVER\SHARE mapped into a temporary
// directory, unmapped drives under a default root of its own.
class HostFsTest : public ::testing::Test {
 protected:
  // The original XDG_DATA_HOME is saved before being replaced. The D: key is given as "d:" with a
  // trailing slash on its host path, and the share in mixed case; ToHost must still find all
  // three.
  HostFsTest() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
    ::setenv("XDG_DATA_HOME", (d_ / "xdg").c_str(), 1);
    d_.Write("c/NC/Prog.nc", "G1 X1\r\n");
    d_.Write("c/Data/keep.txt", "keep");
    d_.Write("c/Bl\xC3\xA5/inside.txt", "utf-8 dir");
    d_.Write("srv/shared.nc", "share");
    ::mkdir((d_ / "ddrive").c_str(), 0755);
    HostFs::SetDriveMap(
        {{"C", d_ / "c"}, {"d:", d_ / "ddrive/"}, {"\\\\Server\\Share", d_ / "srv"}});
  }
  ~HostFsTest() override {
    HostFs::SetDriveMap({});
    if (oldXdg_)
      ::setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  TempDir d_;
  // optional tells an unset variable from an empty one, so the destructor can unset it again.
  std::optional<std::string> oldXdg_;
};

TEST_F(HostFsTest, ToHost) {
  // Unmapped drives and shares resolve under this directory, with drive letters and share names
  // lowered.
  const std::string c = d_ / "c", xdg = d_ / "xdg/tavo/drives";
  struct Case {
    std::string text, host;
  } cases[] = {
      {"C:\\NC\\Prog.nc", c + "/NC/Prog.nc"},
      {"c:\\nc\\PROG.NC", c + "/NC/Prog.nc"},
      {"C:/NC/prog.nc", c + "/NC/Prog.nc"},
      {"C:\\NC\\", c + "/NC/"},
      {"C:\\", c + "/"},
      {"C:", c},
      {"C:\\NC\\New.nc", c + "/NC/New.nc"},
      {"C:\\nc\\NewDir\\a.NC", c + "/NC/NewDir/a.NC"},
      {"C:\\BL\xC5\\INSIDE.TXT", c + "/Bl\xC3\xA5/inside.txt"},
      {"C:\\Ny\xF8\\\xC6", c + "/Ny\xC3\xB8/\xC3\x86"},
      {"C:\\.\\NC\\.\\prog.nc", c + "/NC/Prog.nc"},
      {"D:\\x", d_ / "ddrive/x"},
      {"\\\\SERVER\\SHARE\\Shared.NC", d_ / "srv/shared.nc"},
      {"\\\\server\\share\\x", d_ / "srv/x"},
      {"//Server/Share/x", d_ / "srv/x"},
      {"E:\\X\\Y", xdg + "/e/X/Y"},
      {"\\\\Other\\Sh\\x", xdg + "/unc/other/sh/x"},
      {"\\\\\xC5S\\\xD8H\\x", xdg + "/unc/\xC3\xA5s/\xC3\xB8h/x"},
      {d_ / "C/nc/prog.nc", c + "/NC/Prog.nc"},
      {"/", "/"},
      {"", ""},
      // ".." goes back one component and never above the root.
      {"C:\\NC\\..\\Data\\KEEP.TXT", c + "/Data/keep.txt"},
      {"C:\\Missing\\..\\NC\\prog.nc", c + "/NC/Prog.nc"},
      {"C:\\..\\..\\secret", c + "/secret"},
      {"C:\\NC\\..\\..\\..\\Data", c + "/Data"},
      {"\\\\Server\\Share\\..\\..\\x", d_ / "srv/x"},
      {"/..", "/"},
  };
  // Existing components take their on-disk spelling and missing ones keep the text's. A path
  // ending in a separator keeps its trailing slash, and a bare "C:" does not.
  for (const auto& tc : cases)
    EXPECT_EQ(HostFs::ToHost(tc.text), tc.host) << tc.text;
}

// Resolution is as in ToHost, but the non-ASCII directory is shown in the one-byte form the text
// used rather than its on-disk bytes.
TEST_F(HostFsTest, ShownPathIsTheNameOnDiskInTheRowsEncoding) {
  const std::string c = d_ / "c";
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"C:\\NC\\PROG.NC", c + "/NC/Prog.nc"},
      {"C:\\BL\xC5\\INSIDE.TXT", c + "/Bl\xE5/inside.txt"},
      {"C:\\NC\\NEW.NC", c + "/NC/NEW.NC"},
      {"", ""},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(HostFs::ShownPath(tc.text), tc.shown) << tc.text;
}

// A name found once without regard to case is remembered; the memory must
// follow the directory when entries are renamed, removed or added.
TEST_F(HostFsTest, RememberedSpellingsFollowTheDirectory) {
  // After Dir is renamed to dIR the lookup must follow it, and once an exact DIR appears it wins.
  // With both removed, the text's spelling returns and Exists is false, so remembered spellings
  // must not outlive the entries.
  d_.Write("c/Hint/Dir/x", "one");
  EXPECT_EQ(HostFs::ToHost("C:\\HINT\\DIR\\X"), d_ / "c/Hint/Dir/x");
  std::filesystem::rename(d_ / "c/Hint/Dir", d_ / "c/Hint/dIR");
  EXPECT_EQ(HostFs::ToHost("C:\\HINT\\DIR\\X"), d_ / "c/Hint/dIR/x");
  d_.Write("c/Hint/DIR/x", "exact");
  EXPECT_EQ(HostFs::ToHost("C:\\HINT\\DIR\\X"), d_ / "c/Hint/DIR/x");
  std::filesystem::remove_all(d_ / "c/Hint/DIR");
  std::filesystem::remove_all(d_ / "c/Hint/dIR");
  EXPECT_EQ(HostFs::ToHost("C:\\HINT\\DIR\\X"), d_ / "c/Hint/DIR/X");
  EXPECT_FALSE(HostFs::Exists("C:\\HINT\\DIR\\X"));
}

TEST_F(HostFsTest, ExactSpellingWinsOverOtherCase) {
  d_.Write("c/Ab", "mixed");
  d_.Write("c/AB", "upper");
  // Both spellings exist, so each name must resolve to its own file and not to whichever is found
  // first.
  EXPECT_EQ(HostFs::ToHost("C:\\Ab"), d_ / "c/Ab");
  EXPECT_EQ(HostFs::ToHost("C:\\AB"), d_ / "c/AB");
}

TEST_F(HostFsTest, Queries) {
  struct Case {
    std::string text;
    bool exists, file, dir;
    std::int64_t size;  // -1: none
  } cases[] = {
      {"C:\\NC\\PROG.NC", true, true, false, 7},
      {"c:\\nc", true, false, true, -2},
      {"C:\\bl\xE5\\", true, false, true, -2},
      {"C:\\NC\\missing.nc", false, false, false, -1},
      {"", false, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HostFs::Exists(c.text), c.exists);
    EXPECT_EQ(HostFs::FileExists(c.text), c.file);
    EXPECT_EQ(HostFs::DirectoryExists(c.text), c.dir);
    // The preset shows whether FileSize writes on failure; only successful file sizes are
    // compared.
    std::uint64_t size = 12345;
    // -2 marks a directory: FileSize is expected to succeed there, but its value is not compared.
    EXPECT_EQ(HostFs::FileSize(c.text, size), c.size != -1);
    if (c.size >= 0) {
      EXPECT_EQ(size, static_cast<std::uint64_t>(c.size));
    }
  }
}

TEST_F(HostFsTest, OpenCreatesUnderTheMatchedDirectory) {
  // "nc" must create the file inside the existing NC, not in a new directory.
  std::FILE* f = HostFs::OpenFile("C:\\nc\\NEW.TXT", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_EQ(d_.Read("c/NC/NEW.TXT"), "x");
  int fd = HostFs::OpenFd("C:\\NC\\new.txt", O_RDONLY);
  EXPECT_GE(fd, 0) << "the same file in other letters";
  if (fd >= 0) {
    // The descriptor from OpenFd is expected to carry close-on-exec.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
  }
  EXPECT_EQ(HostFs::OpenFile("", "r"), nullptr);
  EXPECT_EQ(HostFs::OpenFd("", O_RDONLY), -1);
  EXPECT_EQ(HostFs::OpenFile("C:\\NC\\missing", "r"), nullptr);
}

TEST_F(HostFsTest, NewNonAsciiNamesAreUtf8) {
  // Directories created from one-byte names must land with UTF-8 names on disk and be found again
  // from either letter case.
  ASSERT_TRUE(HostFs::CreateDirectory("C:\\M\xE5l"));
  ASSERT_TRUE(HostFs::ForceDirectories("C:\\\xC6\\\xD8\\\xC5"));
  EXPECT_TRUE(IsDir(d_ / "c/M\xC3\xA5l"));
  EXPECT_TRUE(IsDir(d_ / "c/\xC3\x86/\xC3\x98/\xC3\x85"));
  // And they are found again in any letter case.
  EXPECT_TRUE(HostFs::DirectoryExists("C:\\M\xC5L"));
  EXPECT_TRUE(HostFs::DirectoryExists("C:\\\xE6\\\xF8\\\xE5"));
}

TEST_F(HostFsTest, ForceDirectories) {
  // A trailing backslash and an existing path both succeed. An existing NC is reused instead of a
  // new "nc", a file in the way fails, and an unmapped E: is created under the XDG directory.
  EXPECT_TRUE(HostFs::ForceDirectories("C:\\A\\B\\C\\"));
  EXPECT_TRUE(IsDir(d_ / "c/A/B/C"));
  EXPECT_TRUE(HostFs::ForceDirectories("C:\\A\\B\\C")) << "existing";
  EXPECT_TRUE(HostFs::ForceDirectories("c:\\nc\\Sub"));
  EXPECT_TRUE(IsDir(d_ / "c/NC/Sub")) << "under the directory that exists";
  EXPECT_FALSE(IsDir(d_ / "c/nc"));
  EXPECT_FALSE(HostFs::ForceDirectories("C:\\NC\\Prog.nc\\Sub")) << "a file in the way";
  EXPECT_FALSE(HostFs::ForceDirectories(""));
  EXPECT_TRUE(HostFs::ForceDirectories("E:\\Unmapped"));
  EXPECT_TRUE(IsDir(d_ / "xdg/tavo/drives/e/Unmapped"));
}

TEST_F(HostFsTest, CreateAndDelete) {
  EXPECT_TRUE(HostFs::CreateDirectory("C:\\New"));
  // Creating an existing directory in other letters fails, as does creating under a missing
  // parent.
  EXPECT_FALSE(HostFs::CreateDirectory("C:\\new")) << "exists in other letters";
  EXPECT_FALSE(HostFs::CreateDirectory("C:\\X\\Y")) << "parent missing";
  EXPECT_TRUE(HostFs::DeleteFile("C:\\nc\\prog.NC"));
  EXPECT_FALSE(HostFs::FileExists("C:\\NC\\Prog.nc"));
  EXPECT_FALSE(HostFs::DeleteFile("C:\\NC\\Prog.nc"));
  EXPECT_FALSE(HostFs::DeleteFile("C:\\NC")) << "a directory";
  EXPECT_FALSE(HostFs::DeleteFile(""));
}

TEST_F(HostFsTest, CopyFile) {
  // The "s" literals keep the embedded NULs; with 0xFF, CR LF and a large body, the copy must be
  // byte-exact.
  std::string binary = "G1\0\xFF\r\n"s + std::string(200000, 'x') + "\0end"s;
  d_.Write("c/NC/Bin.nc", binary);
  struct Case {
    const char* what;
    std::string from, to;
    bool failIfExists;
    bool ok;
    std::string targetHost;                  // relative to the temporary directory
    std::optional<std::string> targetAfter;  // nullopt: must not exist
  } cases[] = {
      {"copy", "C:\\NC\\BIN.NC", "C:\\Data\\copy.nc", true, true, "c/Data/copy.nc", binary},
      {"existing target kept", "C:\\NC\\Prog.nc", "C:\\Data\\KEEP.TXT", true, false,
       "c/Data/keep.txt", "keep"},
      {"existing target replaced", "C:\\NC\\Prog.nc", "C:\\Data\\KEEP.TXT", false, true,
       "c/Data/keep.txt", "G1 X1\r\n"},
      {"missing source", "C:\\NC\\missing.nc", "C:\\Data\\m.nc", false, false, "c/Data/m.nc",
       std::nullopt},
      {"missing target directory", "C:\\NC\\Prog.nc", "C:\\Nope\\p.nc", false, false, "c/Nope",
       std::nullopt},
      {"onto itself in other letters", "C:\\NC\\Bin.nc", "c:\\nc\\BIN.NC", false, false,
       "c/NC/Bin.nc", binary},
      {"onto itself, fail if exists", "C:\\NC\\Bin.nc", "C:\\NC\\Bin.nc", true, false,
       "c/NC/Bin.nc", binary},
      {"directory as source", "C:\\Data", "C:\\NC\\dir.nc", false, false, "c/NC/dir.nc",
       std::nullopt},
      {"directory onto a file", "C:\\Data", "C:\\NC\\Prog.nc", false, false, "c/NC/Prog.nc",
       "G1 X1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copying a file onto itself fails even without failIfExists, and must leave its content
    // intact.
    EXPECT_EQ(HostFs::CopyFile(c.from, c.to, c.failIfExists), c.ok);
    std::string target = d_ / c.targetHost;
    if (c.targetAfter) {
      EXPECT_EQ(d_.Read(c.targetHost), *c.targetAfter);
    } else {
      EXPECT_NE(::access(target.c_str(), F_OK), 0) << "created " << target;
    }
  }
}

TEST_F(HostFsTest, FindFiles) {
  for (const char* name : {"b.nc", "A.NC", "c.Mpf", "noext", "\xC3\xA6.nc", "a.ncx"})
    d_.Write("c/F/"s + name, "x");
  ::mkdir((d_ / "c/F/Sub.nc").c_str(), 0755);
  struct Case {
    std::string mask;
    bool filesOnly;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\F\\*.*", false, true, {"A.NC", "a.ncx", "b.nc", "c.Mpf", "noext", "Sub.nc", "\xE6.nc"}},
      {"C:\\F\\*.*", true, true, {"A.NC", "a.ncx", "b.nc", "c.Mpf", "noext", "\xE6.nc"}},
      {"C:\\F\\*", true, true, {"A.NC", "a.ncx", "b.nc", "c.Mpf", "noext", "\xE6.nc"}},
      {"C:\\F\\*.nc", false, true, {"A.NC", "b.nc", "Sub.nc", "\xE6.nc"}},
      {"C:\\F\\*.NC", true, true, {"A.NC", "b.nc", "\xE6.nc"}},
      {"C:\\F\\?.nc", true, true, {"A.NC", "b.nc", "\xE6.nc"}},
      {"C:\\F\\\xC6.NC", true, true, {"\xE6.nc"}},
      {"c:\\f\\*.mpf", true, true, {"c.Mpf"}},
      {"C:\\F\\noext.", true, true, {"noext"}},
      {"C:\\F\\B*", true, true, {"b.nc"}},
      {"C:\\F\\x*", true, true, {}},
      {"C:\\Missing\\*.*", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask + (c.filesOnly ? " files" : " all"));
    // The preset "stale" entry must be cleared, even when the directory is missing.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(HostFs::FindFiles(c.mask, names, c.filesOnly), c.ok);
    // Names come back sorted without regard to case and in one-byte form. filesOnly drops Sub.nc,
    // and "noext." matches only a name without an extension.
    EXPECT_EQ(names, c.names);
  }
}

TEST(HostFsWildcard, Match) {
  struct Case {
    std::string mask, name;
    bool match;
  } cases[] = {
      {"*.NC", "a.nc", true},
      {"*.NC", "a.ncx", false},
      {"*.NC", "nc", false},
      {"A?C", "abc", true},
      {"A?C", "ac", false},
      {"A?C", "abcd", false},
      {"*", "", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*c", "abcbc", true},
      {"\xE6*", "\xC6X", true},
      {"", "", true},
      {"", "a", false},
      {"noext.", "NOEXT", true},
      {"noext.", "noext.x", false},
      {"*.", "a.b", false},
      {"*.", "ab", true},
      {"P*.MPF", "p1.mpf", true},
  };
  // Matching ignores case: '*' takes any run, even an empty one, and '?' exactly one character.
  // "*.*" also matches a name without a dot, and a trailing '.' demands no extension.
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

}  // namespace
}  // namespace tavo
