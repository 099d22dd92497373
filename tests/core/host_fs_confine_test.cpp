// Confinement of names from outside to the allowed directories.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_fs.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::string_literals;
using test::TempDir;

// Drive C: holds the machine directories MASKIN1 and its name-sharing
// sibling MASKIN10, with links pointing out of and into MASKIN1.
class HostFsConfine : public ::testing::Test {
 protected:
  // Builds the tree before mapping the drives. Out links from MASKIN1 to Secret, Dangling.nc links
  // to a Secret file that does not exist, and Alt/In links into MASKIN1. D: maps to a directory
  // never created, so a D: name can't share a host path with a C: root.
  HostFsConfine() {
    d_.Write("c/NC/Maskin1/Prog.nc", "p");
    d_.Write("c/NC/Maskin1/Sub/deep.nc", "d");
    d_.Write("c/NC/Maskin10/Other.nc", "o");
    d_.Write("c/Secret/key.txt", "k");
    d_.Write("c/Alt/Shared.nc", "s");
    ::symlink((d_ / "c/Secret").c_str(), (d_ / "c/QO/Ttvcso4/Pcp").c_str());
    ::symlink((d_ / "c/Secret/missing.txt").c_str(), (d_ / "c/NC/Maskin1/Dangling.nc").c_str());
    ::symlink((d_ / "c/NC/Maskin1").c_str(), (d_ / "c/Alt/In").c_str());
    HostFs::SetDriveMap({{"C", d_ / "c"}, {"D", d_ / "d"}});
  }
  // SetDriveMap is static, so the mapping would otherwise reach later tests.
  ~HostFsConfine() override { HostFs::SetDriveMap({}); }

  TempDir d_;
};

TEST_F(HostFsConfine, InsideAndOutside) {
  // One root has a trailing backslash and one does not; both spellings must confine alike.
  const std::vector<std::string> roots = {"C:\\NC\\MASKIN1", "C:\\ALT\\"};
  const std::string m1 = d_ / "c/NC/Maskin1";
  struct Case {
    std::string text;
    bool ok;
    // Compared only when ok is true; on refusal the output must keep its preset value.
    std::string host;  // when ok
  } cases[] = {
      {"C:\\NC\\MASKIN1\\PROG.NC", true, m1 + "/Prog.nc"},
      {"c:/nc/maskin1/sub/DEEP.NC", true, m1 + "/Sub/deep.nc"},
      {"C:\\NC\\MASKIN1\\NEW\\NEW.NC", true, m1 + "/NEW/NEW.NC"},
      {"C:\\NC\\MASKIN1", true, m1},
      {"C:\\NC\\MASKIN1\\", true, m1 + "/"},
      {"C:\\NC\\MASKIN1\\SUB\\..\\PROG.NC", true, m1 + "/Prog.nc"},
      {"C:\\ALT\\SHARED.NC", true, d_ / "c/Alt/Shared.nc"},
      {d_ / "c/NC/Maskin1/Prog.nc", true, m1 + "/Prog.nc"},
      // A link pointing in is resolved to where it leads.
      {"C:\\ALT\\IN\\PROG.NC", true, m1 + "/Prog.nc"},
      {"C:\\NC\\MASKIN1\\..\\MASKIN10\\OTHER.NC", false, ""},
      {"C:\\NC\\MASKIN1\\..\\..\\SECRET\\KEY.TXT", false, ""},
      {"C:\\NC\\MASKIN10\\OTHER.NC", false, ""},
      {"C:\\NC\\MASKIN10", false, ""},
      {"C:\\NC", false, ""},
      {"D:\\NC\\MASKIN1\\PROG.NC", false, ""},
      {"\\\\SERVER\\SHARE\\PROG.NC", false, ""},
      {"/etc/passwd", false, ""},
      {d_ / "c/Secret/key.txt", false, ""},
      // Links pointing out, also where they lead nowhere yet.
      {"C:\\NC\\MASKIN1\\OUT\\KEY.TXT", false, ""},
      {"C:\\NC\\MASKIN1\\OUT\\NEW.TXT", false, ""},
      {"C:\\NC\\MASKIN1\\DANGLING.NC", false, ""},
      // Relative texts, control bytes and wildcards.
      {"PROG.NC", false, ""},
      {"..\\SECRET\\KEY.TXT", false, ""},
      {"\\NC\\MASKIN1\\PROG.NC", false, ""},
      {"", false, ""},
      {"C:\\NC\\MASKIN1\\P\x01.NC", false, ""},
      {"C:\\NC\\MASKIN1\\P\tX.NC", false, ""},
      {"C:\\NC\\MASKIN1\\P\0.NC"s, false, ""},
      {"C:\\NC\\MASKIN1\\*.NC", false, ""},
      {"C:\\NC\\MASKIN1\\PROG.N?", false, ""},
      {"C:\\NC\\MASKIN*\\PROG.NC", false, ""},
  };
  // MASKIN10 only shares a prefix with the root MASKIN1, so the cases for it show that containment
  // is checked by whole components.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel shows that a refused name leaves the output untouched rather than cleared.
    std::string host = "unchanged";
    // The "C:\\NC\\MASKIN1\\" case expects the trailing slash to survive on the host side, while
    // ".." inside a root is folded before the check.
    EXPECT_EQ(HostFs::Confine(c.text, roots, host), c.ok);
    EXPECT_EQ(host, c.ok ? c.host : "unchanged");
  }
}

// A root that does not exist yet is still compared by components, so NEW admits NEW\X.NC but not
// NEWER\X.NC. A root that is a link counts by where it leads.
TEST_F(HostFsConfine, Roots) {
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    std::string text;
    bool ok;
  } cases[] = {
      {"no roots", {}, "C:\\NC\\MASKIN1\\PROG.NC", false},
      {"the sibling is a root of its own",
       {"C:\\NC\\MASKIN1", "C:\\NC\\MASKIN10\\"},
       "C:\\NC\\MASKIN10\\OTHER.NC",
       true},
      {"a root that is a link", {"C:\\ALT\\IN"}, "C:\\NC\\MASKIN1\\PROG.NC", true},
      {"a root not made yet", {"C:\\NC\\NEW"}, "C:\\NC\\NEW\\X.NC", true},
      {"a root not made yet, sibling", {"C:\\NC\\NEW"}, "C:\\NC\\NEWER\\X.NC", false},
      {"the parent of the machine's directory", {"C:\\NC\\"}, "C:\\NC\\MASKIN10\\OTHER.NC", true},
      {"empty and relative roots count for nothing",
       {"", "NC", "."},
       "C:\\NC\\MASKIN1\\PROG.NC",
       false},
      {"the whole drive", {"C:\\"}, "C:\\SECRET\\KEY.TXT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string host;
    // Only the verdict is checked here; the host output is not compared.
    EXPECT_EQ(HostFs::Confine(c.text, c.roots, host), c.ok);
  }
}

}  // namespace
}  // namespace tavo
