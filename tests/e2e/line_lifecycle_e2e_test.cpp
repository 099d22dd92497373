// Lines that go away and come back, for each kind of channel on a serial
// line: a tape channel, an LSV2 channel and a grinding channel (3964R). The
// simulators are killed and their terminals removed, as an unplugged
// adapter's device vanishes; then each comes back at the same path. Every
// channel says so once when the line goes and once when it is back, in the
// row and in the event log, and serves its machine again.

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class LineLifecycleE2e : public TavoE2e {};

TEST_F(LineLifecycleE2e, EveryKindOfLineIsServedAgainWhenItComesBack) {
  const std::string report = dir_ / "meas/ActData.Dat";
  dir_.Write("meas/ActData.Dat", "old\r\n");
  dir_.Write("prog.nc", kProgram);
  dir_.Write("memory/.keep", "");
  const std::string program = "N10 G01 X1\r\nN20 M30\r\n";
  const std::string taken = dir_ / "taken.txt";
  struct Kind {
    const char* name;
    Machine machine;    // as it runs before the line goes
    std::string again;  // what the machine does once the line is back
  } kinds[] = {
      {"tape", {"Hendelser=True\r\n", "", {}, kStay}, "punch " + (dir_ / "prog.nc") + "\n"},
      {"LSV2",
       {"Protokoll=LSV2\r\nHendelser=True\r\n",
        "XonXoff=False\r\nTimeMultiplier=200\r\nTimeOut=3\r\n",
        {},
        kStay},
       "lsv2 serve --dir " + (dir_ / "memory") + " --idle 4000 --request \"TDPP   4711\"\n"},
      {"ELB",
       {"Protokoll=ELB\r\nAutoSend=True\r\nFilNavn=" + report + "\r\nHendelser=True\r\n",
        "XonXoff=False\r\nTimeOut=10\r\n",
        {},
        kStay},
       "3964r receive " + taken + " --count 3 --answer [NUL][NUL][NUL][NUL][DLE][ETX]\n"},
  };
  dir_.Write("nc2/4711.NC", program);
  std::vector<Machine> machines;
  for (const Kind& k : kinds)
    machines.push_back(k.machine);
  Start(machines);
  ASSERT_FALSE(HasFatalFailure());

  auto gone = [&](int n) {
    return Line(n, "melding",
                "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM" + std::to_string(n + 2) + " igjen");
  };
  auto back = [&](int n) {
    return Line(n, "melding",
                "Linjen er tilbake - COM" + std::to_string(n + 2) + " er \xE5pnet igjen");
  };
  for (int n = 1; n <= 3; ++n) {
    SignalSim(n, SIGKILL);
    SimDone(n, 5s);
    std::error_code ec;
    std::filesystem::remove(Link(n), ec);
  }
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(tavo_->WaitForOutput(gone(n), 10s)) << kinds[n - 1].name << "\n" << Out();
  // The tries at one and three seconds find nothing.
  std::this_thread::sleep_for(3500ms);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(Out().find(back(n)), std::string::npos) << kinds[n - 1].name << "\n" << Out();

  // Each machine is held until tavo has its line again: opening a line
  // empties what waits on it.
  for (int n = 1; n <= 3; ++n) {
    Machine m = kinds[n - 1].machine;
    m.script = "wait 1000\n" + kinds[n - 1].again + kStay;
    StartSim(n, m);
    SignalSim(n, SIGSTOP);
  }
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(tavo_->WaitForOutput(back(n), 40s)) << kinds[n - 1].name << "\n" << Out();
    SignalSim(n, SIGCONT);
  }

  // Served again: the punch is stored, the LSV2 control's request answered,
  // the grinding machine gets its report when it changes.
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out();
  EXPECT_TRUE(WaitForFile(dir_ / "memory/%4711", program, 30s)) << Out() << SimLog(2);
  std::this_thread::sleep_for(1500ms);
  dir_.Write("meas/ActData.Dat", "Matr.no. M-77 Stage 2\r\nSide 1\r\n");
  EXPECT_TRUE(Saw(3, "status", "Sending ferdig - 1", 30s)) << Out() << SimLog(3);

  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(kinds[n - 1].name);
    EXPECT_EQ(Occurrences(Out(), gone(n)), 1u) << Out();
    EXPECT_EQ(Occurrences(Out(), back(n)), 1u) << Out();
    std::string events = ReadFile(Nc(n) + "MASKIN" + std::to_string(n) + ".TXT");
    const std::string port = "COM" + std::to_string(n + 2) + " (" + Link(n) + ")";
    EXPECT_EQ(Occurrences(events, "Linjen er borte: " + port), 1u) << events;
    EXPECT_EQ(Occurrences(events, "Linjen er tilbake: " + port), 1u) << events;
  }
}

}  // namespace
}  // namespace tavo::e2e
