// An LSV2 control as a shop runs it: tavo headless with the machine's
// channel on a pseudo-terminal, and tavo-sim playing the control with its
// program memory. Every byte tavo puts on the line is checked, and so is
// what each side keeps.

#include <filesystem>
#include <thread>

#include "e2e_fixture.h"
#include "support/free_port.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

// The names in a directory, for a failure message.
std::string Listing(const std::string& dir) {
  std::string names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names += e.path().filename().string() + " ";
  return names;
}

class Lsv2E2e : public TavoE2e {
 protected:
  // One machine with an LSV2 control serving its memory; programKeys add
  // to the program section (the TCP server is always on).
  void StartControl(const std::vector<std::string>& options, const std::string& keys = "") {
    tcpPort_ = test::FreeLoopbackPort();
    ASSERT_GT(tcpPort_, 0);
    memory_ = dir_ / "memory";
    dir_.Write("memory/.keep", "");
    wire_ = dir_ / "wire.bin";
    log_ = dir_ / "control.log";
    Machine m;
    m.keys = "Protokoll=LSV2\r\n" + keys;
    m.portKeys = "XonXoff=False\r\nTimeMultiplier=200\r\nTimeOut=3\r\n";
    m.script =
        "lsv2 serve --dir " + memory_ + " --log " + log_ + " --wire " + wire_ + " --idle 4000";
    for (const std::string& o : options)
      m.script += " " + o;
    m.script += "\n";
    Start({m}, "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort_) +
                   "\r\n");
    // The control listens once the script's opening wait is over.
    std::this_thread::sleep_for(1500ms);
  }

  int tcpPort_ = 0;
  std::string memory_, wire_, log_;
};

const std::string kEnq = "\x05", kEot = "\x04";
const std::string kDle0 =
    "\x10"
    "0";

// A block as the control must see it: DLE STX, text, DLE ETX and the XOR
// of text and ETX.
std::string Frame(const std::string& text) {
  unsigned char check = 0x03;
  for (char c : text)
    check ^= static_cast<unsigned char>(c);
  return "\x10\x02" + text + "\x10\x03" + std::string(1, static_cast<char>(check));
}
// What tavo sends for one telegram of its own: ENQ, the block, EOT.
std::string Sent(const std::string& text) {
  return kEnq + Frame(text) + kEot;
}
// What tavo sends when it takes one of the control's: DLE 0, DLE 1.
const std::string kTaken = kDle0 +
                           "\x10"
                           "1";

TEST_F(Lsv2E2e, ProgramSentToTheControl) {
  const std::string a(50, 'A'), b(50, 'B'), c(50, 'C');
  const std::string program = a + "\r\n" + b + "\r\n" + c + "\r\n";
  dir_.Write("nc1/1234.NC", program);
  StartControl({});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;1234.NC\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Program sendt", 30s)) << Out();
  EXPECT_TRUE(WaitForFile(memory_ + "/%1234", program)) << ReadFile(log_);
  // Two lines of 52 characters fit a block below 120; the third goes in
  // the next.
  const std::string wire = Sent("T ST  ") + kTaken + Sent("M AU  ") + kTaken +
                           Sent("PRPP%1234\r\n") + kTaken + Sent("R PP" + a + "\r\n" + b + "\r\n") +
                           kTaken + Sent("R PP" + c + "\r\n") + kTaken + Sent("T FD");
  EXPECT_EQ(ReadFile(wire_), wire);
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
}

TEST_F(Lsv2E2e, ProgramFetchedFromTheControl) {
  const std::string program = "%12345 G71 *\r\nN10 G00 Z100\r\nN20 M30\r\n";
  StartControl({});
  ASSERT_FALSE(HasFatalFailure());
  dir_.Write("memory/%12345", program);
  EXPECT_EQ(TcpCommand(tcpPort_, "HENT;1;12345\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Program hentet", 30s)) << Out() << ReadFile(log_);
  // The whole name, all five digits.
  EXPECT_TRUE(WaitForFile(Nc(1) + "12345.NC", program)) << Out() << Listing(Nc(1));
  EXPECT_EQ(ReadFile(wire_),
            Sent("PTPP%12345\r\n") + kTaken + Sent("T NB") + kTaken + Sent("T NB") + kTaken);
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
}

TEST_F(Lsv2E2e, ProgramRequestedByTheControl) {
  const std::string program = "N10 G01 X1\r\nN20 M30\r\n";
  dir_.Write("nc1/4711.NC", program);
  StartControl({"--request", "\"TDPP   4711\""});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(WaitForFile(memory_ + "/%4711", program, 30s)) << Out() << ReadFile(log_);
  EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring OK")) << Out();
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
}

TEST_F(Lsv2E2e, NamesOutsideTheMachineDirectoryAreRefused) {
  dir_.Write("SECRET", "secret\r\n");
  dir_.Write("SECRET.NC", "secret\r\n");
  StartControl({"--request", "\"TDPP   ..\\..\\SECRET\""});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Saw(1, "melding",
                  "Ugyldig filnavn fra maskinen: ..\\..\\SECRET (peker ut av katalogen)", 30s))
      << Out();
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
  // The refusal, and nothing of the file.
  EXPECT_EQ(ReadFile(wire_), kTaken + Sent("TDPPF"));
  EXPECT_EQ(ReadFile(log_), "> TDPP   ..\\..\\SECRET\n< TDPPF\n");
}

// A first line longer than a block goes in a block of its own instead of
// failing the send.
TEST_F(Lsv2E2e, LongFirstLineGoesInItsOwnBlock) {
  const std::string first(130, 'X'), second = "N20 M30";
  const std::string program = first + "\r\n" + second + "\r\n";
  dir_.Write("nc1/77.NC", program);
  StartControl({}, "Status=False\r\n");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;77.NC\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Program sendt", 30s)) << Out();
  EXPECT_TRUE(WaitForFile(memory_ + "/%77", program)) << ReadFile(log_);
  EXPECT_EQ(ReadFile(wire_), Sent("PRPP%77\r\n") + kTaken + Sent("R PP" + first + "\r\n") + kTaken +
                                 Sent("R PP" + second + "\r\n") + kTaken + Sent("T FD"));
}

// A control that is not ready, or does not answer at all: the send fails
// with the step's own text and nothing of the program goes.
TEST_F(Lsv2E2e, SendFailsWithTheStepsText) {
  dir_.Write("nc1/1234.NC", "N10 M30\r\n");
  struct Case {
    std::vector<std::string> options;
    std::string message;
    std::string wire;
  } cases[] = {
      {{"--not-ready"},
       "NC ikke klar",
       Sent("T ST  ") + kTaken + Sent("M AU  ") + kTaken + Sent("PRPP%1234\r\n") + kTaken},
      {{"--silent"}, "Kan ikke lese NC status", std::string(4, '\x05') + kEot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StartControl(c.options);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;1234.NC\r\n"), "OK");
    EXPECT_TRUE(Saw(1, "melding", c.message, 30s)) << Out();
    EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring feilet")) << Out();
    EXPECT_EQ(ReadFile(wire_), c.wire);
    EXPECT_FALSE(Exists(memory_ + "/%1234"));
    Stop();
    StopSims();
    std::remove(wire_.c_str());
  }
}

// Reports the control sends on its own reach the row: alarms filtered.
TEST_F(Lsv2E2e, ReportsFromTheControl) {
  struct Case {
    std::string report, keys, message;
  } cases[] = {
      {"R AL I12 34[LF]567", "AlarmFilter=1234\r\n", "Alarm sendt: 567;"},
      {"R AL I12 34[LF]567", "", "Alarm mottatt: 12 34[LF]567"},
      {"R AL I", "", "Ingen aktive alarmer"},
      {"R ST I1002", "", "Status mottatt: 1002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    StartControl({"--request", "\"" + c.report + "\""}, c.keys);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Saw(1, "melding", c.message, 30s)) << Out();
    EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring OK")) << Out();
    Stop();
    StopSims();
  }
}

// The control asks the PC to fetch a program from it ("RDPP"): the whole
// name is kept, a number's "%" dropped.
TEST_F(Lsv2E2e, FetchAskedForByTheControl) {
  struct Case {
    std::string request, memoryName, stored;
  } cases[] = {
      {"RDPP  %12345", "%12345", "12345.NC"},
      {"RDPP  ABCDE", "ABCDE", "ABCDE.NC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string program = "N10 G00 Z100\r\nN20 M30\r\n";
    dir_.Write("memory/" + c.memoryName, program);
    StartControl({"--request", "\"" + c.request + "\""});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitForFile(Nc(1) + c.stored, program, 30s)) << Out() << Listing(Nc(1));
    EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring OK")) << Out();
    Stop();
    StopSims();
  }
}

// The control asks to wait ("T WA") before it takes a block, and sends a
// report of its own over tavo's first ENQ: the send goes on, and the
// report, queued, is served after it.
TEST_F(Lsv2E2e, WaitAndQueuedReportDuringASend) {
  const std::string program = "N10 G01 X1\r\nN20 M30\r\n";
  dir_.Write("nc1/1234.NC", program);
  StartControl({"--wait", "1", "--collide", "\"R ST I1002\""});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;1234.NC\r\n"), "OK");
  EXPECT_TRUE(Saw(1, "melding", "Venter p\xE5 fortsettelse", 30s)) << Out();
  EXPECT_TRUE(Saw(1, "status", "Program sendt", 30s)) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Status mottatt: 1002")) << Out();
  EXPECT_TRUE(WaitForFile(memory_ + "/%1234", program)) << ReadFile(log_);
  // tavo gave way: DLE 0 to the control's ENQ, DLE 1 for its report, then
  // its own ENQ again.
  EXPECT_EQ(ReadFile(wire_).substr(0, 6), kEnq + kTaken + kEnq);
}

}  // namespace
}  // namespace tavo::e2e
