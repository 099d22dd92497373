// An ELB grinding machine as a shop runs it: tavo headless with an ELB
// channel whose port is a pseudo-terminal, and tavo-sim playing the
// control's side of 3964R. The telegrams the control takes are checked byte
// for byte, floats included.

#include <cstdio>
#include <thread>

#include "e2e_fixture.h"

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

}  // namespace
}  // namespace tavo::e2e
