#pragma once
// A test that starts the real tavo program with an environment of its own:
// the registry store, the run directory (single-instance lock and socket),
// the XDG directories and TMPDIR all lie in the test's temporary directory,
// so the program touches nothing of the user's and nothing of another test.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo::test {

class ProgramFixture : public ::testing::Test {
 protected:
  // The program is $TAVO_BIN, else builtIn (the path a test executable was
  // built with, may be null). Without either the test fails, or is skipped
  // with skipWithoutProgram.
  explicit ProgramFixture(const char* builtIn = nullptr, bool skipWithoutProgram = false);
  ~ProgramFixture() override;

  void SetUp() override;

  // Runs the program with env_ to its end (killed after the time-out).
  ProcessResult Tavo(const std::vector<std::string>& args, const std::string& input = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A fresh pseudo-terminal for a machine line: returns the path of its far
  // end ("" on failure); this end stays open until the test ends.
  std::string Pty();

  TempDir dir_;
  std::string bin_;
  std::map<std::string, std::string> env_;

 private:
  const char* builtIn_;
  bool skipWithoutProgram_;
  std::vector<int> ptys_;
};

}  // namespace tavo::test
