/*
 * Checks DeleteFiles on a wildcard path, and that message boxes and the folder chooser go through
 * the operator installed for the test, which records each one.
 */
#include "core/shared_routines.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

TEST(SharedRoutines, DeleteFilesRemovesMatchingPlainFilesOnly) {
  test::TempDir d;
  d.Write("Maskin1.Log", "a");
  d.Write("MASKIN2.sdv", "b");
  d.Write("Andre.txt", "c");
  d.Write("Maskin3.dir/inne.txt", "d");  // a directory that matches is skipped
  // The pattern also matches MASKIN2.sdv, so matching ignores case; a directory that does not
  // exist makes it return false.
  EXPECT_TRUE(DeleteFiles(d.path() + "\\Maskin*.*"));
  EXPECT_FALSE(HostFs::Exists(d / "Maskin1.Log"));
  EXPECT_FALSE(HostFs::Exists(d / "MASKIN2.sdv"));
  EXPECT_TRUE(HostFs::Exists(d / "Andre.txt"));
  EXPECT_TRUE(HostFs::Exists(d / "Maskin3.dir/inne.txt"));
  EXPECT_FALSE(DeleteFiles(d / "mangler/*.*"));
}

TEST(SharedRoutines, BoxesAndFolderChooserGoThroughTheOperator) {
  test::TempDir d;
  auto op = std::make_shared<test::ScriptedOperator>();
  test::ScopedOperator scope(op);
  ShowWarning("Advarsel", "Tekst");
  op->Choose(d.path());
  std::string dir = d / "finnes-ikke";
  EXPECT_TRUE(BrowseForFolder("Velg katalog", "", dir));
  EXPECT_EQ(dir, d.path());
  op->Cancel();
  EXPECT_FALSE(BrowseForFolder("Velg katalog", "", dir));
  auto boxes = op->boxes();
  // The warning and both chooser calls each leave one record.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, "Advarsel");
  EXPECT_EQ(boxes[0].text, "Tekst");
}

}  // namespace
}  // namespace tavo
