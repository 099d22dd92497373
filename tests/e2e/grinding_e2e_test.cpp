// ELB and Blohm grinding machines as a shop runs them: tavo headless with
// the machine's channel on a pseudo-terminal, and tavo-sim playing the
// control's side of 3964R. The telegrams the control takes are checked byte
// for byte, floats included, and so is the correction program it keeps.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "e2e_fixture.h"
#include "support/free_port.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

class GrindingE2e : public TavoE2e {};

// The telegram as the control writes it down: hex bytes, DLEs reduced.
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int c : v)
    s.push_back(static_cast<char>(c));
  return s;
}

TEST_F(GrindingE2e, ElbReportGoesToTheControlWhenItChanges) {
  const std::string report = dir_ / "meas/ActData.Dat";
  dir_.Write("meas/ActData.Dat", "old\r\n");
  const std::string taken = dir_ / "taken.txt";
  Machine m;
  m.keys = "Protokoll=ELB\r\nAutoSend=True\r\nFilNavn=" + report + "\r\n";
  m.portKeys = "XonXoff=False\r\nTimeOut=10\r\n";
  m.script = "3964r receive " + taken + " --count 3 --answer [NUL][NUL][NUL][NUL][DLE][ETX]\n" +
             std::string(kStay);
  Start({m});
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_for(50ms);
  dir_.Write("meas/ActData.Dat",
             "Opr. OLA\r\nMatr.no. M-77/1 Stage 2\r\nSide 1\r\n#\r\nP1     0.5 -1.5 0 10 1\r\n");

  const std::string header = "00 00 41 44 22 01 00 ";
  const std::string start =
      header + "11 06 07 00 20 " + Hex(std::string(24, '\0')) + " 00 02 00 00 00 01 00 01 10 03\n";
  const std::string values = header + "0B 06 07 00 14 " +
                             Hex(B({0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x9F, 0xFF, 0xFF, 0xF3, 0x68,
                                    0xDB, 0x8B, 0x04, 0x50, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00})) +
                             " 10 03\n";
  const std::string end = header + "11 06 07 00 20 " + Hex("M-77      ") + " " +
                          Hex(std::string(14, '\0')) + " 00 02 00 00 00 01 00 02 10 03\n";
  EXPECT_TRUE(WaitForFile(taken, start + values + end)) << ReadFile(taken) << Out();
  EXPECT_TRUE(Saw(1, "status", "Sending ferdig - 1")) << Out();
}

// The control starts a telegram of its own just as tavo does: tavo (low
// priority) takes it first, then sends; the control NAKs the first block,
// which goes again from a new STX.
TEST_F(GrindingE2e, ElbYieldsToTheControlAndResendsANakedBlock) {
  const std::string report = dir_ / "meas/ActData.Dat";
  dir_.Write("meas/ActData.Dat", "old\r\n");
  const std::string taken = dir_ / "taken.txt";
  Machine m;
  m.keys = "Protokoll=ELB\r\nAutoSend=True\r\nFilNavn=" + report + "\r\n";
  m.portKeys = "XonXoff=False\r\nTimeOut=10\r\n";
  m.script = "3964r receive " + taken +
             " --count 1 --nak 1 --react R[DLE][DLE][DLE][ETX] --answer "
             "[NUL][NUL][NUL][NUL][DLE][ETX]\n" +
             std::string(kStay);
  Start({m});
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_for(50ms);
  dir_.Write("meas/ActData.Dat", "Matr.no. M-77 Stage 2\r\nSide 1\r\n");
  const std::string start = "00 00 41 44 22 01 00 11 06 07 00 20 " + Hex(std::string(24, '\0')) +
                            " 00 02 00 00 00 01 00 01 10 03\n";
  EXPECT_TRUE(WaitForFile(taken, start)) << ReadFile(taken) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Egenmelding: R[DLE][DLE][DLE][ETX]")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Sender slutt-telegram")) << Out();
}

// A Blohm telegram as the control writes it down: the fixed bytes, the
// body's length, the header padded to 8, two NULs, the data, DLE ETX.
std::string BlohmLine(const std::string& header, const std::string& data) {
  std::string body = header + std::string(8 - header.size(), ' ') + std::string(2, '\0') + data;
  return "00 00 41 44 22 02 00 06 07 07 00 " + Hex(std::string(1, static_cast<char>(body.size()))) +
         " " + Hex(body) + " 10 03\n";
}

std::string BlohmParameter(const std::string& assignment) {
  return BlohmLine("PRRPA", "") + BlohmLine("RNRPA E", "% RPA1\n" + assignment + "\nM02\n");
}

// A correction program sent on a terminal's request: the control first
// reads R977 as busy, so tavo asks again; then R976 is set, the program
// goes in 116-character blocks without its blanks, the last block is
// repeated as the end, and R976 and R978 are written.
TEST_F(GrindingE2e, BlohmTakesACorrectionProgramOnceR977IsZero) {
  const int tcpPort = test::FreeLoopbackPort();
  ASSERT_GT(tcpPort, 0);
  std::string program;
  for (int n = 1; n <= 10; ++n)
    program += "N" + std::to_string(n * 10) + " G1 X10.5 Y-2.25\r\n";
  dir_.Write("nc1/KORR.NC", program);
  const std::string taken = dir_ / "taken.txt", kept = dir_ / "kept.nc";
  Machine m;
  m.keys = "Protokoll=BLOHM\r\n";
  m.portKeys = "XonXoff=False\r\nTimeOut=10\r\n";
  m.script = "blohm --busy 1 --idle 8000 --log " + taken + " --out " + kept + "\n";
  Start({m},
        "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort) + "\r\n");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(tcpPort, "SEND;1;KORR.NC\r\n"), "OK");

  std::string compact;
  for (char c : program)
    if (c != ' ') compact.push_back(c);
  ASSERT_GT(compact.size(), 116u);
  const std::string first = compact.substr(0, 116);
  std::string last = compact.substr(116);
  last.resize(116, ' ');
  const std::string poll = BlohmLine("PTRPA  1", " 00977000977") + BlohmLine("RERPA", "");
  // The frame byte for byte once, then by the helper.
  ASSERT_EQ(BlohmLine("PRRPA", ""),
            "00 00 41 44 22 02 00 06 07 07 00 0A 50 52 52 50 41 20 20 20 00 00 10 03\n");
  const std::string wire = poll + poll + BlohmParameter("R976=1") + BlohmLine("PRTOA", "") +
                           BlohmLine("RNTOA", first) + BlohmLine("RNTOA", last) +
                           BlohmLine("RNTOA E", last) + BlohmParameter("R976=0") +
                           BlohmParameter("R978=0");
  EXPECT_TRUE(Saw(1, "status", "Korreksjoner sendt", 30s)) << Out() << SimLog(1);
  EXPECT_TRUE(WaitForFile(taken, wire)) << ReadFile(taken);
  EXPECT_TRUE(WaitForFile(kept, first + last)) << ReadFile(kept);
  EXPECT_TRUE(Saw(1, "melding", "Venter p\xE5 R977 = 0")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Parameter R978=0 satt")) << Out();
  EXPECT_EQ(SimDone(1, 30s), 0) << SimLog(1);
  EXPECT_NE(SimLog(1).find("R976=0\nR977=0\nR978=0\n"), std::string::npos) << SimLog(1);
}

}  // namespace
}  // namespace tavo::e2e
