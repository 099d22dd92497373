/*
 * Checks that ShellOpen starts a program in the given directory, splitting the parameter string
 * shell-style so that the quoted "b c" stays a single argument; the script writes its arguments to
 * ut.txt, which the test polls for.
 */
#include "platform/shell_open.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

TEST(ShellOpen, StartsAProgramWithItsParametersInTheDirectory) {
  test::TempDir d;
  std::string script = d.Write("prog.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > ut.txt\n");
  ::chmod(script.c_str(), 0755);
  d.Write("arbeid/.keep", "");
  ASSERT_TRUE(ShellOpen(script, "a \"b c\" d", d / "arbeid"));
  for (int i = 0; i < 200 && !HostFs::FileExists(d / "arbeid/ut.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(d.Read("arbeid/ut.txt"), "a|b c|d|");
}

}  // namespace
}  // namespace tavo
