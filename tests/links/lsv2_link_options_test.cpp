// The LSV2 link set for a channel that runs one exchange at a time (a
// Heidenhain channel's file transfer): no queue of reports, no chained
// blocks, an over-long block drained as noise, and the plain retry text.

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/lsv2_link.h"
#include "platform/sim_line.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;
using test::ScriptedPeer;

const std::string kEnq = "\x05", kEot = "\x04", kNak = "\x15";
const std::string kDle0 =
                      "\x10"
                      "0",
                  kDle1 =
                      "\x10"
                      "1";

class Lsv2LinkOptionsTest : public test::SimLineFixture {
 protected:
  void SetUp() override {
    SimLineFixture::SetUp();
    WriteIni("[COM3]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=3\r\n");
  }
  void OnLink(const std::function<void(Lsv2Link&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM3", PortLineIo::Opening::kRaw);
      std::string error;
      ASSERT_TRUE(line.Open(error));
      Lsv2Link link(line, line, Lsv2LinkOptions::OneExchangeAtATime());
      fn(link);
    });
  }
};

TEST_F(Lsv2LinkOptionsTest, ReceivesOneTelegramAsItCame) {
  const std::string good = Lsv2Frame("T_OK");
  std::string bad = good;
  bad.back() = 0;
  const std::string overlong = Lsv2Frame(std::string(Lsv2BlockReader::kMaxText + 10, 'x'));
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // alternating: the control sends, expects
    Lsv2Result result;
    std::string text;
    std::string message = "";
  } cases[] = {
      // A report is a reply like any other: nothing is queued.
      {"report",
       {kEnq, kDle0, Lsv2Frame("R ST I1002"), kDle1, kEot, ""},
       Lsv2Result::kOk,
       "R ST I1002"},
      // ETB does not end a block: it is a byte of the text.
      {"ETB in the text",
       {kEnq, kDle0,
        Lsv2Frame("S_FLA\x17"
                  "B"),
        kDle1, kEot, ""},
       Lsv2Result::kOk,
       "S_FLA\x17"
       "B"},
      {"bad check, then good",
       {kEnq, kDle0, bad, kNak, good, kDle1, kEot, ""},
       Lsv2Result::kOk,
       "T_OK",
       "Retransmittering pga. BCC-feil"},
      // Drained without NAK; the ENQ that closes it is answered.
      {"over-long block",
       {kEnq, kDle0, overlong + kEnq, kDle0, good, kDle1, kEot, ""},
       Lsv2Result::kOk,
       "T_OK",
       "Retransmittering pga. BCC-feil"},
      // After a drain the control's restart report is dropped.
      {"T BD after noise",
       {kEnq, kDle0, "noise" + kEnq, kDle0, Lsv2Frame("T BD"), kDle1, kEot + kEnq, kDle0, good,
        kDle1, kEot, ""},
       Lsv2Result::kOk,
       "T_OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    peer.Wait(100ms);
    for (size_t i = 0; i + 1 < c.steps.size(); i += 2) {
      peer.Send(c.steps[i]);
      if (!c.steps[i + 1].empty()) peer.Expect(c.steps[i + 1]);
    }
    peer.ExpectQuiet(300ms);
    Lsv2Result result{};
    std::string text;
    size_t queued = 99;
    OnLink([&](Lsv2Link& link) {
      result = link.Receive(false, text);
      queued = link.Queue().Size();
    });
    EXPECT_EQ(result, c.result) << Lsv2ResultText(result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(queued, 0u);
    EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
    if (!c.message.empty()) {
      EXPECT_EQ(Cell(StatusGrid::kMessage), c.message);
    }
  }
}

TEST_F(Lsv2LinkOptionsTest, ACollidingReportIsDroppedAndShown) {
  ScriptedPeer peer(pair->b());
  peer.Expect(kEnq)
      .Send(kEnq)
      .Expect(kDle0)
      .Send(Lsv2Frame("R ST I1002"))
      .Expect(kDle1)
      .Send(kEot)
      .Expect(kEnq, 2s)
      .Send(kDle0)
      .Expect(Lsv2Frame("A_LO"))
      .Send(kDle1)
      .Expect(kEot);
  Lsv2Result result{};
  size_t queued = 99;
  OnLink([&](Lsv2Link& link) {
    result = link.Send("A_LO");
    queued = link.Queue().Size();
  });
  EXPECT_EQ(result, Lsv2Result::kOk);
  EXPECT_EQ(queued, 0u);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Forkaster: R ST I1002");
}

}  // namespace
}  // namespace tavo
