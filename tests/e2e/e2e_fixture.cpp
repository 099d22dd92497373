/*
 * Runs end-to-end tests of tavo against tavo-sim processes, plus helpers for TCP commands, polling
 * files and writing bytes in bracket notation. SetUp picks the two programs and an environment
 * that keeps tavo's directories inside the test's temporary directory. Start writes the ini file,
 * starts each simulator and stops it with SIGSTOP once it is ready, starts tavo, waits for every
 * channel to report running, then resumes the simulators. Saw and SawTimes poll tavo's output, and
 * runStart_ keeps Saw to the current run. Stop and Kill keep the final output in stopped_, and
 * TearDown ends tavo before the simulators.
 */
#include "e2e/e2e_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/win1252.h"
#include "support/sanitizers.h"

#ifndef TAVO_E2E_TAVO_BIN
// An empty default makes SetUp skip the test unless the environment names the program.
#define TAVO_E2E_TAVO_BIN ""
#endif
#ifndef TAVO_E2E_SIM_BIN
#define TAVO_E2E_SIM_BIN ""
#endif

namespace tavo::e2e {

using namespace std::chrono_literals;

namespace {

// A variable that is set but empty counts as unset, so the fallback is returned.
std::string EnvOr(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

// Returns "socket" when no socket can be made, and an empty string when connect or send fails or
// nothing is read. A reply of "OK\r\n" comes back as "OK".
std::string TcpCommand(int port, const std::string& line) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
    char c;
    // Reads one byte at a time so nothing past the first newline is consumed; the reply stops at
    // 200 characters.
    while (reply.size() < 200 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
      reply.push_back(c);
  }
  ::close(fd);
  // Drops the carriage return of a CRLF line end.
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

std::string SimProgram() {
  return EnvOr("TAVO_SIM_BIN", TAVO_E2E_SIM_BIN);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return std::filesystem::exists(path, ec);
}

std::string Nuls(size_t n) {
  return std::string(n, '\0');
}

// Each byte becomes "[0xHH]", so "A\n" gives "[0x41][0x0A]"; buf holds those six characters plus
// the terminator.
std::string Bracketed(const std::string& bytes) {
  std::string out;
  char buf[8];
  // Taken as unsigned char so bytes above 0x7F print as two hex digits, not sign-extended.
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "[0x%02X]", b);
    out += buf;
  }
  return out;
}

// ---- TavoE2e ----

void TavoE2e::SetUp() {
  tavoBin_ = EnvOr("TAVO_BIN", TAVO_E2E_TAVO_BIN);
  simBin_ = SimProgram();
  if (tavoBin_.empty() || simBin_.empty())
    GTEST_SKIP() << "TAVO_BIN and TAVO_SIM_BIN name the programs under test";
  // Registry, run, data, config and temp paths all point into the test's directory, so runs leave
  // the user's directories alone.
  env_ = {{"TAVO_REGISTRY_DIR", dir_ / "registry"},
          {"TAVO_RUN_DIR", dir_ / "run"},
          {"XDG_DATA_HOME", dir_ / "data"},
          {"XDG_CONFIG_HOME", dir_ / "config"},
          {"TMPDIR", dir_.path()}};
#if TAVO_UNDER_ASAN
  // Freed blocks held back for use-after-free checks would count as
  // resident memory and hide whether tavo's own memory grows.
  std::string asan = EnvOr("ASAN_OPTIONS");
  // Any existing ASAN_OPTIONS are kept, with a ':' before the quarantine settings.
  env_["ASAN_OPTIONS"] =
      (asan.empty() ? "" : asan + ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#endif
}

void TavoE2e::TearDown() {
  // Stop dereferences tavo_, so it is called only while tavo runs.
  if (tavo_) Stop();
  StopSims();
}

void TavoE2e::StopSims() {
  for (auto& sim : sims_) {
    if (!sim) continue;
    // SIGCONT first lets a simulator still held by SIGSTOP run and act on SIGTERM.
    sim->Signal(SIGCONT);
    sim->Signal(SIGTERM);
    sim->Wait(5s);
  }
  sims_.clear();
}

bool TavoE2e::WaitForFile(const std::string& path, const std::string& content,
                          std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  // Compares the whole file exactly, polling every 50 ms until the deadline.
  while (ReadFile(path) != content) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool TavoE2e::WaitForSize(const std::string& path, size_t size, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    auto have = std::filesystem::file_size(path, ec);
    // An error, such as the file not existing yet, just keeps the loop polling.
    if (!ec && have >= size) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string TavoE2e::Nc(int n) const {
  // Nc(2) gives "<dir>/nc2/", with the trailing slash the ini's Katalog key gets.
  return dir_ / ("nc" + std::to_string(n)) + "/";
}

std::string TavoE2e::Link(int n) const {
  return dir_ / ("tty" + std::to_string(n));
}

std::string TavoE2e::Line(int n, const std::string& column, const std::string& text) const {
  // Line(1, "status", "Kj\xF8rer kommunikasjon") gives "Maskin1 | status | " plus the text after
  // AnsiToUtf8, then "\n".
  return "Maskin" + std::to_string(n) + " | " + column + " | " + AnsiToUtf8(text) + "\n";
}

void TavoE2e::StartSim(int n, const Machine& m) {
  // n is 1-based; growing sims_ leaves empty slots for machines not started yet.
  auto at = static_cast<size_t>(n - 1);
  if (sims_.size() <= at) sims_.resize(at + 1);
  // A simulator already in this slot is killed before its link is removed and a new one started.
  if (sims_[at]) {
    sims_[at]->Signal(SIGCONT);
    sims_[at]->Signal(SIGKILL);
    sims_[at]->Wait(5s);
  }
  std::error_code ec;
  std::filesystem::remove(Link(n), ec);  // left by a simulator that was killed
  // The counter is shared by every call in the process, so script and log names such as
  // "m2-5.script" never collide.
  static int count = 0;
  std::string tag = std::to_string(n) + "-" + std::to_string(++count);
  std::string script = dir_.Write("m" + tag + ".script", m.script);
  std::vector<std::string> args{"--pty", Link(n), "--timeout", "20"};
  args.insert(args.end(), m.simOptions.begin(), m.simOptions.end());
  args.insert(args.end(), {"script", script});
  sims_[at] = std::make_unique<test::BackgroundProcess>(
      simBin_, args, std::map<std::string, std::string>{}, dir_ / ("sim" + tag + ".log"));
  // Fails the test, showing the simulator's output, unless it prints "klar" within 10 s.
  ASSERT_TRUE(sims_[at]->WaitForOutput("klar", 10s)) << sims_[at]->Output();
}

void TavoE2e::Start(const std::vector<Machine>& machines, const std::string& programKeys) {
  machines_ = machines;
  // The ini uses CRLF line ends; the port sections collected in ports go after all machine
  // sections.
  std::string ini =
      "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=" + std::to_string(machines.size()) +
      "\r\nTemp=" + (dir_ / "temp") + "/\r\n" + programKeys;
  std::string ports;
  for (size_t i = 0; i < machines.size(); ++i) {
    const Machine& m = machines[i];
    int n = static_cast<int>(i) + 1;
    dir_.Write("nc" + std::to_string(n) + "/.keep", "");
    // Machine 1 gets COM3, machine 2 gets COM4, and so on.
    std::string port = "COM" + std::to_string(n + 2);
    std::string keys = m.keys;
    // Katalog defaults to Nc(n) only when the test's keys lack one.
    if (keys.find("Katalog=") == std::string::npos) keys = "Katalog=" + Nc(n) + "\r\n" + keys;
    // A machine of another protocol names it among its keys.
    const bool ownProtocol =
        keys.rfind("Protokoll=", 0) == 0 || keys.find("\nProtokoll=") != std::string::npos;
    ini += "[Maskin" + std::to_string(n) + "]\r\n" +
           (ownProtocol ? std::string() : std::string("Protokoll=STANDARD\r\n")) + "Port=" + port +
           "\r\n" + keys;
    // A port on a device server names its own device.
    const bool ownDevice =
        m.portKeys.rfind("Enhet=", 0) == 0 || m.portKeys.find("\nEnhet=") != std::string::npos;
    ports += "[" + port + "]\r\n" + (ownDevice ? "" : "Enhet=" + Link(n) + "\r\n") + m.portKeys;
    for (const char* key : {"XonXoff=True", "Kode=ASCII", "TimeMultiplier=50", "TimeOut=2"}) {
      // name keeps the '=' (for example "TimeOut="), so each default is added only when portKeys
      // does not set that key.
      std::string name = std::string(key).substr(0, std::string(key).find('=') + 1);
      if (m.portKeys.rfind(name, 0) != 0 && m.portKeys.find("\n" + name) == std::string::npos)
        ports += std::string(key) + "\r\n";
    }
    // The script's first step is a wait, far longer than the test needs to
    // see the simulator ready and stop it, so nothing is sent before tavo
    // has opened the port; what is left of it passes after that.
    Machine held = m;
    held.script = "wait 1000\n" + m.script;
    StartSim(n, held);
    // An ASSERT failure in StartSim returns only from StartSim, so this check stops Start too.
    if (HasFatalFailure()) return;
    sims_.back()->Signal(SIGSTOP);
  }
  if (!Exists(dir_ / "temp")) dir_.Write("temp/.keep", "");
  iniPath_ = dir_.Write("Tavo.ini", ini + ports);
  // Simulators are resumed only after StartTavo has seen every channel running.
  StartTavo(machines.size());
  for (auto& sim : sims_)
    sim->Signal(SIGCONT);
}

void TavoE2e::StartTavo(size_t machines) {
  // Every run waits for its own lines, not those of an earlier run.
  size_t before = runStart_ = Out().size();
  tavo_ = std::make_unique<ServerProcess>(
      tavoBin_, std::vector<std::string>{iniPath_, "--headless"}, env_, dir_ / "tavo.out", true);
  ++runs_;
  ASSERT_GT(tavo_->pid(), 0);
  for (size_t n = 1; n <= machines; ++n) {
    auto end = Clock::now() + 15s;
    // Each machine gets its own 15 s to report that it is running.
    std::string line = Line(static_cast<int>(n), "status", "Kj\xF8rer kommunikasjon");
    while (Out().find(line, before) == std::string::npos) {
      ASSERT_LT(Clock::now(), end) << Out();
      std::this_thread::sleep_for(20ms);
    }
  }
  // Checks only this run's output, so errors from an earlier run are not reported again.
  ExpectNoSettingsErrors(Out().substr(before));
}

void ExpectNoSettingsErrors(const std::string& serverOutput) {
  // The server checks its ini file as it starts: an error found in a test's
  // file is a key the settings tables lack, or a typo in the test.
  const size_t error = serverOutput.find(": FEIL [");
  // On failure the message shows up to 400 characters starting at the first error.
  EXPECT_EQ(error, std::string::npos)
      << serverOutput.substr(error == std::string::npos ? 0 : error, 400);
}

bool TavoE2e::Saw(int n, const std::string& column, const std::string& text,
                  std::chrono::milliseconds timeout) {
  std::string line = Line(n, column, text);
  auto end = Clock::now() + timeout;
  for (;;) {
    if (Out().find(line, runStart_) != std::string::npos) return true;
    // Gives up early once tavo has stopped or has no valid pid.
    if (Clock::now() >= end || !tavo_ || tavo_->pid() <= 0) return false;
    std::this_thread::sleep_for(20ms);
  }
}

size_t TavoE2e::Count(int n, const std::string& column, const std::string& text) const {
  std::string out = Out(), line = Line(n, column, text);
  size_t count = 0;
  // Counts over the whole output, earlier runs included, unlike Saw.
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
    ++count;
  return count;
}

bool TavoE2e::SawTimes(int n, const std::string& column, const std::string& text, size_t times,
                       std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    if (Count(n, column, text) >= times) return true;
    if (Clock::now() >= end || !tavo_ || tavo_->pid() <= 0) return false;
    std::this_thread::sleep_for(20ms);
  }
}

int TavoE2e::Stop() {
  // tavo_ must be set; the output is kept in stopped_ before the process object is released.
  tavo_->Signal(SIGTERM);
  int code = tavo_->Wait(15s);
  stopped_ = tavo_->Output();
  tavo_.reset();
  return code;
}

void TavoE2e::Kill() {
  tavo_->Signal(SIGKILL);
  tavo_->Wait(15s);
  stopped_ = tavo_->Output();
  tavo_.reset();
}

int TavoE2e::SimDone(int n, std::chrono::milliseconds timeout) {
  return sims_[static_cast<size_t>(n - 1)]->Wait(timeout);
}

std::string TavoE2e::SimLog(int n) const {
  return sims_[static_cast<size_t>(n - 1)]->Output();
}

void TavoE2e::SignalSim(int n, int sig) {
  sims_[static_cast<size_t>(n - 1)]->Signal(sig);
}

std::string TavoE2e::Out() const {
  // While tavo runs its output comes from the process; afterwards from tavo.out; "" when neither
  // exists.
  return tavo_ ? tavo_->Output() : (Exists(dir_ / "tavo.out") ? ReadFile(dir_ / "tavo.out") : "");
}

std::string TavoE2e::EventLog(int n) const {
  std::string want = "MASKIN" + std::to_string(n) + ".TXT";
  std::error_code ec;
  // The name is compared in upper case, so "maskin1.txt" matches; a missing directory yields "".
  for (const auto& e : std::filesystem::directory_iterator(Nc(n), ec))
    if (AnsiUpper(e.path().filename().string()) == want) return ReadFile(e.path());
  return {};
}

}  // namespace tavo::e2e
