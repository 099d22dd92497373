// A Heidenhain channel moving files with LSV2 file telegrams: the real tavo
// headless, tavo-sim playing the control's file server over a
// pseudo-terminal. Every byte tavo puts on the line is checked, and so is
// what each side keeps.

#include <filesystem>
#include <thread>

#include "e2e_fixture.h"
#include "lsv2_wire.h"
#include "support/free_port.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

using namespace lsv2_wire;
const std::string kNul(1, '\0');

// A telegram of tavo's that the control answers.
std::string Asked(const std::string& text) {
  return Sent(text) + kTaken;
}

class HhLsv2E2e : public TavoE2e {
 protected:
  // One Heidenhain machine with LSV2 file transfer, its control serving
  // the file memory; the TCP command server presses the buttons.
  void StartControl(const std::vector<std::string>& options, const std::string& keys = "") {
    tcpPort_ = test::FreeLoopbackPort();
    ASSERT_GT(tcpPort_, 0);
    memory_ = dir_ / "memory";
    dir_.Write("memory/.keep", "");
    wire_ = dir_ / "wire.bin";
    log_ = dir_ / "control.log";
    Machine m;
    // Katalog is given: the fixture would take UnderKatalog for it.
    m.keys = "Protokoll=HHLSV2\r\nKatalog=" + Nc(1) + "\r\nExt=.H\r\n" + keys;
    m.portKeys = "XonXoff=False\r\nTimeMultiplier=200\r\nTimeOut=3\r\n";
    m.script =
        "hhlsv2 serve --dir " + memory_ + " --log " + log_ + " --wire " + wire_ + " --idle 4000";
    for (const std::string& o : options)
      m.script += " " + o;
    m.script += "\n";
    Start({m}, "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort_) +
                   "\r\n");
    std::this_thread::sleep_for(1500ms);
  }
  // The result code the machine table holds (last field of STATUS).
  std::string Result() {
    std::string status = TcpCommand(tcpPort_, "STATUS;1\r\n");
    return status.substr(status.rfind(';') + 1);
  }

  int tcpPort_ = 0;
  std::string memory_, wire_, log_;
};

// The whole send: log in, change to the directory, open the file, two
// lines of 50 characters in each block, close, log out; the control's
// file is the program byte for byte.
TEST_F(HhLsv2E2e, ProgramSentToTheControlsFileMemory) {
  const std::string a(50, 'A'), b(50, 'B'), c(50, 'C');
  const std::string program = a + "\r\n" + b + "\r\n" + c + "\r\n";
  dir_.Write("nc1/1234.H", program);
  dir_.Write("memory/SUB/.keep", "");
  StartControl({}, "UnderKatalog=SUB\r\nLeseHendelser=True\r\n");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;1234.H\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Sende 1234.H", 30s)) << Out();
  EXPECT_TRUE(Saw(1, "status", "Sending ferdig", 30s)) << Out();
  EXPECT_TRUE(WaitForFile(memory_ + "/SUB/1234.H", program)) << ReadFile(log_);
  EXPECT_EQ(ReadFile(wire_), Asked("A_LGFILE" + kNul) + Asked("C_DCSUB" + kNul) +
                                 Asked("C_FL1234.H" + kNul) + Asked("S_FL" + a + kNul + b + kNul) +
                                 Asked("S_FL" + c + kNul) + Sent("T_FD") + Asked("A_LO"));
  EXPECT_EQ(Result(), "1");
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
  EXPECT_NE(EventLog(1).find("Fil sendt til CNC: 1234.H"), std::string::npos) << EventLog(1);
}

// The fetch: the control's lines end with NUL, which the channel turns
// into line ends; the program is stored under the field's name.
TEST_F(HhLsv2E2e, ProgramFetchedFromTheControlsFileMemory) {
  StartControl({});
  ASSERT_FALSE(HasFatalFailure());
  dir_.Write("memory/4711.H", "G1 X0\r\nM30\r\n");
  EXPECT_EQ(TcpCommand(tcpPort_, "HENT;1;4711.H\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Motta 4711.H", 30s)) << Out();
  EXPECT_TRUE(Saw(1, "status", "Mottak ferdig", 30s)) << Out();
  EXPECT_TRUE(WaitForFile(Nc(1) + "4711.H", "G1 X0\r\nM30\r\n")) << Out() << ReadFile(log_);
  // The control's log: "<" what it took, ">" what it sent.
  EXPECT_EQ(ReadFile(log_),
            "< A_LGFILE[NUL]\n> T_OK\n< R_FL4711.H[NUL]\n> S_FLG1 X0[NUL]M30[NUL]\n"
            "< T_OK\n> T_FD\n< A_LO\n> T_OK\n");
  EXPECT_EQ(ReadFile(wire_),
            Asked("A_LGFILE" + kNul) + Asked("R_FL4711.H" + kNul) + Asked("T_OK") + Asked("A_LO"));
  EXPECT_EQ(Result(), "1");
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
}

// The control refuses: a file it has already (logged out all the same), a
// login, a file it does not have. Nothing is reported as done.
TEST_F(HhLsv2E2e, RefusalsEndTheExchangeWithTheirText) {
  struct Case {
    std::vector<std::string> options;
    std::string request, message, wire;
  } cases[] = {
      {{},
       "SEND;1;1234.H",
       "Filen eksisterer fra f\xF8r",
       Asked("A_LGFILE" + kNul) + Asked("C_FL1234.H" + kNul) + Asked("A_LO")},
      {{"--refuse-login"}, "SEND;1;1234.H", "P\xE5logging feilet", Asked("A_LGFILE" + kNul)},
      {{},
       "HENT;1;99.H",
       "Ukjent telegram: T_ER",
       Asked("A_LGFILE" + kNul) + Asked("R_FL99.H" + kNul) + Asked("A_LO")},
  };
  dir_.Write("nc1/1234.H", "N10 M30\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dir_.Write("memory/1234.H", "OLD\r\n");
    StartControl(c.options);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(TcpCommand(tcpPort_, c.request + "\r\n"), "OK");
    EXPECT_TRUE(Saw(1, "melding", c.message, 30s)) << Out();
    EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
    EXPECT_EQ(ReadFile(wire_), c.wire);
    EXPECT_EQ(ReadFile(memory_ + "/1234.H"), "OLD\r\n");
    EXPECT_FALSE(Exists(Nc(1) + "99.H"));
    EXPECT_EQ(Result(), "0");
    Stop();
    StopSims();
    std::remove(wire_.c_str());
    std::remove(log_.c_str());
  }
}

}  // namespace
}  // namespace tavo::e2e
