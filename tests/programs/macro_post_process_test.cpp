/*
 * Tests PostProcessFile, which writes a received file into a program file by the machine's
 * post-processing rule, and ReadPostProcess, which reads the EtterBehandling key. Under Prosjektor
 * each two lines are joined into one with CRLF ends, and an empty input counts as failure. Failing
 * runs leave the received file as it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "programs/post_process.h"
#include "support/ini_fixture.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::Box;
using test::ScopedOperator;
using test::ScriptedOperator;
using test::TempDir;

TEST(MacroPostProcess, ProsjektorJoinsLinesInPairs) {
  struct Case {
    const char* what;
    std::string input;
    bool ok;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"four lines", "A\r\nB\r\nC\r\nD\r\n", true, "AB\r\nCD\r\n"},
      {"an odd last line stands alone", "A\nB\nC", true, "AB\r\nC\r\n"},
      {"empty lines are lines", "\r\nB\r\n\r\n", true, "B\r\n\r\n"},
      {"nothing to write", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string rx = dir.Write("Maskin1.RX", c.input);
    EXPECT_EQ(PostProcessFile(PostProcess::kProsjektor, rx, dir / "P1.NC"), c.ok);
    EXPECT_EQ(dir.Read("P1.NC"), c.expected);
  }
}

TEST(MacroPostProcess, FailuresWriteNothingUsable) {
  TempDir dir;
  std::string rx = dir.Write("Maskin1.RX", "A\nB\n");
  // The three failures are a missing input, a missing target directory, and a target that is the
  // input.
  EXPECT_FALSE(PostProcessFile(PostProcess::kProsjektor, dir / "NONE", dir / "P1.NC"));
  EXPECT_FALSE(PostProcessFile(PostProcess::kProsjektor, rx, dir / "no/dir/P1.NC"));
  EXPECT_FALSE(PostProcessFile(PostProcess::kProsjektor, rx, rx));
  EXPECT_EQ(dir.Read("Maskin1.RX"), "A\nB\n");
  // kNone does no post-processing, returns false and leaves P2.NC empty.
  EXPECT_FALSE(PostProcessFile(PostProcess::kNone, rx, dir / "P2.NC"));
  EXPECT_EQ(dir.Read("P2.NC"), "");
}

class MacroPostProcessSetting : public test::IniFixture {};

TEST_F(MacroPostProcessSetting, ReadsTheMachineKey) {
  Configuration c;
  // The ini file is written directly and installed through SetConf instead of UseIni.
  c.iniFileName = dir_.Write("Tavo.ini",
                             "[Maskin1]\r\nEtterBehandling=prosjektor\r\n[Maskin2]\r\n"
                             "[Maskin3]\r\nEtterBehandling=Ingen\r\n"
                             "[Maskin4]\r\nEtterBehandling=Plotter\r\n");
  SetConf(c);
  // The lower-case value is accepted.
  EXPECT_EQ(ReadPostProcess("Maskin1"), PostProcess::kProsjektor);
  EXPECT_EQ(ReadPostProcess("Maskin2"), PostProcess::kNone);
  // Ingen is a valid value: it gives kNone without a message, unlike an unknown value.
  EXPECT_EQ(ReadPostProcess("Maskin3"), PostProcess::kNone);
  EXPECT_TRUE(op_->boxes().empty());
  EXPECT_EQ(ReadPostProcess("Maskin4"), PostProcess::kNone);
  // The unknown value appears upper-cased in the message, with the machine name as caption.
  EXPECT_EQ(
      op_->boxes(),
      (std::vector<Box>{{Box::Kind::kMessage, "Maskin4", "Ugyldig etterbehandling: PLOTTER"}}));
}

}  // namespace
}  // namespace tavo
