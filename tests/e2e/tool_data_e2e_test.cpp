// Tool data end to end: a presetter on one line sends a measured tool, tavo
// stores it in the system's register and writes the system's table, and a
// machine on another line then reads its tool table from that register.

#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tavo {
namespace {

using e2e::kStay;
using e2e::Machine;
using e2e::ReadFile;

class ToolDataE2e : public e2e::TavoE2e {};

TEST_F(ToolDataE2e, APresettersToolReachesTheMachinesTable) {
  const std::string reg = Nc(2) + "P1.TDM";
  const std::string table = dir_ / "FANUC.NC";
  Machine presetter{
      "Protokoll=FORINST\r\nForinnstiller=MICROSET\r\nSystem1=DIAMETER\r\nToolReg=" + reg + "\r\n",
      "",
      {},
      "send \"T:12 SY:1 X(D):20.000 Z(L):150.5[CR][LF]\"\n" + std::string(kStay)};
  Machine machine{"ToolProtokoll=FANUC\r\nToolReg=" + Nc(2) + "\r\nVenteTid=1\r\nTrailer=0\r\n",
                  "",
                  {},
                  "wait 3000\nrequest P1.TDM\nread " + (dir_ / "got.bin") +
                      " --raw --start-signal none --idle 1500\n"};
  // The system's own section, beside the program's keys.
  Start({presetter, machine},
        "[System1]\r\nToolProtokoll=FANUC\r\nToolNavn=" + table + "\r\n[Program]\r\n");
  ASSERT_TRUE(Saw(1, "melding", "Verkt\xF8ydataene er lagret")) << Out();
  const std::string lines = "G10 G90 P12 R150500\r\nG10 G90 P32 R20000\r\n";
  EXPECT_EQ(ReadFile(table), "%\r\n:5007\r\n" + lines + "M30\r\n%\r\n");

  ASSERT_TRUE(Saw(2, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(2), 0) << SimLog(2);
  EXPECT_NE(ReadFile(dir_ / "got.bin").find(lines), std::string::npos)
      << ReadFile(dir_ / "got.bin");
}

}  // namespace
}  // namespace tavo
