// A LineIo straight on a serial line, over a socket pair or pipes: the
// time-outs of reads and writes, the stop token and the goodbye after it,
// spans, pushed-back bytes, written runs going before a read, a lost line,
// closing and opening again.

#include "platform/serial_line_io.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fd_line.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using test::FdLine;

std::string Text(LineIo::Bytes bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// What the far end receives within the time.
std::string Drain(SerialLine& line, std::chrono::milliseconds within = 200ms) {
  std::string got;
  unsigned char buf[8192];
  auto end = Steady::now() + within;
  while (Steady::now() < end) {
    size_t n = 0;
    if (line.ReadSome(buf, sizeof buf, n, 20ms) == SerialLine::Read::kByte)
      got.append(reinterpret_cast<const char*>(buf), n);
  }
  return got;
}

void Put(SerialLine& line, std::string_view bytes) {
  ASSERT_EQ(line.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s),
            static_cast<long>(bytes.size()));
}

class SerialLineIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lines = FdLine::SocketPair();
    ours = std::move(lines.first);
    theirs = std::move(lines.second);
    ASSERT_TRUE(ours && theirs);
  }
  SerialLineIo Io(LineTiming timing = {100ms, 3, 3}) {
    return SerialLineIo(*ours, "COM3", timing, stop.get_token());
  }

  std::unique_ptr<FdLine> ours, theirs;
  std::stop_source stop;
};

TEST_F(SerialLineIoTest, AReadWaitsItsTimeOutsForTheNextByte) {
  struct Case {
    bool idle;
    int attempts;
    std::chrono::milliseconds atLeast, below;
  } cases[] = {
      {true, 3, 100ms, 250ms},   // idle: one time-out
      {false, 3, 300ms, 550ms},  // otherwise the read attempts
      {false, 1, 100ms, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "idle " << c.idle << ", attempts " << c.attempts);
    SerialLineIo io = Io({100ms, c.attempts, 3});
    unsigned char b = 0;
    auto start = Steady::now();
    EXPECT_FALSE(io.ReadByte(c.idle, b));
    auto took = Steady::now() - start;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_FALSE(io.ReadFailed());
  }
}

TEST_F(SerialLineIoTest, SpansPushedBackBytesAndPolls) {
  SerialLineIo io = Io();
  Put(*theirs, "ABC");
  LineIo::Bytes bytes;
  ASSERT_TRUE(io.PeekSpan(false, bytes, 2));
  EXPECT_EQ(Text(bytes), "AB");
  io.TakeSpan(1);
  unsigned char b = 0;
  ASSERT_TRUE(io.ReadByte(false, b));
  EXPECT_EQ(b, 'B');
  // A byte pushed back comes alone, before what is waiting.
  io.PushBack('x');
  ASSERT_TRUE(io.PeekSpan(false, bytes));
  EXPECT_EQ(Text(bytes), "x");
  io.TakeSpan(0);  // looked at, not taken: still there
  ASSERT_TRUE(io.PollByte(b));
  EXPECT_EQ(b, 'x');
  ASSERT_TRUE(io.PollByte(b));
  EXPECT_EQ(b, 'C');
  EXPECT_FALSE(io.PollByte(b));

  Put(*theirs, "DE");
  ASSERT_TRUE(io.ReadByte(false, b));
  io.PushBack(b);
  io.Purge();  // drops both the pushed-back byte and what was read
  EXPECT_FALSE(io.PollByte(b));
}

TEST_F(SerialLineIoTest, WrittenBytesGoAsOneRunBeforeTheLineIsRead) {
  SerialLineIo io = Io();
  ASSERT_TRUE(
      io.WriteRun("\x05"
                  "ENQ",
                  false));
  ASSERT_TRUE(io.WriteByte('!', false));
  EXPECT_EQ(Drain(*theirs, 60ms), "");  // nothing goes before the run ends
  std::thread peer([&] {
    std::string got = Drain(*theirs, 150ms);
    EXPECT_EQ(got,
              "\x05"
              "ENQ!");
    Put(*theirs, "A");
  });
  unsigned char b = 0;
  EXPECT_TRUE(io.ReadByte(false, b));
  EXPECT_EQ(b, 'A');
  peer.join();
}

TEST_F(SerialLineIoTest, ASingleAttemptGivesUpAfterOneTimeOut) {
  struct Case {
    bool once;
    std::chrono::milliseconds atLeast, below;
  } cases[] = {{true, 100ms, 250ms}, {false, 300ms, 550ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.once ? "once" : "with attempts");
    // A far end that reads nothing: the pipe takes one page, then no more.
    auto lines = FdLine::PipePair(4096);
    ASSERT_TRUE(lines.first);
    SerialLineIo io(*lines.first, "COM3", {100ms, 3, 3});
    const std::string page(4096, 'p');
    ASSERT_TRUE(io.Send(page, c.once));
    auto start = Steady::now();
    EXPECT_FALSE(io.Send("more", c.once));
    auto took = Steady::now() - start;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(Drain(*lines.second, 50ms), page);  // the failed run was dropped
  }
}

TEST_F(SerialLineIoTest, TheStopTokenEndsWaitsAndWritesExceptAGoodbye) {
  SerialLineIo io = Io({5000ms, 3, 3});
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  unsigned char b = 0;
  auto start = Steady::now();
  EXPECT_FALSE(io.ReadByte(false, b));
  EXPECT_LT(Steady::now() - start, 1s);
  stopper.join();
  EXPECT_TRUE(io.Stopped());

  EXPECT_FALSE(io.Send("late", false));
  io.AllowFarewell();
  EXPECT_TRUE(io.Send("bye", false));
  EXPECT_EQ(Drain(*theirs), "bye");
}

TEST_F(SerialLineIoTest, ALostLineEndsTheReadAtOnce) {
  SerialLineIo io = Io({2000ms, 3, 3});
  theirs->HangUp();
  unsigned char b = 0;
  auto start = Steady::now();
  EXPECT_FALSE(io.ReadByte(false, b));
  EXPECT_LT(Steady::now() - start, 1s);
  EXPECT_TRUE(io.ReadFailed());
}

TEST_F(SerialLineIoTest, ClosedUntilOpenedAgain) {
  SerialLineIo io = Io();
  EXPECT_EQ(io.Name(), "COM3");
  ASSERT_TRUE(io.WriteByte('a', false));
  io.Close();  // what waited goes first
  EXPECT_EQ(Drain(*theirs, 60ms), "a");
  EXPECT_FALSE(io.IsOpen());
  unsigned char b = 0;
  EXPECT_FALSE(io.WriteByte('b', false));
  Put(*theirs, "Z");
  EXPECT_FALSE(io.ReadByte(false, b));
  std::string error;
  ASSERT_TRUE(io.Open(error));
  ASSERT_TRUE(io.ReadByte(false, b));  // sent while closed, still there
  EXPECT_EQ(b, 'Z');
}

TEST_F(SerialLineIoTest, BreakFollowsWhatWasWritten) {
  SerialLineIo io = Io();
  ASSERT_TRUE(io.WriteByte('x', false));
  ASSERT_TRUE(io.SetBreak(true));
  EXPECT_TRUE(ours->InBreak());
  EXPECT_EQ(Drain(*theirs, 60ms), "x");
  ASSERT_TRUE(io.SetBreak(false));
  EXPECT_FALSE(ours->InBreak());
  int bits = 0;
  EXPECT_FALSE(io.ModemStatus(bits));  // a socket has no modem lines
}

}  // namespace
}  // namespace tavo
