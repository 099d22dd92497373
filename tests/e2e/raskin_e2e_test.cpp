// The Raskin line dialog end to end: the real tavo with tavo-sim playing the
// control over a pseudo-terminal. The operator's send and fetch (through the
// command server) go a line per DLE "7"; what the control took and what was
// stored are checked byte for byte.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "support/free_port.h"

namespace tavo {
namespace {

using e2e::kStay;
using e2e::TcpCommand;

class RaskinE2e : public e2e::TavoE2e {
 protected:
  // Machine 1 on RASKIN playing script, with the command server on.
  int StartRaskin(const std::string& script) {
    const int tcpPort = test::FreeLoopbackPort();
    EXPECT_GT(tcpPort, 0);
    e2e::Machine m;
    m.keys = "Protokoll=RASKIN\r\nExt=.NC\r\n";
    m.portKeys = "XonXoff=False\r\nTimeMultiplier=1000\r\nTimeOut=2\r\n";
    m.script = script;
    Start({m}, "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort) +
                   "\r\n");
    return tcpPort;
  }
};

TEST_F(RaskinE2e, TheOperatorsSendAndFetchGoLineByLine) {
  dir_.Write("nc1/P1.NC", "%\r\nG1 X1\r\nM30\r\n");
  dir_.Write("prog.txt", "$O1234 (PART)\r\nG0 X0\r\nM30\r\n");
  dir_.Write("nc1/O1234PART.NC", "OLD\r\n");
  const std::string got = dir_ / "got.txt";
  const int port =
      StartRaskin("raskin read " + got + "\nraskin punch " + (dir_ / "prog.txt") + "\n" + kStay);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(port, "SEND;1;P1.NC\r\n"), "OK");
  ASSERT_TRUE(WaitForFile(got, "%\r\nG1 X1\r\nM30\r\n")) << Out() << SimLog(1);
  ASSERT_TRUE(Saw(1, "status", "Sending slutt")) << Out();

  EXPECT_EQ(TcpCommand(port, "HENT;1;1234.NC\r\n"), "OK");
  ASSERT_TRUE(WaitForFile(Nc(1) + "O1234PART.NC", "$O1234 (PART)\r\nG0 X0\r\nM30\r\n"))
      << Out() << SimLog(1);
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234PART.Bak", "OLD\r\n")) << Out();
  EXPECT_TRUE(Saw(1, "status", "Data lagret")) << Out();
}

TEST_F(RaskinE2e, AControlThatAnswersWrongOrStopsChangesNothing) {
  dir_.Write("nc1/P2.NC", "G1\r\nG2\r\n");
  dir_.Write("prog.txt", "$O77\r\nG1\r\nG2\r\n");
  dir_.Write("nc1/O77.NC", "OLD\r\n");
  // The send's handshake is spoilt; the fetch stops after two lines.
  const int port = StartRaskin("raskin read " + (dir_ / "never.txt") + " --spoil\nraskin punch " +
                               (dir_ / "prog.txt") + " --lose 2\n" + kStay);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(port, "SEND;1;P2.NC\r\n"), "OK");
  ASSERT_TRUE(Saw(1, "melding", "Fikk ikke kontakt med CNC")) << Out();

  EXPECT_EQ(TcpCommand(port, "HENT;1;O77.NC\r\n"), "OK");
  ASSERT_TRUE(Saw(1, "status", "Henting avbrutt")) << Out() << SimLog(1);
  EXPECT_EQ(e2e::ReadFile(Nc(1) + "O77.NC"), "OLD\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.txt"));
}

}  // namespace
}  // namespace tavo
