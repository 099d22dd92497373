// The LSV2 link against tavo-sim's LSV2 control over a pseudo-terminal: a
// program taken into the control's memory and fetched back, NAKed blocks,
// a collision, a silent control, a telegram of the control's own, and a
// program name that would leave the memory.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/lsv2_link.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ReadFileBytes;
using ComChannel = test::ScriptChannelOf<LineChannel>;

class Lsv2SimControl : public test::ChannelFixture {
 protected:
  void SetUp() override {
    // These tests need the tavo-sim program; without its path, every test is skipped before the
    // fixture sets up.
    if (test::SimBinary().empty()) GTEST_SKIP() << "TAVO_SIM_BIN is not set";
    ChannelFixture::SetUp();
    // COM5 is pointed at the pseudo-terminal path tavo-sim creates, and the control's program
    // memory is a directory under the fixture's dir.
    link = dir / "ttyLSV2";
    memory = dir / "memory";
    logFile = dir / "control.log";
    std::filesystem::create_directories(memory);
    WriteIni("[COM5]\r\nEnhet=" + link + "\r\nTimeMultiplier=200\r\nTimeOut=5\r\n");
  }
  void StartControl(const std::vector<std::string>& options) {
    // --pty gives the control the same path that COM5 opens; the caller's options follow the lsv2
    // mode word.
    std::vector<std::string> args = {"--pty", link, "--timeout", "3", "lsv2"};
    args.insert(args.end(), options.begin(), options.end());
    sim = std::make_unique<test::BackgroundProcess>(
        test::SimBinary(), args, std::map<std::string, std::string>{}, dir / "sim.log");
    // This ASSERT returns only from StartControl, which is why callers check HasFatalFailure
    // before going on.
    ASSERT_TRUE(sim->WaitForOutput("klar", 5s)) << sim->Output();
  }
  void StartServing(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"serve", "--dir", memory, "--log", logFile, "--idle", "800"};
    args.insert(args.end(), options.begin(), options.end());
    StartControl(args);
  }
  int StopControl() {
    // Waits up to 15 s for tavo-sim to exit. A non-zero code fails the test with the control's
    // output. The process is released so the next round can start a new one.
    int code = sim->Wait(15s);
    if (code != 0) ADD_FAILURE() << "tavo-sim: " << sim->Output();
    sim.reset();
    return code;
  }
  void OnLink(const std::function<void(ComChannel&, Lsv2Link&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM5", PortLineIo::Opening::kRaw);
      std::string error;
      ASSERT_TRUE(line.Open(error));
      Lsv2Link lsv2(line, line);
      fn(ch, lsv2);
    });
  }

  std::string link, memory, logFile;
  std::unique_ptr<test::BackgroundProcess> sim;
};

// One telegram sent and the reply received; "" when either failed.
std::string Ask(Lsv2Link& lsv2, const std::string& text) {
  // A failed Send or Receive yields a marker text instead of a reply, so a list of replies shows
  // which step broke.
  if (lsv2.Send(text) != Lsv2Result::kOk) return "send failed";
  std::string reply;
  if (lsv2.Receive(false, reply) != Lsv2Result::kOk) return "receive failed";
  return reply;
}

TEST_F(Lsv2SimControl, ProgramTakenIntoMemoryAndFetchedBack) {
  for (int nak : {0, 2}) {
    SCOPED_TRACE("NAKed blocks: " + std::to_string(nak));
    // Each round removes the stored program and the log, so the file and log checked below come
    // from this round alone.
    std::filesystem::remove(memory + "/%1234");
    std::filesystem::remove(logFile);
    StartServing({"--nak", std::to_string(nak)});
    // Stops here when StartControl failed, since its own ASSERT could only leave the helper.
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> replies;
    OnLink([&](ComChannel&, Lsv2Link& lsv2) {
      // The order matters. PRPP%1234 is answered M RR, and the R PP block after it is stored as
      // %1234. T FD gets no reply, so it goes through Send alone. PTPP%1234 is answered M RT; the
      // first T NB then fetches the program and the second gets T FD.
      replies.push_back(Ask(lsv2, "T ST  "));
      replies.push_back(Ask(lsv2, "PRPP%1234\r\n"));
      replies.push_back(Ask(lsv2, "R PPG01 X10\r\nM30\r\n"));
      replies.push_back(lsv2.Send("T FD") == Lsv2Result::kOk ? "sent" : "failed");
      replies.push_back(Ask(lsv2, "PTPP%1234\r\n"));
      replies.push_back(Ask(lsv2, "T NB"));
      replies.push_back(Ask(lsv2, "T NB"));
    });
    EXPECT_EQ(StopControl(), 0);
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "R ST  1002006200000000000000000000000000000000000000000758", "M RR  ",
                           "T NB", "sent", "M RT  ", "R PPG01 X10\r\nM30\r\n", "T FD"}));
    EXPECT_EQ(ReadFileBytes(memory + "/%1234"), "G01 X10\r\nM30\r\n");
    // In the control's log, "<" marks what it received and ">" what it sent, with CR and LF
    // written as [CR][LF]. Both rounds expect the same log, so NAKed blocks leave no trace here.
    EXPECT_EQ(ReadFileBytes(logFile),
              "< T ST  \n> R ST  1002006200000000000000000000000000000000000000000758\n"
              "< PRPP%1234[CR][LF]\n> M RR  \n< R PPG01 X10[CR][LF]M30[CR][LF]\n> T NB\n"
              "< T FD\n< PTPP%1234[CR][LF]\n> M RT  \n< T NB\n> R PPG01 X10[CR][LF]M30[CR][LF]\n"
              "< T NB\n> T FD\n");
  }
}

TEST_F(Lsv2SimControl, CollisionQueuesTheControlsReport) {
  // --collide has the control bid with this report against the link's bid; the link still gets its
  // reply, and the report waits in its queue.
  StartServing({"--collide", "R ST I1002"});
  ASSERT_FALSE(HasFatalFailure());
  std::string reply, queued;
  OnLink([&](ComChannel&, Lsv2Link& lsv2) {
    reply = Ask(lsv2, "T ST  ");
    lsv2.Queue().Pop(queued);
  });
  EXPECT_EQ(StopControl(), 0);
  EXPECT_EQ(reply, "R ST  1002006200000000000000000000000000000000000000000758");
  EXPECT_EQ(queued, "R ST I1002");
}

TEST_F(Lsv2SimControl, SilentControl) {
  StartServing({"--silent"});
  ASSERT_FALSE(HasFatalFailure());
  Lsv2Result result{};
  OnLink([&](ComChannel&, Lsv2Link& lsv2) { result = lsv2.Send("T ST  "); });
  // The control saw ENQs but no telegram: it ends with a time-out.
  EXPECT_EQ(sim->Wait(15s), 3);
  EXPECT_EQ(result, Lsv2Result::kNoConnection);
}

TEST_F(Lsv2SimControl, TelegramOfTheControlsOwn) {
  // [LF] in the argument stands for a line feed, which arrives as "\n" in the text.
  StartControl({"send", "R AL I12 34[LF]567"});
  ASSERT_FALSE(HasFatalFailure());
  Lsv2Result result{};
  std::string text;
  // The control's first ENQ may come before the port is open; it asks again.
  OnLink([&](ComChannel&, Lsv2Link& lsv2) {
    for (int i = 0; i < 8; ++i)
      if ((result = lsv2.ReadTelegram(false, text)) == Lsv2Result::kOk) break;
  });
  EXPECT_EQ(StopControl(), 0);
  EXPECT_EQ(result, Lsv2Result::kOk);
  EXPECT_EQ(text, "R AL I12 34\n567");
}

TEST_F(Lsv2SimControl, NamesOutsideTheMemoryAreRefused) {
  // A file beside the memory directory, reachable only through "../".
  std::ofstream(dir / "SECRET") << "secret";
  StartServing();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> replies;
  OnLink([&](ComChannel&, Lsv2Link& lsv2) {
    replies.push_back(Ask(lsv2, "PTPP../SECRET\r\n"));
    replies.push_back(Ask(lsv2, "PRPP..\\..\\X\r\n"));
  });
  EXPECT_EQ(StopControl(), 0);
  EXPECT_EQ(replies, (std::vector<std::string>{"M NR  ", "M NR  "}));
  // Neither request wrote anything into the memory directory.
  EXPECT_TRUE(std::filesystem::is_empty(memory));
}

}  // namespace
}  // namespace tavo
