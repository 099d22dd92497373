// The program store: a new version in place first, the previous one turned
// into the backups of a machine channel's or the FTP server's policy after.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "programs/program_store.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;
using Files = std::map<std::string, std::optional<std::string>>;  // nullopt: must not exist

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Hidden files a store uses on its way (temporary and held versions).
std::vector<std::string> Hidden(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : Entries(dir))
    if (n.starts_with(".tavo-")) out.push_back(n);
  return out;
}

BackupPolicy Channel(bool bak, int generations, std::string dir = "C:\\NC\\",
                     bool createDirectory = false) {
  return {bak, generations, std::move(dir), createDirectory};
}

// The FTP server keeps no .Bak, only numbered generations in its directory.
BackupPolicy Ftp(int generations, std::string dir = "C:\\BAK\\") {
  return {false, generations, std::move(dir), false};
}

// A drive C: of its own with a program directory C:\NC and a backup
// directory C:\BAK.
class Disk {
 public:
  Disk() {
    ::mkdir((d_ / "c").c_str(), 0755);
    ::mkdir((d_ / "c/NC").c_str(), 0755);
    ::mkdir((d_ / "c/BAK").c_str(), 0755);
    HostFs::SetDriveMap({{"C", d_ / "c"}});
  }
  ~Disk() { HostFs::SetDriveMap({}); }

  std::string operator/(std::string_view name) const { return d_ / name; }
  void Lay(const Files& files) const {
    for (const auto& [name, content] : files)
      if (content) d_.Write(name, *content);
  }
  void Expect(const Files& files, const std::string& what) const {
    for (const auto& [name, content] : files) {
      if (content) {
        EXPECT_EQ(::access((d_ / name).c_str(), F_OK), 0) << what << ": " << name << " missing";
        EXPECT_EQ(d_.Read(name), *content) << what << ": " << name;
      } else {
        EXPECT_NE(::access((d_ / name).c_str(), F_OK), 0) << what << ": " << name << " exists";
      }
    }
  }
  std::string Read(std::string_view name) const { return d_.Read(name); }

 private:
  TempDir d_;
};

// A new version of C:\NC\O1.NC, ready to commit.
bool NewVersion(AtomicFile& f, const std::string& content) {
  return f.Open("C:\\NC\\O1.NC") && f.Write(content);
}

TEST(ProgramStore, BackupExtensions) {
  EXPECT_EQ(ProgramStore::BackupExtension(0), ".Bak");
  EXPECT_EQ(ProgramStore::BackupExtension(-1), ".Bak");
  EXPECT_EQ(ProgramStore::BackupExtension(1), ".001");
  EXPECT_EQ(ProgramStore::BackupExtension(12), ".012");
  EXPECT_EQ(ProgramStore::BackupExtension(1000), ".1000");
  ProgramStore s("C:\\NC\\O1.NC", Ftp(2, "D:\\B\\"));
  EXPECT_EQ(s.BakPath(), "C:\\NC\\O1.Bak");
  EXPECT_EQ(s.GenerationPath(2), "D:\\B\\O1.002");
}

// One committed store under each rule: what the program and its backups
// hold afterwards, and that no hidden file is left.
TEST(ProgramStore, CommitKeepsTheBackupsOfEachPolicy) {
  struct Case {
    const char* what;
    BackupPolicy policy;
    Files before, after;
  } cases[] = {
      {"channel: .Bak only",
       Channel(true, 0),
       {{"c/NC/O1.NC", "v2"}, {"c/NC/O1.Bak", "v1"}},
       {{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", "v2"}, {"c/NC/O1.001", std::nullopt}}},
      {"channel: .Bak and generations beside the program",
       Channel(true, 3),
       {{"c/NC/O1.NC", "v2"}, {"c/NC/O1.Bak", "v1"}},
       {{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", "v2"}, {"c/NC/O1.001", "v1"}}},
      {"channel: .Bak, then generations in BackupKatalog, the oldest dropped",
       Channel(true, 2, "C:\\BAK\\"),
       {{"c/NC/O1.NC", "v4"},
        {"c/NC/O1.Bak", "v3"},
        {"c/BAK/O1.001", "v2"},
        {"c/BAK/O1.002", "v1"}},
       {{"c/NC/O1.NC", "new"},
        {"c/NC/O1.Bak", "v4"},
        {"c/BAK/O1.001", "v3"},
        {"c/BAK/O1.002", "v2"},
        {"c/BAK/O1.003", std::nullopt}}},
      {"channel: no .Bak, the previous version is generation 1",
       Channel(false, 1),
       {{"c/NC/O1.NC", "v1"}},
       {{"c/NC/O1.NC", "new"}, {"c/NC/O1.001", "v1"}, {"c/NC/O1.Bak", std::nullopt}}},
      {"channel: no backups at all",
       Channel(false, 0),
       {{"c/NC/O1.NC", "v1"}, {"c/NC/O1.Bak", "v0"}},
       {{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", "v0"}, {"c/NC/O1.001", std::nullopt}}},
      {"channel: LagKataloger makes the missing backup directory",
       Channel(false, 1, "C:\\NEW\\", true),
       {{"c/NC/O1.NC", "v1"}},
       {{"c/NC/O1.NC", "new"}, {"c/NEW/O1.001", "v1"}}},
      {"ftp: generations in its directory, no .Bak",
       Ftp(2),
       {{"c/NC/O1.NC", "v3"}, {"c/BAK/O1.001", "v2"}, {"c/BAK/O1.002", "v1"}},
       {{"c/NC/O1.NC", "new"},
        {"c/BAK/O1.001", "v3"},
        {"c/BAK/O1.002", "v2"},
        {"c/NC/O1.Bak", std::nullopt},
        {"c/BAK/O1.003", std::nullopt}}},
      {"ftp: nothing kept where its rule does not apply",
       BackupPolicy{},
       {{"c/NC/O1.NC", "v1"}, {"c/BAK/O1.001", "v0"}},
       {{"c/NC/O1.NC", "new"}, {"c/BAK/O1.001", "v0"}}},
      {"a first store makes no backup",
       Channel(true, 2),
       {},
       {{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", std::nullopt}, {"c/NC/O1.001", std::nullopt}}},
  };
  for (const Case& c : cases) {
    Disk disk;
    disk.Lay(c.before);
    std::vector<std::string> failed;
    ProgramStore store("C:\\NC\\O1.NC", c.policy);
    store.OnBackupFailed([&](const std::string& p) { failed.push_back(p); });
    AtomicFile f;
    ASSERT_TRUE(NewVersion(f, "new")) << c.what;
    EXPECT_TRUE(store.Commit(f)) << c.what;
    disk.Expect(c.after, c.what);
    EXPECT_EQ(failed, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(Hidden(disk / "c/NC"), std::vector<std::string>{}) << c.what;
  }
}

// A commit that fails when the new version should take the name (here its
// temporary file is gone) leaves the program, its backups and the directory
// as they were, under either rule.
TEST(ProgramStore, AFailedCommitChangesNothing) {
  const Files before = {
      {"c/NC/O1.NC", "v3"}, {"c/NC/O1.Bak", "v2"}, {"c/BAK/O1.001", "v1"}, {"c/BAK/O1.002", "v0"}};
  for (const BackupPolicy& policy : {Channel(true, 2, "C:\\BAK\\"), Ftp(2)}) {
    Disk disk;
    disk.Lay(before);
    ProgramStore store("C:\\NC\\O1.NC", policy);
    AtomicFile f;
    ASSERT_TRUE(NewVersion(f, "new"));
    ASSERT_EQ(::unlink(f.TempPath().c_str()), 0);
    EXPECT_FALSE(store.Commit(f));
    disk.Expect(before, policy.bakFile ? "channel" : "ftp");
    disk.Expect({{"c/BAK/O1.003", std::nullopt}}, "no generation added");
    EXPECT_EQ(Hidden(disk / "c/NC"), std::vector<std::string>{}) << "no held version left";
  }
}

// The new version has the program's name before the previous one moves:
// seen from the backup step, here one that fails because the backup
// directory is missing. At that moment the previous version is held under
// ".tavo-held-XXXXXX." + the program's name; a backup that cannot be made
// is reported and does not fail the store.
TEST(ProgramStore, TheNewVersionIsInPlaceBeforeTheBackupsMove) {
  Disk disk;
  disk.Lay({{"c/NC/O1.NC", "old"}});
  ProgramStore store("C:\\NC\\O1.NC", Ftp(1, "C:\\MISSING\\"));
  std::vector<std::string> failed, heldSeen;
  std::string programSeen, heldContent;
  store.OnBackupFailed([&](const std::string& path) {
    failed.push_back(path);
    programSeen = disk.Read("c/NC/O1.NC");
    heldSeen = Hidden(disk / "c/NC");
    if (heldSeen.size() == 1) heldContent = disk.Read("c/NC/" + heldSeen.front());
  });
  AtomicFile f;
  ASSERT_TRUE(NewVersion(f, "new"));
  EXPECT_TRUE(store.Commit(f));
  EXPECT_EQ(failed, std::vector<std::string>{"C:\\MISSING\\O1.001"});
  EXPECT_EQ(programSeen, "new");
  ASSERT_EQ(heldSeen.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(heldSeen.front(), std::regex(R"(\.tavo-held-[A-Za-z0-9]{6}\.O1\.NC)")))
      << heldSeen.front();
  EXPECT_EQ(AtomicFile::HeldFileName(heldSeen.front()), "O1.NC");
  EXPECT_EQ(heldContent, "old");
  EXPECT_EQ(disk.Read("c/NC/O1.NC"), "new");
  EXPECT_EQ(Hidden(disk / "c/NC"), std::vector<std::string>{}) << "the lost backup is not left";
}

// Retire on its own: a held version left by a store killed after its
// rename (the restart's clean-up), and a file the FTP server deletes.
TEST(ProgramStore, RetireTurnsAPreviousVersionIntoTheBackups) {
  {
    Disk disk;
    disk.Lay(
        {{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", "v1"}, {"c/NC/.tavo-held-Ab12Cd.O1.NC", "v2"}});
    ProgramStore store("C:\\NC\\O1.NC", Channel(true, 2));
    EXPECT_TRUE(store.Retire("C:\\NC\\.tavo-held-Ab12Cd.O1.NC"));
    disk.Expect({{"c/NC/O1.NC", "new"}, {"c/NC/O1.Bak", "v2"}, {"c/NC/O1.001", "v1"}},
                "held version after a kill");
    EXPECT_EQ(Hidden(disk / "c/NC"), std::vector<std::string>{});
  }
  {
    Disk disk;
    disk.Lay({{"c/NC/O1.NC", "v2"}, {"c/BAK/O1.001", "v1"}});
    ProgramStore store("C:\\NC\\O1.NC", Ftp(3));
    EXPECT_TRUE(store.Retire("C:\\NC\\O1.NC"));
    disk.Expect({{"c/NC/O1.NC", std::nullopt}, {"c/BAK/O1.001", "v2"}, {"c/BAK/O1.002", "v1"}},
                "deleted into the backups");
  }
  {
    Disk disk;
    disk.Lay({{"c/NC/O1.NC", "v2"}});
    ProgramStore store("C:\\NC\\O1.NC", Ftp(1, "C:\\MISSING\\"));
    EXPECT_FALSE(store.Retire("C:\\NC\\O1.NC"));
    disk.Expect({{"c/NC/O1.NC", "v2"}}, "a file that cannot be placed stays");
  }
}

// A rename over a program and a copy into it keep the backups the same way.
TEST(ProgramStore, MoveInAndCommitCopyKeepTheBackups) {
  Disk disk;
  disk.Lay({{"c/NC/O1.NC", "v1"}, {"c/NC/UP.TMP", "v2"}, {"c/IN/O1.NC", "v3"}});
  ProgramStore store("C:\\NC\\O1.NC", Ftp(2));
  EXPECT_TRUE(store.MoveIn("C:\\NC\\UP.TMP"));
  disk.Expect({{"c/NC/O1.NC", "v2"}, {"c/NC/UP.TMP", std::nullopt}, {"c/BAK/O1.001", "v1"}},
              "renamed over");
  EXPECT_TRUE(store.CommitCopy("C:\\IN\\O1.NC"));
  disk.Expect(
      {{"c/NC/O1.NC", "v3"}, {"c/IN/O1.NC", "v3"}, {"c/BAK/O1.001", "v2"}, {"c/BAK/O1.002", "v1"}},
      "copied over");
  EXPECT_FALSE(store.CommitCopy("C:\\IN\\MISSING.NC"));
  EXPECT_FALSE(store.MoveIn("C:\\NC\\MISSING.NC"));
  // The program's own name in other letters is no replacement.
  EXPECT_TRUE(store.MoveIn("C:\\NC\\o1.nc"));
  disk.Expect({{"c/NC/O1.NC", "v3"}, {"c/BAK/O1.001", "v2"}, {"c/BAK/O1.002", "v1"}}, "same file");
  EXPECT_EQ(Hidden(disk / "c/NC"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavo
