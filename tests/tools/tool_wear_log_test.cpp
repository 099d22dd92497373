// The tool-wear log: the text of a wear message and the lines of the file.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/tool_wear_log.h"

namespace tavo {
namespace {

// The text after the "R WD I " prefix with its spaces removed; shorter messages give an empty
// string.
TEST(ToolWearLog, TextOfAWearMessage) {
  EXPECT_EQ(ToolWearText("R WD I 12; 4 5;OK "), "12;45;OK");
  EXPECT_EQ(ToolWearText("R WD I "), "");
  EXPECT_EQ(ToolWearText("R WD"), "");
}

// Each call appends one CRLF-terminated line to the machine's CSV, and a trailing slash on the
// directory names the same file.
TEST(ToolWearLog, LinesAreAppendedToTheMachinesFile) {
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(AppendToolWear(dir.path(), "FRES1", "12;45", error)) << error;
  ASSERT_TRUE(AppendToolWear(dir.path() + "/", "FRES1", "13;0", error)) << error;
  EXPECT_EQ(dir.Read("FRES1.CSV"), "12;45\r\n13;0\r\n");
}

// Each bad name fails with an error naming it, and nothing is written beside the logs directory.
TEST(ToolWearLog, NamesLeavingTheDirectoryAreRefused) {
  test::TempDir dir;
  dir.Write("logs/keep.txt", "");
  const std::string logs = dir / "logs";
  for (const char* name : {"", "..\\SECRET", "../SECRET", "sub/x", "C:X", "*", "A\x01"}) {
    std::string error;
    EXPECT_FALSE(AppendToolWear(logs, name, "1", error)) << name;
    EXPECT_EQ(error, "Ugyldig loggnavn for verkt\xF8yslitasje: " + std::string(name));
  }
  EXPECT_EQ(dir.Read("SECRET.CSV"), "");
  std::string error;
  // A directory that does not exist fails even for a valid name.
  EXPECT_FALSE(AppendToolWear(dir / "missing", "X", "1", error));
}

}  // namespace
}  // namespace tavo
