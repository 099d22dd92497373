// The Balluff head layer against tavo-sim's head with a chip image: what is
// written is on the chip and reads back, the head test leaves the chip as
// it was, and each fault the simulated head can play gives its text.

#include <gtest/gtest.h>

#include <thread>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/balluff_head.h"
#include "platform/sim_line.h"
#include "sim/balluff_head_sim.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;

class BalluffSimHead : public test::SimLineFixture {
 protected:
  void SetUp() override {
    SimLineFixture::SetUp();
    WriteIni("[COM5]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=2\r\n");
  }
  // Runs fn against a simulated head; the image as the head left it.
  std::string WithHead(const std::string& image, sim::HeadFaults faults,
                       const std::function<void(BalluffHead&)>& fn) {
    sim::SimBalluffHead simHead(*pair->b(), image, faults, nullptr);
    std::thread peer([&] { simHead.Serve(500ms, 3s); });
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM5", PortLineIo::Opening::kRaw);
      std::string error;
      ASSERT_TRUE(line.Open(error));
      BalluffHead head(line);
      head.headSelectPauseMs = 0;
      head.resyncPauseMs = 0;
      ASSERT_TRUE(head.Start(&line, true));
      fn(head);
    });
    peer.join();
    return simHead.Image();
  }
};

TEST_F(BalluffSimHead, WrittenDataIsOnTheChipAndReadsBack) {
  std::string w, r, data;
  std::string image = WithHead("0123456789ABCDEF", {}, [&](BalluffHead& head) {
    w = head.Write(5, "12345");
    r = head.Read(5, 5, data);
  });
  EXPECT_EQ(w, "");
  EXPECT_EQ(r, "");
  EXPECT_EQ(data, "12345");
  EXPECT_EQ(image, "0123412345ABCDEF");
}

TEST_F(BalluffSimHead, TheHeadTestLeavesTheChipAsItWas) {
  std::string error, text;
  std::string image = WithHead(
      "000471\x10"
      "23456789",
      {}, [&](BalluffHead& head) { error = head.Test(text); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(text, "12345");
  EXPECT_EQ(image,
            "000471\x10"
            "23456789");
}

TEST_F(BalluffSimHead, Faults) {
  struct Case {
    const char* what;
    sim::HeadFaults faults;
    bool write;
    std::string error;
  } cases[] = {
      {"NAK 4 on a write", {'4', false, false, false}, true, "Write error"},
      {"NAK 1 on a read", {'1', false, false, false}, false, "No code tag present"},
      {"wrong read BCC", {0, true, false, false}, false, "Feil BCC fra Balluff"},
      {"silence", {0, false, true, false}, true, "Feil med Balluff respons"},
      {"stray byte", {0, false, false, true}, false, "Feil med Balluff respons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error, data;
    std::string image = WithHead("0123456789", c.faults, [&](BalluffHead& head) {
      error = c.write ? head.Write(0, "XY") : head.Read(0, 2, data);
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(image, "0123456789");
    EXPECT_EQ(data, "");
  }
}

}  // namespace
}  // namespace tavo
