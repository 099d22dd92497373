/*
 * Tests ScriptedPeer, which runs a queue of steps (expect, send, wait, modem changes, custom
 * actions) on end b of a simulated pair while the test plays the channel on end a. Each test gets
 * a pair named after itself and unregisters the names in TearDown, so pairs from different tests
 * never clash. The tests cover a full script, a failed step that is logged and ends the rest,
 * Finish giving up on a slow script, and the peer collecting input until Stop.
 */
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim_line.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Returns whatever count the line reports, so a short or failed write shows up as a mismatch in
// the caller's EXPECT_EQ.
long Write(SerialLine& line, std::string_view bytes) {
  return line.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s);
}

std::string Read(SerialLine& line, size_t n) {
  std::string got;
  unsigned char b;
  // Polls in 20 ms slices until n bytes arrive or 2 s pass; on a time-out it returns the shorter
  // string and the comparison fails.
  for (Clock::time_point end = Clock::now() + 2s; got.size() < n && Clock::now() < end;)
    if (line.ReadByte(b, 20ms) == SerialLine::Read::kByte) got += static_cast<char>(b);
  return got;
}

// The channel side is end a, the peer drives end b.
class ScriptedPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps the registered names unique per test.
    std::string base = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    nameA_ = "peer-" + base + "-a";
    nameB_ = "peer-" + base + "-b";
    pair_ = SimLine::CreatePair(nameA_, nameB_);
    ASSERT_TRUE(pair_);
  }
  void TearDown() override {
    SimLine::Unregister(nameA_);
    SimLine::Unregister(nameB_);
  }
  SimLineEnd& channel() { return *pair_->a(); }

  std::string nameA_, nameB_;
  std::shared_ptr<SimLine> pair_;
};

TEST_F(ScriptedPeerTest, RunsAScriptAgainstTheChannel) {
  ScriptedPeer peer(pair_->b());
  // ExpectAny(3) takes any three bytes and ExpectUntil takes everything through its terminator;
  // both keep what they took in Captured, while Expect only checks.
  peer.Expect("G01\r\n")
      .Send("%\r\nO1001\r\n")
      .ExpectAny(3)
      .ExpectUntil("M30\r\n")
      .RaiseDtr(false)
      .Do("send XON", [](SerialLine& l) { return l.SendXon(); });

  EXPECT_EQ(Write(channel(), "G01\r\n"), 5);
  EXPECT_EQ(Read(channel(), 10), "%\r\nO1001\r\n");
  // 11 bytes: "abc" satisfies ExpectAny(3), and the remaining 8 run through "M30\r\n" for
  // ExpectUntil.
  EXPECT_EQ(Write(channel(), "abcN1 M30\r\n"), 11);
  // The byte that the final Do step's SendXon puts on the line.
  EXPECT_EQ(Read(channel(), 1), "\x11");

  ASSERT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_TRUE(peer.ok());
  EXPECT_EQ(peer.Log(), "");
  // One entry per capturing step; the "G01\r\n" matched by Expect is not listed.
  EXPECT_EQ(peer.Captured(), (std::vector<std::string>{"abc", "N1 M30\r\n"}));
  // Received holds every byte the peer got, whichever step consumed it.
  EXPECT_EQ(peer.Received(), "G01\r\nabcN1 M30\r\n");
  int bits = 0;
  ASSERT_TRUE(channel().ModemStatus(bits));
  // The peer lowering its DTR takes DSR away at the channel; CTS stays up because the peer's RTS
  // was not touched.
  EXPECT_EQ(bits & (kCtsOn | kDsrOn), kCtsOn);

  // Steps queued later run too, and may meet bytes that came meanwhile.
  EXPECT_EQ(Write(channel(), "N2\r\n"), 4);
  // Wait gives the write time to arrive, then Expect finds it already queued, and ExpectQuiet
  // needs 30 ms of silence.
  peer.Wait(30ms).Expect("N2\r\n").ExpectQuiet(30ms);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

TEST_F(ScriptedPeerTest, AFailingStepIsLoggedWithWhatCameAndTheRestIsSkipped) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&, SimLine&)> script;
    std::function<void(SimLine&)> channel;
    std::string log;
  } cases[] = {
      {"too little", [](ScriptedPeer& p, SimLine&) { p.Expect("G01\r\n", 200ms); },
       [](SimLine& l) { Write(*l.a(), "G0"); }, "expected 'G01[CR][LF]' within 200 ms, got 'G0'\n"},
      {"wrong byte, found before the time-out",
       [](ScriptedPeer& p, SimLine&) { p.Expect("G01\r\n", 1500ms); },
       [](SimLine& l) { Write(*l.a(), "G02"); },
       "expected 'G01[CR][LF]' within 1500 ms, got 'G02'\n"},
      {"line gone", [](ScriptedPeer& p, SimLine&) { p.ExpectAny(2, 1500ms); },
       [](SimLine& l) {
         Write(*l.a(), "%");
         std::this_thread::sleep_for(50ms);
         l.Drop();
       },
       "expected 2 bytes within 1500 ms, got '%', then the line failed: Linjen er borte\n"},
      {"output held",
       [](ScriptedPeer& p, SimLine& l) {
         // Lowering RTS at the channel end removes CTS at the peer, so once CTS flow control is
         // on, "abc" cannot leave.
         l.a()->SetRts(false);
         p.Do("ask for CTS flow control", [](SerialLine& line) {
           LineSettings s;
           s.ctsOutFlow = true;
           return line.Apply(s);
         });
         p.Send("abc", 100ms);
       },
       [](SimLine&) {}, "sent only 0 of 3 bytes of 'abc' within 100 ms\n"},
      {"not quiet", [](ScriptedPeer& p, SimLine&) { p.ExpectQuiet(1500ms); },
       [](SimLine& l) { Write(*l.a(), "\x13"); }, "expected nothing for 1500 ms, got '[XOFF]'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The suffix keeps these names apart from the fixture's pair; unregistering at once hides the
    // names, but the returned pair keeps working.
    auto pair = SimLine::CreatePair(nameA_ + "-case", nameB_ + "-case");
    ASSERT_TRUE(pair);
    SimLine::Unregister(nameA_ + "-case");
    SimLine::Unregister(nameB_ + "-case");

    ScriptedPeer peer(pair->b());
    c.script(peer, *pair);
    // Queued after the case's step, so every log must end with this step reported as skipped.
    peer.Send("after");
    Clock::time_point start = Clock::now();
    c.channel(*pair);
    EXPECT_FALSE(peer.Finish());
    // The 1500 ms cases must end well before their time-out: a wrong byte, a dropped line or an
    // unwanted byte fails the step when it arrives.
    EXPECT_LT(Clock::now() - start, 1s);  // a failure ends the step at once
    EXPECT_FALSE(peer.ok());
    EXPECT_EQ(peer.Log(), c.log + "skipped after the failure: send 'after'\n");
    unsigned char b;
    // The skipped Send never reached the channel.
    EXPECT_NE(pair->a()->ReadByte(b, 50ms), SerialLine::Read::kByte);
  }
}

TEST_F(ScriptedPeerTest, FinishGivesUpOnAScriptThatRunsTooLong) {
  ScriptedPeer peer(pair_->b());
  peer.Wait(1s);
  // Finish waits only 50 ms, far short of the 1 s wait, and the log names the step still running.
  EXPECT_FALSE(peer.Finish(50ms));
  EXPECT_EQ(peer.Log(), "the script did not finish within 50 ms; it was at: wait 1000 ms\n");
  // Stop ends the script that is still waiting before the fixture tears the pair down.
  peer.Stop();
}

TEST_F(ScriptedPeerTest, CollectsEverythingReceivedUntilStopped) {
  ScriptedPeer peer(pair_->b());
  Write(channel(), "%\r\n");
  Write(channel(), "O1001\r\n%");
  // 11 bytes: "%\r\n" plus "O1001\r\n%".
  for (Clock::time_point end = Clock::now() + 2s;
       peer.Received().size() < 11 && Clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(peer.Received(), "%\r\nO1001\r\n%");

  peer.Stop();
  Write(channel(), "late");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(peer.Received(), "%\r\nO1001\r\n%");
  // After Stop the peer no longer reads, so "late" stays queued on end b.
  EXPECT_EQ(pair_->b()->Available(), 4u);  // nobody reads any more
  EXPECT_TRUE(peer.ok());
}

}  // namespace
}  // namespace tavo::test
