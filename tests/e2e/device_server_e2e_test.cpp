// Machines behind serial device servers, end to end: tavo on rfc2217:// and
// tcp:// ports of a real ser2net (and of socat) on loopback, with tavo-sim on
// the pseudo-terminal behind the server; and tavo against python3-serial's
// RFC 2217 server on a loop port for the modem lines, break and purge.
//
// A test whose device server is not installed is skipped and says which.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/unanswered_server.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::Exists;
using e2e::kProgram;
using e2e::kStay;
using e2e::Machine;
using e2e::ReadFile;

// The first of the paths that can be run, or "".
std::string Installed(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// Whether a socket listens on loopback at port (IPv4).
bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A program whose head names it (O4711) and whose body holds every byte
// value, runs of 0xFF among them, about `size` bytes in all.
std::string BinaryProgram(size_t size) {
  std::string text = "%\r\n(O4711)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\n";
  for (size_t i = 0; text.size() < size; ++i) {
    text.push_back(static_cast<char>(i & 0xFF));
    if (i % 977 == 0) text.append(1 + i % 5, '\xFF');
  }
  return text;
}

// Equal bytes; on a difference says where, without printing megabytes.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                     << " were expected; first difference at " << at;
}

// A device server process of the test, restartable on the same settings.
class ServerProcess {
 public:
  // ports: where it listens once it has started.
  ServerProcess(std::string program, std::vector<std::string> args, std::string log,
                std::vector<int> ports)
      : program_(std::move(program)),
        args_(std::move(args)),
        log_(std::move(log)),
        ports_(std::move(ports)) {}
  ~ServerProcess() { Kill(); }

  // Starts the server and waits until it listens.
  testing::AssertionResult Start() {
    process_ = std::make_unique<test::BackgroundProcess>(
        program_, args_, std::map<std::string, std::string>{}, log_, true);
    auto end = Clock::now() + 10s;
    for (int port : ports_) {
      while (!Listening(port)) {
        if (Clock::now() > end || process_->pid() <= 0)
          return testing::AssertionFailure()
                 << program_ << " does not listen on " << port << ": " << Output();
        std::this_thread::sleep_for(20ms);
      }
    }
    return testing::AssertionSuccess();
  }
  void Kill() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    process_->Wait(5s);
    process_.reset();
  }
  std::string Output() const { return process_ ? process_->Output() : ReadFile(log_); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::string log_;
  std::vector<int> ports_;
  std::unique_ptr<test::BackgroundProcess> process_;
};

class DeviceServerE2e : public e2e::TavoE2e {
 protected:
  // ser2net with one connection per machine: machine n's pseudo-terminal
  // behind a loopback port with the given accepter ("telnet(rfc2217)", or
  // "" for raw TCP). Skips the test when ser2net is not installed.
  void StartSer2net(const std::vector<std::pair<int, std::string>>& machines,
                    const std::string& speed = "115200n81") {
    std::string bin = Installed({"/usr/sbin/ser2net", "/usr/bin/ser2net"});
    if (bin.empty()) GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    std::string yaml;
    std::vector<int> ports;
    for (const auto& [n, accepter] : machines) {
      int port = ports_.count(n) ? ports_[n] : test::FreeLoopbackPort();
      ASSERT_GT(port, 0);
      ports_[n] = port;
      ports.push_back(port);
      yaml += "connection: &m" + std::to_string(n) +
              "\n  accepter: " + (accepter.empty() ? "" : accepter + ",") + "tcp,127.0.0.1," +
              std::to_string(port) + "\n  connector: serialdev," + Link(n) + "," + speed +
              ",local\n" + "  options:\n    kickolduser: false\n";
    }
    std::string config = dir_.Write("ser2net.yaml", yaml);
    ser2net_ = std::make_unique<ServerProcess>(
        bin, std::vector<std::string>{"-n", "-u", "-c", config, "-P", dir_ / "ser2net.pid"},
        dir_ / "ser2net.log", ports);
    ASSERT_TRUE(ser2net_->Start());
  }

  // socat between a raw loopback port and machine n's pseudo-terminal.
  // Skips the test when socat is not installed.
  void StartSocat(int n) {
    std::string bin = Installed({"/usr/bin/socat"});
    if (bin.empty()) GTEST_SKIP() << "socat is not installed (Debian package socat)";
    int port = test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    ports_[n] = port;
    socats_.push_back(std::make_unique<ServerProcess>(
        bin,
        std::vector<std::string>{"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                 "FILE:" + Link(n) + ",raw,echo=0"},
        dir_ / ("socat" + std::to_string(n) + ".log"), std::vector<int>{port}));
    ASSERT_TRUE(socats_.back()->Start());
  }

  // The device of machine n's port on its device server.
  std::string Device(const std::string& scheme, int n) {
    return scheme + "127.0.0.1:" + std::to_string(ports_[n]);
  }
  // The port key that names it.
  std::string Enhet(const std::string& scheme, int n) {
    return "Enhet=" + Device(scheme, n) + "\r\n";
  }

  std::map<int, int> ports_;
  std::unique_ptr<ServerProcess> ser2net_;
  std::vector<std::unique_ptr<ServerProcess>> socats_;
};

// Port settings of an RFC 2217 port reach the machine's line behind the
// server: 4800 baud and two stop bits from the start, and XON/XOFF on the
// server's own port (XonXoffHosServer) while tavo sends, as it switches to
// software flow control then. Where tavo does XON/XOFF itself the server's
// port does none. Programs go both ways through it.
TEST_F(DeviceServerE2e, Rfc2217PortSettingsReachTheMachinesLine) {
  StartSer2net({{1, "telnet(rfc2217)"}, {2, "telnet(rfc2217)"}});
  if (IsSkipped() || HasFatalFailure()) return;
  dir_.Write("prog.nc", kProgram);
  // Two seconds at 4800 baud: the send is still running when the machine
  // looks at its line.
  std::string program = "%\r\n(O55)\r\n";
  for (int line = 1; program.size() < 1000; ++line)
    program += "N" + std::to_string(line) + " G1 X" + std::to_string(line) + "\r\n";
  program += "M30\r\n%\r\n";
  dir_.Write("nc1/O55.NC", program);
  const std::string keys = "Baud=4800\r\nStoppBit=2\r\nXonXoff=True\r\n";
  const std::string sending = dir_ / "sending.txt", idle = dir_ / "idle.txt";
  Start({{"VenteTid=1\r\nTrailer=0\r\n",
          Enhet("rfc2217://", 1) + keys + "XonXoffHosServer=True\r\n",
          {},
          "settings " + idle + " --until baud=4800\nrequest O55\nsettings " + sending +
              " --until ixon=1\nread " + (dir_ / "got.nc") +
              " --raw --idle 1500 --start-signal none\n" + kStay},
         {"",
          Enhet("rfc2217://", 2) + keys,
          {},
          "settings " + (dir_ / "own.txt") + " --until baud=4800\npunch " + (dir_ / "prog.nc") +
              "\n" + kStay}});
  EXPECT_TRUE(WaitForFile(Nc(2) + "O1234.NC", kProgram)) << Out() << SimLog(2);
  EXPECT_TRUE(Saw(1, "status", "Fil sendt", 20s)) << Out();
  // The line as it came: the XON that starts the send (with XonXoff), then
  // the program.
  EXPECT_TRUE(WaitForFile(dir_ / "got.nc", "\x11" + program)) << SimLog(1);
  EXPECT_EQ(ReadFile(idle), "baud=4800 bits=8 parity=N stop=2 ixon=0 ixoff=0 crtscts=0\n");
  EXPECT_EQ(ReadFile(sending), "baud=4800 bits=8 parity=N stop=2 ixon=1 ixoff=1 crtscts=0\n");
  EXPECT_EQ(ReadFile(dir_ / "own.txt"),
            "baud=4800 bits=8 parity=N stop=2 ixon=0 ixoff=0 crtscts=0\n");
}

// The machine holds a send with XOFF (tavo does XON/XOFF itself), on each
// kind of line: its own pseudo-terminal, as a local port, and the two kinds
// of port of a device server. The row says the same on all of them. Sends
// to a device server are paced to the baud rate, so only the lead (50 ms of
// line time, 96 bytes at 19200 baud) and what XOFF takes to come back still
// reach the machine, not the kilobytes a socket holds. A pseudo-terminal
// takes tens of kilobytes at once, so there the program is longer and the
// bytes after XOFF are not counted.
struct XoffCase {
  const char* name;
  const char* scheme;    // of the port's device; nullptr for the local port
  const char* accepter;  // ser2net's
  size_t size;           // of the program
  long xoffEvery;        // the machine's XOFF after this many bytes
  long afterXoff;        // bytes that may still come after it; 0: not counted
};

class XoffE2e : public DeviceServerE2e, public testing::WithParamInterface<XoffCase> {
 protected:
  // Starts the device server of the case, if any; the port keys that put
  // machine 1 on its line, at 19200 baud with XON/XOFF done by tavo.
  std::string LineKeys() {
    const XoffCase& c = GetParam();
    if (c.scheme) StartSer2net({{1, c.accepter}});
    return (c.scheme ? Enhet(c.scheme, 1) : "") + "Baud=19200\r\nXonXoff=True\r\n";
  }
  // A program of about the case's size, named O77.
  std::string Program() const {
    std::string program = "%\r\n(O77)\r\n";
    for (int line = 1; program.size() < GetParam().size; ++line)
      program += "N" + std::to_string(line) + " G1 X" + std::to_string(line % 500) + ".25 Y7\r\n";
    return program + "M30\r\n%\r\n";
  }
  // The machine's read: raw, XOFF after every xoffEvery bytes, held
  // holdMs, the bytes that came while held counted into held.
  std::string Read(const std::string& got, int holdMs, int idleMs, const std::string& held) {
    return "read " + got + " --raw --start-signal none --idle " + std::to_string(idleMs) +
           " --xoff-every " + std::to_string(GetParam().xoffEvery) + " --xoff-ms " +
           std::to_string(holdMs) + " --xoff-log " + held + "\n";
  }
  // The counts of bytes that came after each XOFF, checked against the
  // case's bound; how many there are.
  int CheckHeldCounts(const std::string& held) {
    std::istringstream counts(ReadFile(held));
    int pauses = 0;
    for (long n; counts >> n; ++pauses) {
      if (GetParam().afterXoff > 0) {
        EXPECT_LE(n, GetParam().afterXoff) << ReadFile(held);
      }
    }
    return pauses;
  }
};

// While held the row says it waits to go on; after XON the program arrives
// whole.
TEST_P(XoffE2e, HoldsTheSendAndAfterXonTheProgramGoesOnWhole) {
  const std::string keys = LineKeys();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string program = Program();
  dir_.Write("nc1/O77.NC", program);
  const std::string got = dir_ / "got.nc", held = dir_ / "held.txt";
  Start({{"VenteTid=1\r\nTrailer=0\r\n",
          keys + "TimeMultiplier=1000\r\n",
          {},
          "request O77\n" + Read(got, 1000, 2000, held) + kStay}});
  EXPECT_TRUE(Saw(1, "melding", "Venter p\xE5 fortsettelse", 30s)) << Out();
  ASSERT_TRUE(Saw(1, "status", "Fil sendt", 60s)) << Out();
  ASSERT_TRUE(WaitForSize(held, 2, 15s)) << SimLog(1);
  // The send starts with XON, as on a local port.
  EXPECT_TRUE(SameBytes(ReadFile(got), "\x11" + program));
  RecordProperty("bytes_after_each_xoff", ReadFile(held));
  EXPECT_GE(CheckHeldCounts(held), 2) << ReadFile(held);
}

// The operator stops tavo while the machine holds the send: nothing more
// than what was on its way when XOFF came reaches the machine, even after
// its XON, and the row says the PC stopped the send.
TEST_P(XoffE2e, AStopDuringXoffSendsNothingMore) {
  const std::string keys = LineKeys();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string program = Program();
  dir_.Write("nc1/O77.NC", program);
  const std::string got = dir_ / "got.nc", held = dir_ / "held.txt";
  // A held write waits Break seconds before it gives up.
  Start({{"VenteTid=1\r\nTrailer=0\r\n",
          keys + "TimeMultiplier=1000\r\nBreak=20\r\n",
          {},
          "request O77\n" + Read(got, 3000, 5000, held) + kStay}});
  ASSERT_TRUE(Saw(1, "melding", "Venter p\xE5 fortsettelse", 30s)) << Out();
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(Out().find(Line(1, "status", "Sending avbrutt")), std::string::npos) << Out();
  EXPECT_NE(Out().find(Line(1, "melding", "Sending stoppet av PC-en")), std::string::npos) << Out();
  EXPECT_EQ(Out().find(Line(1, "status", "Fil sendt")), std::string::npos) << Out();
  // The machine sends XON after three seconds and reads on until five
  // seconds of silence.
  ASSERT_TRUE(WaitForSize(held, 2, 20s)) << SimLog(1);
  RecordProperty("bytes_after_xoff", ReadFile(held));
  EXPECT_EQ(CheckHeldCounts(held), 1) << ReadFile(held);
  const std::string line = ReadFile(got), sent = "\x11" + program;
  EXPECT_LT(line.size(), sent.size());
  EXPECT_EQ(sent.substr(0, line.size()), line);
  if (GetParam().afterXoff > 0) {
    EXPECT_LE(line.size(), static_cast<size_t>(1 + GetParam().xoffEvery + GetParam().afterXoff));
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceServer, XoffE2e,
    testing::Values(XoffCase{"LocalPort", nullptr, nullptr, 400000, 150000, 0},
                    XoffCase{"Rfc2217OnSer2net", "rfc2217://", "telnet(rfc2217)", 8000, 3000,
                             2 * 96},
                    XoffCase{"RawTcpOnSer2net", "tcp://", "", 8000, 3000, 2 * 96}),
    [](const testing::TestParamInfo<XoffCase>& info) { return info.param.name; });

// A megabyte holding every byte value (runs of 0xFF among them) is punched
// by one machine and read by another, byte for byte, through each kind of
// device server.
struct MegabyteCase {
  const char* name;
  const char* scheme;    // of the port's device
  const char* accepter;  // ser2net's, or nullptr for socat
};

class MegabyteE2e : public DeviceServerE2e, public testing::WithParamInterface<MegabyteCase> {};

TEST_P(MegabyteE2e, GoesBothWaysByteExact) {
  const MegabyteCase& c = GetParam();
  if (c.accepter) {
    StartSer2net({{1, c.accepter}, {2, c.accepter}});
  } else {
    StartSocat(1);
    if (!IsSkipped() && !HasFatalFailure()) StartSocat(2);
  }
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string program = BinaryProgram(1 << 20);
  std::string punched = dir_.Write("big.nc", program);
  dir_.Write("nc2/O4711.NC", program);
  // Every byte passes as it is: no XON/XOFF, no line-end rule, no trailer,
  // no end of file at Ctrl-Z (SubOK);
  // a second of silence ends a reception. Sends are paced to the baud rate,
  // so the megabyte goes at 2 Mbaud (five seconds).
  const std::string port =
      "Baud=2000000\r\nXonXoff=False\r\nHandShake=False\r\nEOB=\r\nTimeMultiplier=500\r\n";
  std::string got = dir_ / "got.bin";
  Start({{"", Enhet(c.scheme, 1) + port, {}, "punch " + punched + "\n" + kStay},
         {"VenteTid=1\r\nTrailer=0\r\nSubOK=True\r\n",
          Enhet(c.scheme, 2) + port,
          {},
          "request O4711\nread " + got + " --raw --start-signal none --idle 3000\n" + kStay}});
  ASSERT_TRUE(WaitForSize(Nc(1) + "O4711.NC", program.size(), 60s)) << Out();
  EXPECT_TRUE(SameBytes(ReadFile(Nc(1) + "O4711.NC"), program));
  ASSERT_TRUE(Saw(2, "status", "Fil sendt", 60s)) << Out();
  ASSERT_TRUE(WaitForSize(got, program.size(), 30s))
      << SimLog(2) << SameBytes(ReadFile(got), program).message();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(SameBytes(ReadFile(got), program));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MegabyteE2e,
    testing::Values(MegabyteCase{"Rfc2217OnSer2net", "rfc2217://", "telnet(rfc2217)"},
                    MegabyteCase{"RawTcpOnSer2net", "tcp://", ""},
                    MegabyteCase{"RawTcpOnSocat", "tcp://", nullptr}),
    [](const testing::TestParamInfo<MegabyteCase>& info) { return info.param.name; });

// The device server dies in the middle of a reception and is started again:
// the loss is shown once, what came is kept as the .Gal file, and the line
// comes back by itself and carries what the machine punches on.
TEST_F(DeviceServerE2e, ADeviceServerKilledMidReceptionComesBack) {
  StartSer2net({{1, "telnet(rfc2217)"}});
  if (IsSkipped() || HasFatalFailure()) return;
  std::string program = "%\r\n(O1234)\r\n";
  for (int line = 1; program.size() < 40000; ++line)
    program += "N" + std::to_string(line) + " G1 X" + std::to_string(line % 997) + ".5\r\n";
  program += "M30\r\n%\r\n";
  std::string punched = dir_.Write("slow.nc", program);
  Start({{"Hendelser=True\r\n",
          Enhet("rfc2217://", 1) + "XonXoff=False\r\nHandShake=False\r\nTimeMultiplier=500\r\n",
          {"--baud", "19200"},
          "punch " + punched + "\n" + kStay}});
  ASSERT_TRUE(Saw(1, "status", "Mottar data - 1")) << Out();
  std::this_thread::sleep_for(800ms);
  ser2net_->Kill();
  const std::string gone =
      Line(1, "melding", "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM3 igjen");
  const std::string back = Line(1, "melding", "Linjen er tilbake - COM3 er \xE5pnet igjen");
  ASSERT_TRUE(Saw(1, "melding", "Linjen ble brutt under mottaket - lagret som O1234.Gal")) << Out();
  ASSERT_TRUE(tavo_->WaitForOutput(gone, 5s)) << Out();
  std::string kept = ReadFile(Nc(1) + "O1234.Gal");
  EXPECT_GT(kept.size(), 100u);
  EXPECT_EQ(program.substr(0, kept.size()), kept);
  EXPECT_FALSE(Exists(Nc(1) + "O1234.NC"));

  ASSERT_TRUE(ser2net_->Start());
  ASSERT_TRUE(tavo_->WaitForOutput(back, 15s)) << Out();
  // The rest of the punch arrives as a reception of its own.
  EXPECT_TRUE(Saw(1, "status", "Mottar data - 2", 30s)) << Out();
  EXPECT_EQ(Occurrences(Out(), gone), 1u) << Out();
  EXPECT_EQ(Occurrences(Out(), back), 1u) << Out();
  EXPECT_EQ(Occurrences(EventLog(1), "Linjen er borte: COM3 (" + Device("rfc2217://", 1) + ")"), 1u)
      << EventLog(1);
}

// A device server that is not there when tavo starts: the port cannot be
// opened, with the reason, and tavo keeps trying until the server is up.
TEST_F(DeviceServerE2e, AServerThatIsNotUpYetIsWaitedFor) {
  std::string bin = Installed({"/usr/sbin/ser2net", "/usr/bin/ser2net"});
  if (bin.empty()) GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
  int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  ports_[1] = port;
  dir_.Write("prog.nc", kProgram);
  // The machine punches once the server has its line (set to 57600 baud)
  // and has settled.
  Start({{"",
          Enhet("tcp://", 1) + "XonXoff=False\r\nHandShake=False\r\n",
          {},
          "settings " + (dir_ / "settings.txt") +
              " --until baud=57600 --timeout 60\nwait 500\npunch " + (dir_ / "prog.nc") + "\n" +
              kStay}});
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Saw(1, "status", "Kan ikke \xE5pne COM3")) << Out();
  EXPECT_TRUE(Saw(1, "melding",
                  "Tilkoblingen ble avvist av " + address + " - pr\xF8ver \xE5 \xE5pne COM3 igjen"))
      << Out();
  StartSer2net({{1, ""}}, "57600n81");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Saw(1, "melding", "Linjen er tilbake - COM3 er \xE5pnet igjen", 40s)) << Out();
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out() << SimLog(1);
}

// A device server that never answers the connection: the port cannot be
// opened, the row says the server did not answer in time, and the channel
// tries again as for a lost line. Stopped while it waits for an answer,
// tavo ends at once, not at the end of the connection's time-out.
TEST_F(DeviceServerE2e, AServerThatNeverAnswersIsTriedAgainAndAStopEndsTheWait) {
  test::UnansweredServer silent;
  ASSERT_GT(silent.port(), 0);
  ports_[1] = silent.port();
  Start({{"", Enhet("tcp://", 1) + "XonXoff=False\r\nHandShake=False\r\n", {}, kStay}});
  EXPECT_TRUE(Saw(1, "status", "Kan ikke \xE5pne COM3")) << Out();
  EXPECT_TRUE(Saw(1, "melding",
                  silent.Address() +
                      " svarer ikke (ingen tilkobling etter 3 sekunder) - pr\xF8ver \xE5 \xE5pne "
                      "COM3 igjen"))
      << Out();
  EXPECT_NE(EventLog(1).find("Kan ikke \xE5pne COM3: " + silent.Address() + " svarer ikke"),
            std::string::npos)
      << EventLog(1);
  // The first try was over before the channel ran; the next one comes.
  auto end = Clock::now() + 15s;
  while (!silent.SomeoneConnecting() && Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(silent.SomeoneConnecting()) << Out();
  auto stopAt = Clock::now();
  EXPECT_EQ(Stop(), 0);
  // A connection waits three seconds; tavo takes a fraction of one to end.
  EXPECT_LT(Clock::now() - stopAt, 1500ms);
}

// python3-serial's RFC 2217 server on a loop port (what is sent comes
// back, RTS comes back as CTS and DTR as DSR), bound to loopback, logging
// what it is told.
constexpr char kLoopServer[] = R"(import logging, socket, sys, threading, time
import serial, serial.rfc2217
logging.basicConfig(filename=sys.argv[2], level=logging.INFO, format='%(message)s')
port = serial.serial_for_url('loop://', timeout=0.05)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', int(sys.argv[1])))
listener.listen(1)
print('listening', flush=True)
while True:
    conn, _ = listener.accept()
    lock = threading.Lock()
    class Out:
        def write(self, data):
            with lock:
                conn.sendall(data)
    out = Out()
    manager = serial.rfc2217.PortManager(port, out, logger=logging.getLogger('rfc2217'))
    alive = [True]
    def reader():
        while alive[0]:
            data = port.read(port.in_waiting or 1)
            if data:
                try:
                    out.write(b''.join(manager.escape(data)))
                except OSError:
                    break
    def poller():
        while alive[0]:
            time.sleep(0.1)
            try:
                manager.check_modem_lines()
            except OSError:
                break
    threading.Thread(target=reader, daemon=True).start()
    threading.Thread(target=poller, daemon=True).start()
    while True:
        try:
            data = conn.recv(4096)
        except OSError:
            break
        if not data:
            break
        port.write(b''.join(manager.filter(data)))
    alive[0] = False
    conn.close()
)";

// The modem lines, break and purge reach a real RFC 2217 server: tavo
// raises DTR and RTS and sees them come back as DSR and CTS (its hardware
// handshake lets a send go), purges the port on opening it, and when its
// own program comes back with a byte the port does not accept it holds
// the machine with RTS and DTR down and a break. The control the server
// leaves unanswered is a note in the event log, not a failed line.
TEST_F(DeviceServerE2e, ModemLinesBreakAndPurgeReachPyserialsServer) {
  const std::string python = Installed({"/usr/bin/python3"});
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  if (test::RunProcess(python, {"-c", "import serial.rfc2217"}).exitCode != 0)
    GTEST_SKIP() << "python3-serial is not installed (Debian package python3-serial)";
  const int port = test::FreeLoopbackPort(), tcpPort = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  ASSERT_GT(tcpPort, 0);
  ports_[1] = port;
  const std::string log = dir_ / "rfc2217.log";
  ServerProcess server(python,
                       {dir_.Write("loop_server.py", kLoopServer), std::to_string(port), log},
                       dir_ / "loop_server.out", {port});
  ASSERT_TRUE(server.Start());

  // '#' is outside the bytes the port accepts.
  dir_.Write("nc1/O1.NC", "%\r\nG1 X1 #\r\nM30\r\n%\r\n");
  Machine m;
  m.keys = "Hendelser=True\r\nTrailer=0\r\n";
  m.portKeys = Enhet("rfc2217://", 1) +
               "XonXoff=False\r\nStoppTid=1\r\nBreakSignal=True\r\nTimeMultiplier=200\r\n";
  Start({m},
        "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort) + "\r\n");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(e2e::TcpCommand(tcpPort, "SEND;1;O1.NC\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Fil sendt", 20s)) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Ugyldig tegn: [35] - venter 1 sekund", 20s)) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Break signal satt i 1 sekund", 10s)) << Out();
  // The notes come once the server has had its time to answer.
  auto end = Clock::now() + 15s;
  while (EventLog(1).find("svarte ikke p\xE5 SET-CONTROL") == std::string::npos &&
         Clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(EventLog(1).find("COM3: Enhetsserveren 127.0.0.1:" + std::to_string(port) +
                             " svarte ikke p\xE5 SET-CONTROL"),
            std::string::npos)
      << EventLog(1);
  ASSERT_EQ(Stop(), 0);

  // What the server was told, in order.
  std::string said = ReadFile(log);
  size_t at = 0;
  for (const char* step :
       {"changed DTR to active", "changed RTS to active", "purge both", "changed RTS to inactive",
        "changed DTR to inactive", "changed BREAK to active", "changed BREAK to inactive",
        "changed DTR to active", "changed RTS to active"}) {
    size_t next = said.find(step, at);
    EXPECT_NE(next, std::string::npos) << step << " after " << at << ":\n" << said;
    if (next != std::string::npos) at = next;
  }
  // RTS and DTR came back as CTS and DSR (0x10 and 0x20): on while the send
  // went, off while the machine was held.
  std::vector<int> states;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("NOTIFY_MODEMSTATE: ")) states.push_back(std::stoi(line.substr(19)));
  bool on = false, offAfter = false;
  for (int state : states) {
    if ((state & 0x30) == 0x30) on = true;
    if (on && (state & 0x30) == 0) offAfter = true;
  }
  EXPECT_TRUE(on && offAfter) << said;
}

}  // namespace
}  // namespace tavo
