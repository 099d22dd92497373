/*
 * Base class for tests that picks the program under test and builds an environment pointing the
 * registry, run, XDG data, configuration and runtime locations and TMPDIR into the test's
 * temporary directory. Tavo runs the program with that environment through RunProcess. Pty opens
 * pseudo-terminal masters that the destructor closes.
 */
#include "support/program_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

namespace tavo::test {

ProgramFixture::ProgramFixture(const char* builtIn, bool skipWithoutProgram)
    : builtIn_(builtIn), skipWithoutProgram_(skipWithoutProgram) {}

ProgramFixture::~ProgramFixture() {
  for (int fd : ptys_)
    close(fd);
}

void ProgramFixture::SetUp() {
  const char* bin = std::getenv("TAVO_BIN");
  if (bin == nullptr) bin = builtIn_;
  // GTEST_SKIP returns from SetUp, so the assertion below is reached only when skipping is off.
  if (bin == nullptr && skipWithoutProgram_)
    GTEST_SKIP() << "TAVO_BIN names the program under test";
  ASSERT_NE(bin, nullptr) << "TAVO_BIN names the program under test";
  bin_ = bin;
  env_ = {{"TAVO_REGISTRY_DIR", dir_ / "registry"}, {"TAVO_RUN_DIR", dir_ / "run"},
          {"XDG_DATA_HOME", dir_ / "data"},         {"XDG_CONFIG_HOME", dir_ / "config"},
          {"XDG_RUNTIME_DIR", dir_.path()},         {"TMPDIR", dir_.path()}};
}

ProcessResult ProgramFixture::Tavo(const std::vector<std::string>& args, const std::string& input,
                                   std::chrono::milliseconds timeout) {
  return RunProcess(bin_, args, env_, input, timeout);
}

std::string ProgramFixture::Pty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  if (master < 0) return {};
  // The master is recorded before grantpt and unlockpt, so the destructor closes it even when
  // those steps fail.
  ptys_.push_back(master);
  if (grantpt(master) != 0 || unlockpt(master) != 0) return {};
  char name[128];
  // ptsname_r gives the path of the terminal's far end, which the program under test opens as its
  // line.
  if (ptsname_r(master, name, sizeof name) != 0) return {};
  return name;
}

}  // namespace tavo::test
