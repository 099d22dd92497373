// An LSV2 control with a tool magazine as a shop runs it: tavo headless with
// the machine's channel on a pseudo-terminal and its Bilz chip station on a
// second one, both played by tavo-sim's magazine control. The control puts
// a tool in and takes one out; every byte tavo sends on the control's line
// is checked, and so are the chip and the magazine the control keeps.

#include <thread>

#include "e2e_fixture.h"
#include "lsv2_wire.h"
#include "tools/bilz_chip_text.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

using namespace lsv2_wire;

// The chip of a tool in the magazine's layout (data block and blank name).
std::string Chip(int tool, int life, double length, double radius, bool large) {
  MillToolRecord t;
  t.number = tool;
  t.length = length;
  t.radius = radius;
  MillNominalRecord n;
  n.number = tool;
  n.lifeTime = static_cast<std::uint16_t>(life);
  n.flag116 = large ? 1 : 0;
  std::string text, error;
  EXPECT_TRUE(BilzChipText(BilzFormat::kXcase, t, n, life, 1, text, error)) << error;
  text.resize(64, ' ');
  return text + std::string(62, ' ');
}

TEST_F(TavoE2e, Lsv2MagazineToolsInAndOutWithTheirChips) {
  struct Case {
    std::string name, event, magazine, chipBefore, column, message, wire, magazineAfter, chipAfter;
  } cases[] = {
      {"in", "in 4", "", Chip(12, 45, 100.5, 4, true), "melding", "Verkt\xF8y 12 ble lastet inn",
       kTaken + Sent("R TD  00 001200 045 90 00 +100.500 +004.000 +000.000 +000.000 "),
       "4 12 1 45 100.500 4.000\n", Chip(12, 45, 100.5, 4, true)},
      {"out", "out 3", "3 12 1 17 100.5 4\n", Chip(12, 45, 100.5, 4, true), "melding",
       "Verkt\xF8y 12 ble lastet ut", kTaken + Sent("R TD  "), "", Chip(12, 17, 100.5, 4, true)},
      {"no-life", "in 4", "", Chip(12, 0, 100.5, 4, false), "status",
       "Verkt\xF8yet mangler levetid", kTaken + Sent("M MBF "), "", Chip(12, 0, 100.5, 4, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string magazine = dir_.Write("magazine-" + c.name + ".txt", c.magazine);
    const std::string chip = dir_.Write("chip-" + c.name + ".bin", c.chipBefore);
    const std::string wire = dir_ / ("wire-" + c.name + ".bin");
    const std::string bilz = dir_ / ("ttyBILZ-" + c.name);
    Machine m;
    m.keys = "Protokoll=LSV2TOOL\r\nLommer=20\r\nBilzPort=COM9\r\n";
    m.portKeys = "XonXoff=False\r\nTimeMultiplier=200\r\nTimeOut=3\r\n";
    m.script = "lsv2mag --magazine " + magazine + " --chip " + chip + " --bilz-pty " + bilz +
               " --wire " + wire + " --event \"" + c.event + "\" --idle 3000\n";
    Start({m}, "[COM9]\r\nEnhet=" + bilz + "\r\nTimeMultiplier=200\r\nTimeOut=5\r\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Saw(1, c.column, c.message, 30s)) << Out();
    EXPECT_EQ(SimDone(1, 40s), 0) << SimLog(1);
    EXPECT_EQ(ReadFile(wire), c.wire);
    EXPECT_EQ(ReadFile(magazine), c.magazineAfter);
    EXPECT_EQ(ReadFile(chip), c.chipAfter);
    Stop();
    StopSims();
  }
}

}  // namespace
}  // namespace tavo::e2e
