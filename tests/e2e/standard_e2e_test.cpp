// The server as a shop runs it: the tavo program headless with STANDARD
// machines whose ports are pseudo-terminals played by tavo-sim processes.
// The tests look at what tavo stores, what the simulated machines capture
// on their side of the line and the status lines tavo prints.
//
// Each simulator is started first (its pseudo-terminal link must exist when
// tavo opens the port) and held stopped until tavo reports the channel
// running: tavo empties the line's input when it opens the port, so bytes
// punched earlier would be lost.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/char_codes.h"
#include "core/win1252.h"
#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string EnvOr(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

#ifndef TAVO_E2E_TAVO_BIN
#define TAVO_E2E_TAVO_BIN ""
#endif
#ifndef TAVO_E2E_SIM_BIN
#define TAVO_E2E_SIM_BIN ""
#endif

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The server process: output to a file, its process id known so that its
// peak memory can be read from /proc.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& outFile)
      : outFile_(outFile) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envv.push_back(entry);
    }
    for (const auto& [k, v] : env)
      envv.push_back(k + "=" + v);
    auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> p;
      for (auto& s : strings)
        p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(envv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argp.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadFile(outFile_); }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    auto end = Clock::now() + timeout;
    for (;;) {
      if (Output().find(text) != std::string::npos) return true;
      if (Clock::now() >= end || pid_ <= 0) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The exit code, or -1 on time-out or an abnormal end.
  int Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto end = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (r < 0 || Clock::now() >= end) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Peak resident memory so far (VmHWM), in kB; -1 when unknown.
  long PeakRssKb() const {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::string outFile_;
};

// One machine of the installation and the simulator on its line.
struct Machine {
  std::string keys;                     // extra keys of the machine's section, "Key=Value\r\n"
  std::string portKeys;                 // keys of the port's section; they win over the defaults
  std::vector<std::string> simOptions;  // tavo-sim options before the command
  std::string script;                   // the tavo-sim script the machine plays
};

// A program with a name in its text and enough lines not to read as a
// request.
const std::string kProgram = "%\r\n(O1234)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\nM30\r\n%\r\n";
// A simulator stays on the line until the test is over.
constexpr char kStay[] = "wait 120000\n";

class StandardE2e : public testing::Test {
 protected:
  void SetUp() override {
    tavoBin_ = EnvOr("TAVO_BIN", TAVO_E2E_TAVO_BIN);
    simBin_ = EnvOr("TAVO_SIM_BIN", TAVO_E2E_SIM_BIN);
    if (tavoBin_.empty() || simBin_.empty())
      GTEST_SKIP() << "TAVO_BIN and TAVO_SIM_BIN name the programs under test";
    env_ = {{"TAVO_REGISTRY_DIR", dir_ / "registry"},
            {"TAVO_RUN_DIR", dir_ / "run"},
            {"XDG_DATA_HOME", dir_ / "data"},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"TMPDIR", dir_.path()}};
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks held back for use-after-free checks would count as
    // resident memory and hide whether tavo's own memory grows.
    std::string asan = EnvOr("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] =
        (asan.empty() ? "" : asan + ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#endif
  }

  void TearDown() override {
    if (tavo_) Stop();
    StopSims();
  }

  // Ends the simulators; each removes its link.
  void StopSims() {
    for (auto& sim : sims_) {
      sim->Signal(SIGCONT);
      sim->Signal(SIGTERM);
      sim->Wait(5s);
    }
    sims_.clear();
  }

  // Waits until a file holds exactly content.
  static bool WaitForFile(const std::string& path, const std::string& content,
                          std::chrono::milliseconds timeout = 15s) {
    auto end = Clock::now() + timeout;
    while (ReadFile(path) != content) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Directory (host path, trailing slash) of machine n.
  std::string Nc(int n) const {
    return dir_ / ("nc" + std::to_string(n)) + "/";
  }
  std::string Link(int n) const {
    return dir_ / ("tty" + std::to_string(n));
  }
  std::string Line(int n, const std::string& column, const std::string& text) const {
    return "Maskin" + std::to_string(n) + " | " + column + " | " + AnsiToUtf8(text) + "\n";
  }

  // Starts the simulators (held), tavo, and lets the machines go once every
  // channel runs.
  void Start(const std::vector<Machine>& machines, const std::string& programKeys = "") {
    std::string ini = "[Program]\r\nMaskiner=" + std::to_string(machines.size()) +
                      "\r\nTemp=" + (dir_ / "temp") + "/\r\n" + programKeys;
    std::string ports;
    for (size_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      int n = static_cast<int>(i) + 1;
      dir_.Write("nc" + std::to_string(n) + "/.keep", "");
      std::string port = "COM" + std::to_string(n + 2);
      ini += "[Maskin" + std::to_string(n) + "]\r\nProtokoll=STANDARD\r\nPort=" + port +
             "\r\nKatalog=" + Nc(n) + "\r\n" + m.keys;
      ports += "[" + port + "]\r\nEnhet=" + Link(n) + "\r\n" + m.portKeys;
      for (const char* key : {"XonXoff=True", "Kode=ASCII", "TimeMultiplier=50", "TimeOut=2"}) {
        std::string name = std::string(key).substr(0, std::string(key).find('=') + 1);
        if (m.portKeys.rfind(name, 0) != 0 && m.portKeys.find("\n" + name) == std::string::npos)
          ports += std::string(key) + "\r\n";
      }

      AddSim(n, m);
      if (HasFatalFailure()) return;
    }
    dir_.Write("temp/.keep", "");
    iniPath_ = dir_.Write("Tavo.ini", ini + ports);
    tavo_ = std::make_unique<ServerProcess>(
        tavoBin_, std::vector<std::string>{iniPath_, "--headless"}, env_, dir_ / "tavo.out");
    ASSERT_GT(tavo_->pid(), 0);
    for (size_t n = 1; n <= machines.size(); ++n)
      ASSERT_TRUE(
          tavo_->WaitForOutput(Line(static_cast<int>(n), "status", "Kj\xF8rer kommunikasjon"), 15s))
          << tavo_->Output();
    for (auto& sim : sims_)
      sim->Signal(SIGCONT);
  }

  // Starts a simulator on machine n's line, held stopped once it is ready.
  void AddSim(int n, const Machine& m) {
    std::error_code ec;
    std::filesystem::remove(Link(n), ec);  // left by a simulator that was killed
    // The script's first step is a wait, far longer than the test needs
    // to see the simulator ready and stop it, so nothing is sent before
    // tavo has opened the port; what is left of it passes after that.
    std::string script = dir_.Write("m" + std::to_string(n) + ".script", "wait 1000\n" + m.script);
    std::vector<std::string> args{"--pty", Link(n), "--timeout", "20"};
    args.insert(args.end(), m.simOptions.begin(), m.simOptions.end());
    args.insert(args.end(), {"script", script});
    auto sim = std::make_unique<test::BackgroundProcess>(
        simBin_, args, std::map<std::string, std::string>{},
        dir_ / ("sim" + std::to_string(n) + "-" + std::to_string(sims_.size()) + ".log"));
    ASSERT_TRUE(sim->WaitForOutput("klar", 10s)) << sim->Output();
    sim->Signal(SIGSTOP);
    sims_.push_back(std::move(sim));
  }

  // Waits for a status line of machine n.
  bool Saw(int n, const std::string& column, const std::string& text,
           std::chrono::milliseconds timeout = 15s) {
    return tavo_->WaitForOutput(Line(n, column, text), timeout);
  }

  // Ends tavo with SIGTERM; its exit code.
  int Stop() {
    tavo_->Signal(SIGTERM);
    int code = tavo_->Wait(15s);
    stopped_ = tavo_->Output();
    tavo_.reset();
    return code;
  }

  // Waits for simulator n (1-based) to finish its script; its exit code.
  int SimDone(int n, std::chrono::milliseconds timeout = 15s) {
    return sims_[static_cast<size_t>(n - 1)]->Wait(timeout);
  }
  std::string SimLog(int n) const {
    return sims_[static_cast<size_t>(n - 1)]->Output();
  }

  std::string Out() const {
    return tavo_ ? tavo_->Output() : stopped_;
  }

  test::TempDir dir_;
  std::string tavoBin_, simBin_, iniPath_, stopped_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<test::BackgroundProcess>> sims_;
  std::unique_ptr<ServerProcess> tavo_;
};

std::string Nuls(size_t n) {
  return std::string(n, '\0');
}

// Bytes in the simulator's bracket notation, so a script can send anything.
std::string Bracketed(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "[0x%02X]", b);
    out += buf;
  }
  return out;
}

TEST_F(StandardE2e, APunchedProgramIsStoredUnderItsNameWithABackup) {
  dir_.Write("prog.nc", kProgram);
  dir_.Write("nc1/O1234.NC", "OLD\r\n");
  Start({{"", "", {}, "punch " + (dir_ / "prog.nc") + "\n" + kStay}});
  ASSERT_TRUE(Saw(1, "status", "Data lagret")) << Out();
  EXPECT_NE(Out().find(Line(1, "fil", "O1234.NC")), std::string::npos) << Out();
  EXPECT_EQ(ReadFile(Nc(1) + "O1234.NC"), kProgram);
  EXPECT_EQ(ReadFile(Nc(1) + "O1234.Bak"), "OLD\r\n");
}

// A request punched by the machine is answered after VenteTid with the
// program framed for the tape: leader, start code, lines with the port's
// line end, end code, trailer. The machine captures the bytes as they come.
TEST_F(StandardE2e, ARequestIsAnsweredWithTheFramedProgram) {
  dir_.Write("nc1/O55.NC", "O55\r\nG1 X1\r\n\r\nG1 X2\r\n");
  Start({{"VenteTid=1\r\nLeader=5\r\nStartStoppKodeUt=True\r\nStoppKode=%\r\nTrailer=4\r\n",
          "EOB=[LF]\r\n",
          {},
          "request O55\nread " + (dir_ / "got.bin") + " --raw --start-signal none --idle 1500\n"}});
  ASSERT_TRUE(Saw(1, "melding", "Filnavn mottatt")) << Out();
  Clock::time_point named = Clock::now();
  ASSERT_TRUE(Saw(1, "melding", "Venter....")) << Out();
  ASSERT_TRUE(Saw(1, "melding", "Sending startet")) << Out();
  EXPECT_GE(Clock::now() - named, 700ms) << "VenteTid=1: the answer waits about a second";
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(1), 0) << SimLog(1);
  // The PC's XON tells the machine that data comes.
  EXPECT_EQ(ReadFile(dir_ / "got.bin"),
            "\x11" + Nuls(5) + "%" + "O55\nG1 X1\nG1 X2\n" + "%" + Nuls(4));
}

// The machine speaks ISO or EIA on the line: what it punches is stored as
// plain text with CR LF line ends, and what it reads goes out in its code.
// An EIA tape has one end-of-block code per line, so there the machine
// punches CR alone and receives CR alone.
TEST_F(StandardE2e, IsoAndEiaLinesAreConvertedBothWays) {
  const std::string answer = "O2\r\nG1 X2.5\r\nM30\r\n";
  const std::string keys = "VenteTid=1\r\nStartStoppKodeUt=True\r\nStoppKode=%\r\nTrailer=3\r\n";
  struct Case {
    const char* code;
    int type;
    std::string lineEnd;  // on the wire
  } cases[] = {{"ISO", kCodeIso, "\r\n"}, {"EIA", kCodeEia, "\r"}};
  auto withLineEnd = [](std::string text, const std::string& lineEnd) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += lineEnd.size())
      text.replace(at, 2, lineEnd);
    return text;
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    std::string n = std::to_string(machines.size() + 1);
    dir_.Write("nc" + n + "/O2.NC", answer);
    std::string punched = dir_.Write("prog" + n + ".nc", withLineEnd(kProgram, c.lineEnd));
    machines.push_back({keys,
                        std::string("Kode=") + c.code + "\r\n",
                        {"--code", c.code},
                        "punch " + punched + "\nwait 600\nrequest O2\nread " +
                            (dir_ / ("got" + n + ".bin")) +
                            " --raw --start-signal none --idle 1500\n"});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].code);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Fil sendt")) << Out();
    ASSERT_EQ(SimDone(n), 0) << SimLog(n);
    EXPECT_EQ(ReadFile(Nc(n) + "O1234.NC"), kProgram);
    const CodeTable& to = ToMachineTable(cases[i].type);
    std::string coded;
    for (unsigned char b : "%" + withLineEnd(answer, cases[i].lineEnd) + "%" + Nuls(3))
      coded += static_cast<char>(to[b]);
    EXPECT_EQ(ReadFile(dir_ / ("got" + std::to_string(n) + ".bin")), "\x11" + coded);
  }
}

// A reception cut off mid-program (the machine goes quiet before the end
// code) is stored only with LagreAlt.
TEST_F(StandardE2e, AReceptionCutOffIsStoredOnlyWithLagreAlt) {
  const std::string part = "%\r\n(O77)\r\nG0 X0\r\nG1 X1\r\nG1 X2\r\n";
  dir_.Write("part.nc", part);
  struct Case {
    const char* lagreAlt;
    const char* message;
    bool stored;
  } cases[] = {{"True", "Lagret med timeout", true}, {"False", "Datamottak ikke komplett", false}};
  std::vector<Machine> machines;
  for (const Case& c : cases)
    machines.push_back({std::string("StoppKode=%\r\nLagreAlt=") + c.lagreAlt + "\r\n",
                        "",
                        {},
                        "punch " + (dir_ / "part.nc") + "\n" + kStay});
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].lagreAlt);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "melding", cases[i].message)) << Out();
    EXPECT_EQ(Exists(Nc(n) + "O77.NC"), cases[i].stored);
    if (cases[i].stored) {
      EXPECT_EQ(ReadFile(Nc(n) + "O77.NC"), part);
    }
    EXPECT_EQ(Exists(Nc(n) + "0000.NC"), false);
  }
  EXPECT_TRUE(Saw(2, "status", "Lagring avbrutt", 0ms)) << Out();
}

// After a stored program the PC may send an acknowledgement for
// KvitteringsTid: when the machine reads in time, or on its own with
// VenteTid.
TEST_F(StandardE2e, AnAcknowledgementFollowsAStoredProgram) {
  dir_.Write("prog.nc", kProgram);
  const std::string ack = "Kvittering=(LAGRET #N)\r\nTrailer=0\r\n";
  struct Case {
    const char* label;
    std::string keys;
    std::string read;  // options of the machine's read
    std::string wire;  // what it captures
  } cases[] = {
      {"the machine reads", "KvitteringsTid=5\r\n" + ack, "", "(LAGRET O1234.NC)"},
      {"the PC starts it", "KvitteringsTid=1\r\nVenteTid=1\r\n" + ack, " --start-signal none",
       "\x11(LAGRET O1234.NC)"},
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    machines.push_back({c.keys,
                        "",
                        {},
                        "punch " + (dir_ / "prog.nc") + "\nwait 400\nread " +
                            (dir_ / ("ack" + std::to_string(n) + ".bin")) + " --raw --idle 1000" +
                            c.read + "\n" + kStay});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Data lagret")) << Out();
    ASSERT_TRUE(Saw(n, "status", "Fil sendt")) << Out();
    // The read ends after a quiet second.
    auto end = Clock::now() + 10s;
    std::string got;
    while ((got = ReadFile(dir_ / ("ack" + std::to_string(n) + ".bin"))).empty() &&
           Clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(got, cases[i].wire);
  }
}

// Noise and a flood of NUL bytes do not stop the channel: the program that
// follows is stored whole.
TEST_F(StandardE2e, GarbageOnTheLineLeavesTheChannelWorking) {
  std::mt19937 random(1234);
  std::string noise;
  while (noise.size() < 4000) {
    auto b = static_cast<char>(random() & 0xFF);
    // XON and XOFF are the machine's flow signals, not noise.
    if (b != '\x11' && b != '\x13') noise += b;
  }
  dir_.Write("nuls.bin", Nuls(200000));
  dir_.Write("prog.nc", kProgram);
  Start({{"",
          "",
          {},
          "send " + Bracketed(noise) + " --raw\nwait 600\npunch " + (dir_ / "nuls.bin") +
              "\nwait 600\npunch " + (dir_ / "prog.nc") + "\n" + kStay}});
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out();
  EXPECT_EQ(Out().find(Line(1, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

// A request naming a file outside the machine's directory is answered with
// the no-file text, never with the file.
TEST_F(StandardE2e, ARequestOutsideTheDirectoryGetsTheNoFileText) {
  dir_.Write("SECRET.NC", "SECRET\r\n");
  const std::string names[] = {"../SECRET", "..\\SECRET", dir_ / "SECRET"};
  std::vector<Machine> machines;
  for (const std::string& name : names) {
    int n = static_cast<int>(machines.size()) + 1;
    machines.push_back({"VenteTid=1\r\nIngenFil=(INGEN FIL)\r\nTrailer=0\r\n",
                        "",
                        {},
                        "request \"" + name + "\"\nread " +
                            (dir_ / ("got" + std::to_string(n) + ".bin")) +
                            " --raw --start-signal none --idle 1500\n"});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    int n = static_cast<int>(i) + 1;
    ASSERT_EQ(SimDone(n), 0) << SimLog(n);
    EXPECT_EQ(ReadFile(dir_ / ("got" + std::to_string(n) + ".bin")), "\x11(INGEN FIL)");
  }
}

// A long punch without a stop character is streamed to disk: tavo's peak
// memory after it is about what it is after a small one. Size: 3 MB, what a
// debug or sanitizer build receives over a pseudo-terminal in a few seconds
// (the console takes the traffic a line at a time); a reception held in
// memory would add all of it.
TEST_F(StandardE2e, ALargePunchDoesNotGrowMemory) {
  const std::string line = "G1 X12.345 Y67.890 Z-1.000 F1200\r\n";
  std::string chunk;
  while (chunk.size() < 64 * 1024)
    chunk += line;
  {
    std::ofstream big(dir_ / "big.nc", std::ios::binary);
    big << "%\r\n(O9)\r\n";
    for (int i = 0; i < 48; ++i)  // 48 x 64 KB = 3 MB
      big << chunk;
  }
  dir_.Write("small.nc", "%\r\n(O8)\r\n" + chunk);
  const long bigSize = static_cast<long>(std::filesystem::file_size(dir_ / "big.nc"));

  long peak[2] = {};
  const char* files[] = {"small.nc", "big.nc"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i]);
    Start({{"", "", {}, "punch " + (dir_ / files[i]) + "\n" + kStay}});
    ASSERT_TRUE(Saw(1, "status", "Data lagret", 60s)) << Out();
    peak[i] = tavo_->PeakRssKb();
    if (i == 1) {
      EXPECT_EQ(static_cast<long>(std::filesystem::file_size(Nc(1) + "O9.NC")), bigSize);
    }
    ASSERT_EQ(Stop(), 0);
    StopSims();
    std::filesystem::remove_all(Nc(1));
  }
  EXPECT_GT(peak[0], 0);
  EXPECT_LT(peak[1], peak[0] + 1536)
      << "peak kB after 64 KB: " << peak[0] << ", after 3 MB: " << peak[1];
  RecordProperty("peak_kb_small", std::to_string(peak[0]));
  RecordProperty("peak_kb_large", std::to_string(peak[1]));
}

TEST_F(StandardE2e, SigtermWhileIdleStopsEveryChannel) {
  Start({{"", "", {}, std::string(kStay)}, {"", "", {}, std::string(kStay)}});
  EXPECT_EQ(Stop(), 0);
  for (int n : {1, 2})
    EXPECT_NE(Out().find(Line(n, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The machine's line goes away (the simulator is killed, its terminal and
// link vanish, as an unplugged adapter's device does) and comes back at the
// same path: tavo says so once, opens the port again when it is there and
// stores what the machine punches next. A stop while the line is away is
// answered at once.
TEST_F(StandardE2e, ALineThatComesBackIsServedAgain) {
  dir_.Write("prog.nc", kProgram);
  const Machine machine{"Hendelser=True\r\nStatusLogg=True\r\n", "", {}, kStay};
  Start({machine});
  const std::string gone =
      Line(1, "melding", "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM3 igjen");
  const std::string back = Line(1, "melding", "Linjen er tilbake - COM3 er \xE5pnet igjen");

  auto unplug = [&] {
    sims_.back()->Signal(SIGKILL);
    sims_.back()->Wait(5s);
    std::error_code ec;
    std::filesystem::remove(Link(1), ec);
  };
  unplug();
  ASSERT_TRUE(tavo_->WaitForOutput(gone, 5s)) << Out();
  // Tries at one and three seconds find nothing.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(Out().find(back), std::string::npos) << Out();

  AddSim(1, {"", "", {}, "punch " + (dir_ / "prog.nc") + "\n" + kStay});
  ASSERT_TRUE(tavo_->WaitForOutput(back, 15s)) << Out();
  sims_.back()->Signal(SIGCONT);
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out();

  // Each change once, in the row, the status log and the event log.
  EXPECT_EQ(Count(Out(), gone), 1u) << Out();
  EXPECT_EQ(Count(Out(), back), 1u) << Out();
  std::string statusLog = ReadFile(dir_ / "temp/Maskin1.Txt");
  EXPECT_EQ(Count(statusLog, "Linjen er borte"), 1u) << statusLog;
  std::string events = ReadFile(Nc(1) + "MASKIN1.TXT");
  EXPECT_EQ(Count(events, "Linjen er borte: COM3 (" + Link(1) + ")"), 1u) << events;
  EXPECT_EQ(Count(events, "Linjen er tilbake: COM3 (" + Link(1) + ")"), 1u) << events;

  unplug();
  auto lost = Clock::now();
  while (Count(Out(), gone) < 2 && Clock::now() - lost < 5s)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(Count(Out(), gone), 2u) << Out();
  std::this_thread::sleep_for(1500ms);
  auto asked = Clock::now();
  EXPECT_EQ(Stop(), 0) << Out();
  EXPECT_LT(Clock::now() - asked, 3s);
  EXPECT_NE(Out().find(Line(1, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

// A port that cannot be opened says why: in the message column and in the
// event log, beside the usual status texts.
TEST_F(StandardE2e, APortThatCannotBeOpenedSaysWhy) {
  // Root opens any device: to see a refusal tavo then runs as nobody.
  const bool root = ::geteuid() == 0;
  const bool setpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
  const bool asNobody = root && setpriv;

  // Terminals held by the test: one only it may open, one it holds
  // exclusively.
  struct Pty {
    int master = -1, slave = -1;
    std::string path;
    ~Pty() {
      if (slave >= 0) ::close(slave);
      if (master >= 0) ::close(master);
    }
  } locked, busy;
  for (Pty* p : {&locked, &busy}) {
    p->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(p->master, 0);
    char name[128];
    ASSERT_EQ(::grantpt(p->master), 0);
    ASSERT_EQ(::unlockpt(p->master), 0);
    ASSERT_EQ(::ptsname_r(p->master, name, sizeof name), 0);
    p->path = name;
  }
  // As nobody the locked terminal is root's alone; as any other user even
  // its owner may not open it.
  ASSERT_EQ(::chmod(locked.path.c_str(), asNobody ? 0600 : 0), 0);
  ASSERT_EQ(::chmod(busy.path.c_str(), 0666), 0);
  busy.slave = ::open(busy.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(busy.slave, 0);
  ASSERT_EQ(::flock(busy.slave, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ioctl(busy.slave, TIOCEXCL), 0);

  struct Case {
    const char* label;
    std::string device;
    std::string reason;  // the start of it
    bool possible = true;
  } cases[] = {
      {"missing device", dir_ / "mangler", "Enheten " + (dir_ / "mangler") + " finnes ikke"},
      {"no permission", locked.path, "Ingen tilgang til " + locked.path + ": ", !root || setpriv},
      {"in use", busy.path,
       "Linjen " + busy.path + " er i bruk av en annen prosess (eller en annen kanal)"},
  };
  if (asNobody) ::chmod(dir_.path().c_str(), 0777);

  std::vector<std::unique_ptr<test::BackgroundProcess>> servers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string base = "case" + std::to_string(i);
    std::string home = dir_ / base;
    for (const char* sub : {"nc1", "temp", "run", "registry", "data", "config"})
      dir_.Write(base + "/" + sub + "/.keep", "");
    std::string ini =
        dir_.Write(base + "/Tavo.ini", "[Program]\r\nMaskiner=1\r\nTemp=" + home +
                                           "/temp/\r\nHendelser=True\r\n[Maskin1]\r\n"
                                           "Protokoll=STANDARD\r\nPort=COM3\r\nKatalog=" +
                                           home + "/nc1/\r\n[COM3]\r\nEnhet=" + c.device + "\r\n");
    if (asNobody)
      for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.is_directory()) ::chmod(e.path().c_str(), 0777);
    if (asNobody) ::chmod(home.c_str(), 0777);
    std::map<std::string, std::string> env{{"TAVO_REGISTRY_DIR", home + "/registry"},
                                           {"TAVO_RUN_DIR", home + "/run"},
                                           {"XDG_DATA_HOME", home + "/data"},
                                           {"XDG_CONFIG_HOME", home + "/config"},
                                           {"HOME", home},
                                           {"TMPDIR", home}};
    std::string program = tavoBin_;
    std::vector<std::string> args{ini, "--headless"};
    if (asNobody) {
      program = "/usr/bin/setpriv";
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tavoBin_});
    }
    if (!c.possible) {
      servers.push_back(nullptr);
      continue;
    }
    servers.push_back(
        std::make_unique<test::BackgroundProcess>(program, args, env, home + "/tavo.out"));
  }

  std::string skipped;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    if (!servers[i]) {
      skipped += std::string(c.label) + ": ";
      continue;
    }
    // The only channel ends, and with it the program.
    EXPECT_EQ(servers[i]->Wait(30s), 0) << servers[i]->Output();
    std::string out = servers[i]->Output();
    EXPECT_NE(out.find(Line(1, "status", "Kan ikke \xE5pne COM3")), std::string::npos) << out;
    EXPECT_NE(out.find("Maskin1 | melding | " + AnsiToUtf8(c.reason)), std::string::npos) << out;
    EXPECT_NE(out.find(Line(1, "melding", "Startet ikke - kunne ikke \xE5pne COM3")),
              std::string::npos)
        << out;
    std::string events = ReadFile(dir_ / ("case" + std::to_string(i) + "/nc1/MASKIN1.TXT"));
    EXPECT_NE(events.find("Kan ikke \xE5pne COM3: " + c.reason), std::string::npos) << events;
  }
  if (!skipped.empty())
    GTEST_SKIP() << skipped
                 << "tavo runs as root here and /usr/bin/setpriv is missing, so no user "
                    "without access to a device could be arranged";
}

}  // namespace
}  // namespace tavo
