// The tape-reader variants and the hybrid dialog end to end: the real tavo
// with tavo-sim playing the control over a pseudo-terminal, checking what
// goes over the wire and what lands on disk, byte for byte.

#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::kStay;
using e2e::Nuls;
using e2e::ReadFile;

class TapeVariantsE2e : public e2e::TavoE2e {};

const std::string kData = "O55\r\nG1 X1\r\nG1 X2\r\n";
// The program as it goes on a line with EOB [LF].
const std::string kWire = "O55\nG1 X1\nG1 X2\n";

// The machine asks for O55 and reads; the send begins with the header the
// control's tape input takes as the name.
TEST_F(TapeVariantsE2e, OkumaAnnouncesASendWithItsHeader) {
  dir_.Write("nc1/O55.NC", kData);
  Start({{"Protokoll=OKUMA\r\nExt=.NC\r\nVenteTid=1\r\nStoppKode=%\r\nMaxNull=3\r\n",
          "EOB=[LF]\r\n",
          {},
          "request O55\nread " + (dir_ / "got.bin") + " --raw --start-signal none --idle 1500\n"}});
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(1), 0) << SimLog(1);
  EXPECT_EQ(ReadFile(dir_ / "got.bin"), "\x11$O55.MIN    %" + kWire + "%" + Nuls(3));
}

TEST_F(TapeVariantsE2e, Dc2ControlPunchesOnThePcsXon) {
  dir_.Write("o7.nc", "\r\n(O7)\r\nG1 X1\r\nG1 X2\r\n");
  Start({{"Protokoll=DC2\r\nStoppKode=%\r\n",
          "",
          {},
          "dc2 punch " + (dir_ / "o7.nc") + "\n" + kStay}});
  ASSERT_TRUE(WaitForFile(Nc(1) + "O7.NC", "(O7)\r\nG1 X1\r\nG1 X2\r\n")) << Out();
  EXPECT_TRUE(Saw(1, "status", "Data lagret")) << Out();
}

TEST_F(TapeVariantsE2e, Dc2SendWaitsForTheControlsXonOrGoesAfterItsSilence) {
  struct {
    const char* what;
    const char* option;
    std::string got;  // after the first DC2
  } cases[] = {
      // Answered: the PC says "go" with XON, then the program.
      {"answered", "", "\x11%" + kWire + "%" + Nuls(2)},
      // Silent: the other two DC2 of Repeter 3, then the program anyway.
      {"silent", " --silent", "\x12\x12\x11%" + kWire + "%" + Nuls(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("nc1/O55.NC", kData);
    Start({{"Protokoll=DC2\r\nVenteTid=1\r\nStoppKode=%\r\nRepeter=3\r\nMaxNull=2\r\n",
            "EOB=[LF]\r\n",
            {},
            "request O55\ndc2 read " + (dir_ / "got.bin") + c.option + " --idle 1500\n"}});
    ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
    ASSERT_EQ(SimDone(1), 0) << SimLog(1);
    EXPECT_EQ(ReadFile(dir_ / "got.bin"), c.got);
    if (*c.option) {
      EXPECT_TRUE(Saw(1, "melding", "Xon startet ikke overf\xF8ringen")) << Out();
    }
    ASSERT_EQ(Stop(), 0);
    StopSims();
  }
}

TEST_F(TapeVariantsE2e, EchoCheckRepeatsALostEchoAndStopsAtAWrongOne) {
  struct {
    const char* what;
    const char* fault;
    std::string got;
    const char* status;
  } cases[] = {
      // Byte 3 ("5", after XON-free "%", "O", "5") loses its echo and goes again.
      {"lost echo", " --lose 2", "\x11%O55" + kWire.substr(2) + "%", "Fil sendt"},
      {"wrong echo", " --wrong 2", "\x11%O5", "Sending avbrutt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("nc1/O55.NC", kData);
    Start({{"Protokoll=ECHO\r\nVenteTid=1\r\nStoppKode=%\r\nRepeter=1\r\n",
            "EOB=[LF]\r\n",
            {},
            "request O55\necho read " + (dir_ / "got.bin") + c.fault + " --idle 1500\n"}});
    ASSERT_TRUE(Saw(1, "status", c.status)) << Out();
    ASSERT_EQ(SimDone(1), 0) << SimLog(1);
    EXPECT_EQ(ReadFile(dir_ / "got.bin"), c.got);
    ASSERT_EQ(Stop(), 0);
    StopSims();
  }
}

TEST_F(TapeVariantsE2e, EchoRccReceptionIsEchoedAndStoredComplete) {
  dir_.Write("o8.nc", "\n(O8)\nG1 X1\nG1 X2\n");
  Start({{"Protokoll=ECHO\r\nRCC=True\r\nStoppKode=%\r\n",
          "XonXoff=False\r\n",
          {},
          "echo punch " + (dir_ / "o8.nc") + " --trailer 2\n" + kStay}});
  ASSERT_TRUE(WaitForFile(Nc(1) + "O8.NC", "(O8)\r\nG1 X1\r\nG1 X2\r\n")) << Out() << SimLog(1);
  EXPECT_TRUE(Saw(1, "status", "Data lagret")) << Out();
}

TEST_F(TapeVariantsE2e, HybridDialogUploadsAndDownloads) {
  dir_.Write("part.txt", "G1 X1\r\nG1 X2\r\nM30\r\n");
  dir_.Write("nc1/7.NC", "G0 X0\r\n\r\nG1 Z5\r\n");
  dir_.Write("nc1/13.NC", "OLD\r\n");
  Start({{"Protokoll=HYBRID\r\nExt=.NC\r\nStoppKode=%\r\n",
          "XonXoff=False\r\n",
          {},
          "hybrid upload 13 " + (dir_ / "part.txt") + " --answer Y\nhybrid download 7 " +
              (dir_ / "got.txt") + " --idle 1000\n" + kStay}});
  ASSERT_TRUE(WaitForFile(Nc(1) + "13.NC", "G1 X1\r\nG1 X2\r\nM30\r\n")) << Out() << SimLog(1);
  // The previous program becomes the backup once the new one is in place.
  EXPECT_TRUE(WaitForFile(Nc(1) + "13.Bak", "OLD\r\n")) << Out();
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out() << SimLog(1);
  ASSERT_TRUE(WaitForFile(dir_ / "got.txt", "G0 X0\nG1 Z5\n")) << SimLog(1);
}

}  // namespace
}  // namespace tavo
