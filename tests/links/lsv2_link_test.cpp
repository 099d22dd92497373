// The LSV2 link against a scripted control on a simulated line: the bytes
// on the wire both ways, as master and as slave, NAKs and re-asks,
// collisions, silence, noise and the limits.

#include "links/lsv2_link.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "platform/sim_line.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;
using test::ScriptedPeer;

// The one-byte control codes exchanged with the scripted control; as plain strings they
// concatenate straight into whole wire transcripts.
const std::string kEnq = "\x05", kEot = "\x04", kNak = "\x15";
// Each literal is split after \x10 because "\x100" would read as one longer hex escape; split,
// kDle0 is DLE followed by '0' and kDle1 is DLE followed by '1'.
const std::string kDle0 =
                      "\x10"
                      "0",
                  kDle1 =
                      "\x10"
                      "1";

class Lsv2LinkTest : public test::SimLineFixture {
 protected:
  void SetUp() override {
    SimLineFixture::SetUp();
    // COM3 is opened on the simulated line named lineName; every ScriptedPeer is built on
    // pair->b(), the end that receives what the link writes.
    WriteIni("[COM3]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=3\r\n");
  }
  // Runs fn on a channel with COM3 opened raw and a link on it.
  void OnLink(const std::function<void(ComChannel&, Lsv2Link&, LineIo&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM3", PortLineIo::Opening::kRaw);
      std::string error;
      // ASSERT_TRUE here only leaves the lambda, so a failed Open skips fn and no link is built.
      ASSERT_TRUE(line.Open(error));
      // The same PortLineIo fills both constructor parameters. The link lives only for the call of
      // fn, so anything checked afterwards must be copied out inside fn.
      Lsv2Link link(line, line);
      fn(ch, link, line);
    });
  }
};

TEST_F(Lsv2LinkTest, SendsAsMaster) {
  const std::string fd = Lsv2Frame("T FD");
  // Pins the frame shape the cases build on: DLE STX, the text, DLE ETX, then a check byte. 0x75
  // is the XOR of 'T', ' ', 'F', 'D' (0x76) with ETX (0x03).
  ASSERT_EQ(fd, "\x10\x02T FD\x10\x03\x75");
  const std::string spont = Lsv2Frame("R ST I1002"), other = Lsv2Frame("T OK");
  // Each case scripts the control, then states the result of Send, every byte the link put on the
  // line in order, and how many telegrams its queue holds afterwards. Among the cases, a NAK for
  // the ENQ gives kRefused after an EOT. A control that never answers sees four ENQs and an EOT,
  // and the result is kNoConnection.
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&)> control;
    Lsv2Result result;
    std::string wire;  // all the control receives
    size_t queued = 0;
  } cases[] = {
      {"plain",
       [&](ScriptedPeer& p) { p.Expect(kEnq).Send(kDle0).Expect(fd).Send(kDle1).Expect(kEot); },
       Lsv2Result::kOk, kEnq + fd + kEot},
      {"NAKed block sent again",
       [&](ScriptedPeer& p) {
         // A NAK for the block makes the link send the very same frame again, so fd appears twice
         // before DLE 1 ends the exchange.
         p.Expect(kEnq).Send(kDle0).Expect(fd).Send(kNak).Expect(fd).Send(kDle1).Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + fd + fd + kEot},
      {"DLE 0 for the block is asked again with ENQ",
       [&](ScriptedPeer& p) {
         // A repeated DLE 0 does not acknowledge the block: the link asks again with ENQ instead
         // of resending, and the DLE 1 that follows is taken for the block.
         p.Expect(kEnq).Send(kDle0).Expect(fd).Send(kDle0).Expect(kEnq).Send(kDle1).Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + fd + kEnq + kEot},
      {"silent block answer: sent again",
       [&](ScriptedPeer& p) {
         // The control expects fd twice without answering the first, so only the link's wait for
         // an answer running out can produce the second copy.
         p.Expect(kEnq).Send(kDle0).Expect(fd).Expect(fd).Send(kDle1).Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + fd + fd + kEot},
      {"noise before DLE 0 is skipped",
       [&](ScriptedPeer& p) {
         // The stray bytes "xy" are skipped while the link waits for DLE 0; nothing extra goes out
         // for them.
         p.Expect(kEnq).Send("xy" + kDle0).Expect(fd).Send(kDle1).Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + fd + kEot},
      {"DLE 1 for ENQ is answered EOT, then tried again",
       [&](ScriptedPeer& p) {
         // DLE 1 where DLE 0 is due makes the link send EOT and start over with a fresh ENQ; the
         // second attempt then runs as in the plain case.
         p.Expect(kEnq)
             .Send(kDle1)
             .Expect(kEot)
             .Expect(kEnq)
             .Send(kDle0)
             .Expect(fd)
             .Send(kDle1)
             .Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + kEot + kEnq + fd + kEot},
      {"collision with a report: queued, then ours",
       [&](ScriptedPeer& p) {
         // Both sides bid with ENQ at once. The link yields and acts as slave: it answers DLE 0,
         // takes the control's spontaneous report and acknowledges it with DLE 1. After the
         // control's EOT, the link bids again within 2 s and sends its own block. The report waits
         // in the queue, hence queued is 1.
         p.Expect(kEnq)
             .Send(kEnq)
             .Expect(kDle0)
             .Send(spont)
             .Expect(kDle1)
             .Send(kEot)
             .Expect(kEnq, 2s)
             .Send(kDle0)
             .Expect(fd)
             .Send(kDle1)
             .Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + kDle0 + kDle1 + kEnq + fd + kEot, 1},
      {"collision with another telegram: dropped",
       [&](ScriptedPeer& p) {
         // The same collision, but with "T OK", which is not a spontaneous report. It is
         // acknowledged on the wire like the report but not queued, so queued stays 0.
         p.Expect(kEnq)
             .Send(kEnq)
             .Expect(kDle0)
             .Send(other)
             .Expect(kDle1)
             .Send(kEot)
             .Expect(kEnq, 2s)
             .Send(kDle0)
             .Expect(fd)
             .Send(kDle1)
             .Expect(kEot);
       },
       Lsv2Result::kOk, kEnq + kDle0 + kDle1 + kEnq + fd + kEot},
      {"NAK for ENQ", [&](ScriptedPeer& p) { p.Expect(kEnq).Send(kNak).Expect(kEot); },
       Lsv2Result::kRefused, kEnq + kEot},
      {"silent control: 4 ENQ, then EOT", [](ScriptedPeer& p) { p.Wait(1200ms); },
       Lsv2Result::kNoConnection, std::string(4, '\x05') + kEot},
      {"block never acknowledged",
       [&](ScriptedPeer& p) {
         // Four NAKed copies end the attempt with EOT and kNoAck; this is the same limit of four
         // as the unanswered ENQs in the silent case.
         p.Expect(kEnq).Send(kDle0);
         for (int i = 0; i < 4; ++i)
           p.Expect(fd).Send(kNak);
         p.Expect(kEot);
       },
       Lsv2Result::kNoAck, kEnq + fd + fd + fd + fd + kEot},
      {"wrong answers use up the count with re-asks",
       [&](ScriptedPeer& p) {
         // Each "?" in place of a DLE answer is met with an ENQ re-ask, not a resend. Four re-asks
         // use up the same count, so the wire holds one block and four ENQs before the EOT.
         p.Expect(kEnq).Send(kDle0).Expect(fd);
         for (int i = 0; i < 4; ++i)
           p.Send("?").Expect(kEnq);
         p.Expect(kEot);
       },
       Lsv2Result::kNoAck, kEnq + fd + kEnq + kEnq + kEnq + kEnq + kEot},
  };
  // Each case gets a fresh peer and a fresh link on the same line. Result and queue size are
  // copied out inside OnLink because the link is gone once it returns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    c.control(peer);
    Lsv2Result result{};
    size_t queued = 0;
    OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) {
      result = link.Send("T FD");
      queued = link.Queue().Size();
    });
    EXPECT_EQ(result, c.result) << Lsv2ResultText(result);
    // Finish waits up to 3 s for the script to play out; its log shows any step that never
    // matched.
    EXPECT_TRUE(peer.Finish(3s)) << peer.Log();
    EXPECT_EQ(peer.Received(), c.wire);
    EXPECT_EQ(queued, c.queued);
  }
}

TEST_F(Lsv2LinkTest, CollisionShowsTheDroppedTelegram) {
  ScriptedPeer peer(pair->b());
  peer.Expect(kEnq)
      .Send(kEnq)
      .Expect(kDle0)
      .Send(Lsv2Frame("T OK"))
      .Expect(kDle1)
      .Send(kEot)
      .Expect(kEnq, 2s)
      .Send(kDle0)
      .Expect(Lsv2Frame("A"))
      .Send(kDle1)
      .Expect(kEot);
  Lsv2Result result{};
  OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) { result = link.Send("A"); });
  EXPECT_EQ(result, Lsv2Result::kOk);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // The telegram taken during the collision and then discarded is named in the status grid's
  // message cell, after its prefix.
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Forkaster: T OK");
}

TEST_F(Lsv2LinkTest, OverlongTelegramIsRefusedBeforeTheLine) {
  ScriptedPeer peer(pair->b());
  peer.ExpectQuiet(200ms);
  Lsv2Result tooLong{};
  OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) {
    // One character over kMaxText is refused without touching the line: the peer expects 200 ms of
    // quiet and receives nothing at all.
    tooLong = link.Send(std::string(Lsv2BlockReader::kMaxText + 1, 'x'));
  });
  EXPECT_EQ(tooLong, Lsv2Result::kTooLong);
  // The refusal also has a non-empty text for display.
  EXPECT_FALSE(Lsv2ResultText(tooLong).empty());
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_EQ(peer.Received(), "");
}

std::string WithCheck(std::string frame, unsigned char check) {
  // Overwrites the last byte, the check byte of a frame from Lsv2Frame, to forge a block whose
  // check fails. frame must not be empty, since back() on an empty string is undefined.
  frame.back() = static_cast<char>(check);
  return frame;
}

TEST_F(Lsv2LinkTest, ReceivesAsSlave) {
  // There are two spaces after ST, unlike the report "R ST I1002", so this is an ordinary telegram
  // that ReadTelegram returns.
  const std::string good = Lsv2Frame("R ST  1002");
  const std::string bad = WithCheck(good, 0x00);
  // Ten characters over kMaxText. The link answers this block with NAK, as it does a bad check.
  const std::string overlong = Lsv2Frame(std::string(Lsv2BlockReader::kMaxText + 10, 'x'));
  // steps alternate between what the control sends and what it then expects; an empty expectation
  // awaits nothing, and message is checked only when set. The cases show several rules. Four bad
  // blocks are the limit. In an ETB chain, each continuation's leading code is dropped: "R
  // DR12345" then "R DR678" gives "R DR12345678". A continuation of just "R" adds nothing. Noise
  // followed by a repeated ENQ is answered with DLE 0 again.
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // alternating: the control sends, expects
    Lsv2Result result;
    std::string text;
    std::string message = "";
  } cases[] = {
      {"plain", {kEnq, kDle0, good, kDle1, kEot, ""}, Lsv2Result::kOk, "R ST  1002"},
      {"bad check three times, then good",
       {kEnq, kDle0, bad, kNak, bad, kNak, bad, kNak, good, kDle1, kEot, ""},
       Lsv2Result::kOk,
       "R ST  1002",
       "Retransmittering pga. BCC-feil: R ST  1002"},
      {"bad check four times: EOT",
       {kEnq, kDle0, bad, kNak, bad, kNak, bad, kNak, bad, kEot},
       Lsv2Result::kBadBlocks,
       "",
       "Retransmittering pga. BCC-feil: R ST  1002"},
      {"ETB chain",
       {kEnq, kDle0, Lsv2Frame("R DR12345", kLsv2Etb), kDle1, Lsv2Frame("R DR678"), kDle1, kEot,
        ""},
       Lsv2Result::kOk,
       "R DR12345678"},
      {"continuation shorter than its code",
       {kEnq, kDle0, Lsv2Frame("R DR1", kLsv2Etb), kDle1, Lsv2Frame("R"), kDle1, kEot, ""},
       Lsv2Result::kOk,
       "R DR1"},
      {"noise, then ENQ: answered, block read",
       {kEnq, kDle0, "xyz" + kEnq, kDle0, good, kDle1, kEot, ""},
       Lsv2Result::kOk,
       "R ST  1002"},
      {"over-long block refused with NAK, then good",
       {kEnq, kDle0, overlong, kNak, good, kDle1, kEot, ""},
       Lsv2Result::kOk,
       "R ST  1002",
       "Retransmittering pga. BCC-feil: R ST  1002"},
      {"block never completes",
       {kEnq, kDle0, "\x10\x02R ST", ""},
       Lsv2Result::kBadBlocks,
       "",
       "TimeOut, komplett linje ikke mottatt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    peer.Wait(100ms);
    // Steps are taken in pairs, and i + 1 < size stops before a lone trailing step. Every list
    // therefore ends in an expectation, "" when the last send needs no answer.
    for (size_t i = 0; i + 1 < c.steps.size(); i += 2) {
      peer.Send(c.steps[i]);
      if (!c.steps[i + 1].empty()) peer.Expect(c.steps[i + 1]);
    }
    // After the script, the link must stay silent for 300 ms, which catches any extra NAK, DLE or
    // EOT.
    peer.ExpectQuiet(300ms);
    Lsv2Result result{};
    std::string text;
    OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) { result = link.ReadTelegram(false, text); });
    EXPECT_EQ(result, c.result) << Lsv2ResultText(result);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
    if (!c.message.empty()) {
      EXPECT_EQ(Cell(StatusGrid::kMessage), c.message);
    }
  }
}

TEST_F(Lsv2LinkTest, SilenceAndEndlessNoiseEndTheReceive) {
  {
    SCOPED_TRACE("silent control");
    ScriptedPeer peer(pair->b());
    peer.ExpectQuiet(300ms);
    Lsv2Result result{};
    // "old" shows that a failed read clears text rather than leaving it as it was.
    std::string text = "old";
    OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) { result = link.ReadTelegram(false, text); });
    EXPECT_EQ(result, Lsv2Result::kNoTelegram);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(peer.Finish()) << peer.Log();
    EXPECT_EQ(peer.Received(), "");
  }
  {
    SCOPED_TRACE("noise bursts count as attempts");
    ScriptedPeer peer(pair->b());
    // After the ENQ is answered, eight bursts of noise come 20 ms apart. Each counts as a failed
    // block attempt, so the read ends in kBadBlocks having sent only DLE 0: noise draws no NAK.
    peer.Wait(100ms).Send(kEnq).Expect(kDle0);
    for (int i = 0; i < 8; ++i)
      peer.Send("noise").Wait(20ms);
    Lsv2Result result{};
    std::string text;
    OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) { result = link.ReadTelegram(false, text); });
    EXPECT_EQ(result, Lsv2Result::kBadBlocks);
    EXPECT_TRUE(peer.Finish(3s)) << peer.Log();
    EXPECT_EQ(peer.Received(), kDle0);
  }
}

TEST_F(Lsv2LinkTest, AByteAfterATelegramThatIsNotEotStays) {
  ScriptedPeer peer(pair->b());
  // The control follows its telegram with ENQ instead of EOT.
  peer.Wait(100ms).Send(kEnq).Expect(kDle0).Send(Lsv2Frame("T OK")).Expect(kDle1).Send(kEnq);
  Lsv2Result result{};
  std::string text;
  unsigned char next = 0;
  bool gotNext = false;
  OnLink([&](ComChannel&, Lsv2Link& link, LineIo& line) {
    result = link.ReadTelegram(false, text);
    // The ENQ found where EOT was due is left unread, so PollByte on the raw line still returns it
    // for the next exchange.
    gotNext = line.PollByte(next);
  });
  EXPECT_EQ(result, Lsv2Result::kOk);
  EXPECT_EQ(text, "T OK");
  EXPECT_TRUE(gotNext);
  EXPECT_EQ(next, 0x05);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

TEST_F(Lsv2LinkTest, ReceiveQueuesReportsUntilTheReply) {
  ScriptedPeer peer(pair->b());
  peer.Wait(100ms);
  // Four telegrams arrive one after another, and Receive reads on until one is not a report. The
  // ST and AL reports are queued, the BM report with flag 0 is not kept, and "T OK" is the reply.
  for (std::string t : {"R ST I1002", "R BM I00000000000000000", "R AL I12 34", "T OK"})
    peer.Send(kEnq).Expect(kDle0).Send(Lsv2Frame(t)).Expect(kDle1).Send(kEot);
  Lsv2Result result{};
  std::string text;
  std::vector<std::string> queued;
  std::string fromQueue, fromLine;
  OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) {
    result = link.Receive(false, text);
    // Queued reports are served first, oldest first; nothing is read.
    link.NextSlaveTelegram(false, fromQueue);
    std::string t;
    while (link.Queue().Pop(t))
      queued.push_back(t);
  });
  EXPECT_EQ(result, Lsv2Result::kOk);
  EXPECT_EQ(text, "T OK");
  EXPECT_EQ(fromQueue, "R ST I1002");
  // NextSlaveTelegram took "R ST I1002", so only the AL report remains.
  EXPECT_EQ(queued, std::vector<std::string>{"R AL I12 34"});
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

// A kind of report a channel adds waits in the queue like the standard
// ones; without it, the same telegram is the reply.
TEST_F(Lsv2LinkTest, AddedReportKindsAreQueued) {
  for (bool added : {true, false}) {
    SCOPED_TRACE(added);
    ScriptedPeer peer(pair->b());
    peer.Wait(100ms);
    for (std::string t : {"R DT I2", "M MS E"})
      peer.Send(kEnq).Expect(kDle0).Send(Lsv2Frame(t)).Expect(kDle1).Send(kEot);
    std::string text;
    bool waiting = false, other = true;
    OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) {
      if (added) link.AddReportPrefix("R DT I");
      link.Receive(false, text);
      waiting = link.Queue().Contains("R DT I2");
      // An exact text is looked up: "R DT I1" was never sent and must not match through the shared
      // prefix.
      other = link.Queue().Contains("R DT I1");
      // Without the prefix, "R DT I2" was the first Receive's reply, so a second Receive reaches
      // "M MS E" and keeps the control's script in step.
      if (!added) link.Receive(false, text);
    });
    EXPECT_EQ(text, "M MS E");
    EXPECT_EQ(waiting, added);
    EXPECT_FALSE(other);
    EXPECT_TRUE(peer.Finish()) << peer.Log();
  }
}

TEST_F(Lsv2LinkTest, FullQueueDropsAndSays) {
  ScriptedPeer peer(pair->b());
  size_t size = 0;
  OnLink([&](ComChannel&, Lsv2Link& link, LineIo&) {
    // kSlots + 1 telegrams: the last one finds the queue full and is dropped, and the status cell
    // says so.
    for (size_t i = 0; i <= Lsv2Queue::kSlots; ++i)
      link.Enqueue("R ST I" + std::to_string(i));
    size = link.Queue().Size();
  });
  EXPECT_EQ(size, Lsv2Queue::kSlots);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "FEIL: Egenmeldingsk\xF8 er full");
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

TEST_F(Lsv2LinkTest, TerminatedChannelStopsWaiting) {
  ScriptedPeer peer(pair->b());
  Lsv2Result sent{}, read{};
  auto start = std::chrono::steady_clock::now();
  OnLink([&](ComChannel& ch, Lsv2Link& link, LineIo&) {
    // With termination first, both calls must notice it before waiting on the line. The 2 s bound
    // and the unscripted peer show that neither blocks nor sends.
    ch.Terminate();
    sent = link.Send("T FD");
    std::string text;
    read = link.ReadTelegram(false, text);
  });
  EXPECT_EQ(sent, Lsv2Result::kTerminated);
  EXPECT_EQ(read, Lsv2Result::kTerminated);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

}  // namespace
}  // namespace tavo
