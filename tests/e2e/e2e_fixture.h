#pragma once
// The server as a shop runs it: the tavo program headless with STANDARD
// machines whose ports are pseudo-terminals played by tavo-sim processes.
// Tests look at what tavo stores, what the simulated machines capture on
// their side of the line and the status lines tavo prints.
//
// Each simulator is started first (its pseudo-terminal link must exist when
// tavo opens the port) and held stopped until tavo reports the channel
// running: tavo empties the line's input when it opens the port, so bytes
// punched earlier would be lost.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo::e2e {

using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path) {
  return test::ReadFileBytes(path);
}
// The tavo-sim under test: TAVO_SIM_BIN, else the one this build made.
std::string SimProgram();
bool Exists(const std::string& path);
std::string Nuls(size_t n);
// Bytes in the simulator's bracket notation, so a script can send anything.
std::string Bracketed(const std::string& bytes);

// One command to the TCP command server on the loopback port; its first
// reply line.
std::string TcpCommand(int port, const std::string& line);

// The server process: its output goes to a file that a restart appends to.
using ServerProcess = test::BackgroundProcess;

// One machine of the installation and the simulator on its line.
struct Machine {
  std::string keys;  // extra keys of the machine's section, "Key=Value\r\n"
  // Keys of the port's section; they win over the defaults. Without Enhet
  // the port is the simulator's pseudo-terminal link.
  std::string portKeys;
  std::vector<std::string> simOptions;  // tavo-sim options before the command
  std::string script;                   // the tavo-sim script the machine plays
};

// A program with a name in its text and enough lines not to read as a
// request.
inline const std::string kProgram = "%\r\n(O1234)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\nM30\r\n%\r\n";
// A simulator stays on the line until the test is over.
inline constexpr char kStay[] = "wait 120000\n";

class TavoE2e : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the ini file, starts the simulators (held), tavo, and lets the
  // machines go once every channel runs.
  void Start(const std::vector<Machine>& machines, const std::string& programKeys = "");
  // Starts tavo on the ini file written by Start and waits until the first
  // `machines` channels run.
  void StartTavo(size_t machines);
  // Starts the simulator of machine n (1-based) anew on its link with a
  // script, replacing the one there; it runs at once.
  void StartSim(int n, const Machine& machine);
  // Ends the simulators; each removes its link.
  void StopSims();

  // Waits until a file holds exactly content.
  static bool WaitForFile(const std::string& path, const std::string& content,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits until a file exists and holds at least `size` bytes.
  static bool WaitForSize(const std::string& path, size_t size,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Directory (host path, trailing slash) of machine n.
  std::string Nc(int n) const;
  std::string Link(int n) const;
  // A status line as tavo prints it.
  std::string Line(int n, const std::string& column, const std::string& text) const;

  // Waits for a status line of machine n printed by the current run of tavo.
  bool Saw(int n, const std::string& column, const std::string& text,
           std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // How often tavo printed a status line so far.
  size_t Count(int n, const std::string& column, const std::string& text) const;
  // Waits until tavo has printed a status line at least `times` times.
  bool SawTimes(int n, const std::string& column, const std::string& text, size_t times,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Ends tavo with SIGTERM; its exit code.
  int Stop();
  // Ends tavo with SIGKILL.
  void Kill();

  // Waits for simulator n (1-based) to finish its script; its exit code.
  int SimDone(int n, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::string SimLog(int n) const;
  void SignalSim(int n, int sig);
  // tavo's output, across restarts.
  std::string Out() const;
  // The event log of machine n ("" when none was written).
  std::string EventLog(int n) const;

  test::TempDir dir_;
  std::string tavoBin_, simBin_, iniPath_, stopped_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<test::BackgroundProcess>> sims_;
  std::vector<Machine> machines_;
  std::unique_ptr<ServerProcess> tavo_;
  int runs_ = 0;
  size_t runStart_ = 0;  // where the current run's output begins
};

// Fails the test when the server's start-up output holds a settings error.
void ExpectNoSettingsErrors(const std::string& serverOutput);

}  // namespace tavo::e2e
