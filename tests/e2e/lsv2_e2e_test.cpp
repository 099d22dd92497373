// An LSV2 control as a shop runs it: tavo headless with the machine's
// channel on a pseudo-terminal, and tavo-sim playing the control with its
// program memory. Every byte tavo puts on the line is checked, and so is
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
  // One machine with an LSV2 control serving its memory; keys add to the
  // machine's section, programKeys to the program section (the TCP server
  // is always on).
  void StartControl(const std::vector<std::string>& options, const std::string& keys = "",
                    const std::string& programKeys = "") {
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
    Start({m}, programKeys + "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" +
                   std::to_string(tcpPort_) + "\r\n");
    // The control listens once the script's opening wait is over.
    std::this_thread::sleep_for(1500ms);
  }

  int tcpPort_ = 0;
  std::string memory_, wire_, log_;
};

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

// The control starts a transfer on its own: it offers a program ("PR"),
// asks the PC to send one ("PT"), or asks the PC to play a control taking
// a test program ("T ST"). The program arrives byte for byte, and tavo's
// side of the exchange is exact on the wire.
TEST_F(Lsv2E2e, TransfersTheControlStarts) {
  const std::string program = "N10 G01 X1\r\nN20 M30\r\n";
  struct Case {
    std::vector<std::string> options;
    std::string source, target, wire;
  } cases[] = {
      {{"--offer", "%1234"},
       "memory/%1234",
       "nc1/1234.NC",
       kTaken + Sent("M RR") + kTaken + Sent("T NB") + kTaken + Sent("M OK")},
      {{"--offer", "ABC"},
       "memory/ABC",
       "nc1/ABC.NC",
       kTaken + Sent("M RR") + kTaken + Sent("T NB") + kTaken + Sent("M OK")},
      {{"--transmit", "%4711"},
       "nc1/4711.NC",
       "memory/%4711",
       kTaken + Sent("M RT") + kTaken + Sent("R PP" + program) + kTaken + Sent("T FD") + kTaken},
      {{"--test-program", "%1234"},
       "memory/%1234",
       "nc1/1234.NC",
       kTaken + Sent("R ST  1002006200000000000000000000000000000000000000000758") + kTaken +
           Sent("R ST  1002006200000000000000000000000000000000000000000758") + kTaken +
           Sent("M RR  ") + kTaken + Sent("T NB") + kTaken + kTaken + Sent("M RR  ") + kTaken +
           Sent("T NB") + kTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    dir_.Write(c.source, program);
    StartControl(c.options);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitForFile(dir_ / c.target, program, 30s)) << Out() << ReadFile(log_);
    EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring OK", 20s)) << Out();
    EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
    EXPECT_EQ(ReadFile(wire_), c.wire);
    Stop();
    StopSims();
    std::remove(wire_.c_str());
    std::remove((dir_ / c.target).c_str());
  }
}

// The control's reply comes with a wrong check byte: tavo asks again with
// NAK up to three times and takes the fourth; a fourth bad one ends the
// receive with EOT and the fetch fails.
TEST_F(Lsv2E2e, ReceiveRetries) {
  const std::string program = "N10 M30\r\n";
  const std::string ptpp = Sent("PTPP%55\r\n");
  const std::string kDle1 =
      "\x10"
      "1";
  struct Case {
    int bad;
    bool fetched;
    std::string wire;
  } cases[] = {
      {0, true, ptpp + kTaken + Sent("T NB") + kTaken + Sent("T NB") + kTaken},
      {1, true, ptpp + kDle0 + kNak + kDle1 + Sent("T NB") + kTaken + Sent("T NB") + kTaken},
      {3, true,
       ptpp + kDle0 + kNak + kNak + kNak + kDle1 + Sent("T NB") + kTaken + Sent("T NB") + kTaken},
      {4, false, ptpp + kDle0 + kNak + kNak + kNak + kEot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    dir_.Write("memory/%55", program);
    StartControl({"--bad-check", std::to_string(c.bad)});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(TcpCommand(tcpPort_, "HENT;1;55\r\n"), "OK");
    EXPECT_TRUE(Saw(1, "status", c.fetched ? "Program hentet" : "Overf\xF8ring feilet", 30s))
        << Out();
    if (c.bad > 0) {
      EXPECT_TRUE(Saw(1, "melding", "Retransmittering pga. BCC-feil: M RT  ")) << Out();
    }
    EXPECT_EQ(Exists(Nc(1) + "55.NC"), c.fetched);
    EXPECT_EQ(SimDone(1, 20s) == 0, c.fetched) << SimLog(1);
    EXPECT_EQ(ReadFile(wire_), c.wire);
    Stop();
    StopSims();
    std::remove(wire_.c_str());
    std::remove((Nc(1) + "55.NC").c_str());
  }
}

// Every way a control names a file is confined: a name that leaves the
// machine's directory is refused with the telegram's own refusal, nothing
// outside is read or written, and the row says why.
TEST_F(Lsv2E2e, NamesFromTheControlNeverLeaveTheDirectory) {
  dir_.Write("SECRET.NC", "secret\r\n");
  dir_.Write("nc1/sub/.keep", "");
  struct Case {
    std::string request, name, why, reply;
  } cases[] = {
      {"TDPP   ..\\SECRET", "..\\SECRET", "peker ut av katalogen", "TDPPF"},
      {"TDPP   C:\\SECRET", "C:\\SECRET", "inneholder en katalog", "TDPPF"},
      {"PTPP/etc/passwd", "/etc/passwd", "inneholder en katalog", "M NR"},
      {"PTPP..\\..\\SECRET", "..\\..\\SECRET", "peker ut av katalogen", "M NR"},
      {"PRPP..\\EVIL", "..\\EVIL", "peker ut av katalogen", "M NR"},
      {"PRPPsub/EVIL", "sub/EVIL", "inneholder en katalog", "M NR"},
      {"PRPPA[BEL]B", "A[BEL]B", "inneholder kontrolltegn", "M NR"},
      {"RDPP  ..\\X", "..\\X", "peker ut av katalogen", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    StartControl({"--request", "\"" + c.request + "\""});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        Saw(1, "melding", "Ugyldig filnavn fra maskinen: " + c.name + " (" + c.why + ")", 30s))
        << Out();
    EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring feilet")) << Out();
    EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
    // The refusal, and nothing of any file.
    EXPECT_EQ(ReadFile(wire_), kTaken + (c.reply.empty() ? "" : Sent(c.reply)));
    EXPECT_EQ(ReadFile(log_),
              "> " + c.request + "\n" + (c.reply.empty() ? "" : "< " + c.reply + "\n"));
    Stop();
    StopSims();
    std::remove(wire_.c_str());
    std::remove(log_.c_str());
  }
  // Nothing was written anywhere but the files the test made.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
    if (e.is_regular_file() && e.path().filename().string().find("EVIL") != std::string::npos)
      files.push_back(e.path().string());
  EXPECT_TRUE(files.empty()) << files.front();
}

// The control's "T BD" (the link restarted): tavo says so and resets it.
// The clearing forms before a send, the file check closing every request,
// and test mode that never touches the line.
TEST_F(Lsv2E2e, ResetClearingFileCheckAndTestMode) {
  dir_.Write("nc1/1234.NC", "N10 M30\r\n");
  const std::string sendTail =
      Sent("PRPP%1234\r\n") + kTaken + Sent("R PPN10 M30\r\n") + kTaken + Sent("T FD");
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string keys, programKeys;
    bool send;
    std::string message, status, wire;
  } cases[] = {
      {"T BD",
       {"--request", "\"T BD\""},
       "",
       "",
       false,
       "Kontakt med NC gjenopprettet",
       "Overf\xF8ring OK",
       kTaken + Sent("M CI  ") + Sent("M ST  2000")},
      {"short clear",
       {},
       "Status=False\r\nKortClear=True\r\n",
       "",
       true,
       "Nullstiller minnet",
       "Program sendt",
       Sent("R CL%1234") + kTaken + sendTail},
      {"long clear",
       {},
       "Status=False\r\nClear=G0 Z100\r\n",
       "",
       true,
       "Nullstiller minnet",
       "Program sendt",
       Sent("PRCL%1234\r\n") + kTaken + Sent("R CL%CL\r\n%1234\r\nG0 Z100\r\nM30\r\n") + kTaken +
           Sent("T FD") + sendTail},
      {"file check",
       {"--request", "\"TDPP   1234\""},
       "",
       "FilSjekk=True\r\n",
       false,
       "Sperret for overf\xF8ring",
       "Overf\xF8ring feilet",
       kTaken + Sent("TDPPF")},
      {"test mode", {}, "", "TestModus=True\r\n", true, "", "Program sendt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartControl(c.options, c.keys, c.programKeys);
    ASSERT_FALSE(HasFatalFailure());
    if (c.send) {
      EXPECT_EQ(TcpCommand(tcpPort_, "SEND;1;1234.NC\r\n"), "OK");
    }
    if (!c.message.empty()) {
      EXPECT_TRUE(Saw(1, "melding", c.message, 30s)) << Out();
    }
    EXPECT_TRUE(Saw(1, "status", c.status, 30s)) << Out();
    if (!c.send) {
      EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
    }
    EXPECT_EQ(ReadFile(wire_), c.wire);
    Stop();
    StopSims();
    std::remove(wire_.c_str());
  }
}

}  // namespace
}  // namespace tavo::e2e
