// Every link layer on a LineIo straight over a socket pair, with no channel
// and no UI thread: a scripted peer plays the device on the other end, and
// the bytes on the wire both ways are checked exactly. What the link tells
// the operator is recorded.

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <thread>

#include "links/balluff_head.h"
#include "links/bilz_station.h"
#include "links/display.h"
#include "links/link_3964r.h"
#include "links/lsv2_link.h"
#include "platform/serial_line_io.h"
#include "support/fd_line.h"
#include "support/recording_report.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// One-byte control codes written as strings so the wire images below can be built by
// concatenation.
const std::string kStx = "\x02", kDle = "\x10", kNak = "\x15";
const std::string kEnq = "\x05", kEot = "\x04";
// In the LSV2 exchange below, DLE '0' answers an ENQ and DLE '1' acknowledges a frame.
const std::string kDle0 = kDle + "0", kDle1 = kDle + "1";

// A 3964R block on the line: DLEs doubled, the block check after it.
std::string Block3964(const std::string& telegram) {
  std::string block = DoubleDle3964R(telegram);
  // The check covers the doubled form, so for "A\x10B\x10\x03" it comes out as 0x10, as the
  // assertion in the send test confirms.
  block.push_back(static_cast<char>(BlockCheck3964R(block)));
  return block;
}

class LinksOverSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh socket pair: the link reads and writes ours, and the scripted peer
    // plays the device on theirs.
    auto lines = test::FdLine::SocketPair();
    ours = std::move(lines.first);
    theirs = std::move(lines.second);
    // Asserting here stops SetUp before line would be built over a missing end.
    ASSERT_TRUE(ours && theirs);
    // The line watches stop's token, so request_stop ends whatever the link is waiting for.
    line = std::make_unique<SerialLineIo>(*ours, "COM3", LineTiming{50ms, 3, 3}, stop.get_token());
  }

  std::unique_ptr<test::FdLine> ours, theirs;
  std::stop_source stop;
  std::unique_ptr<SerialLineIo> line;
  test::RecordingReport report;
};

TEST_F(LinksOverSocketPair, Link3964RSends) {
  const std::string telegram =
      "A\x10"
      "B\x10\x03";
  const std::string block = Block3964(telegram);
  ASSERT_EQ(block,
            "A\x10\x10"
            "B\x10\x03\x10");
  // "Q\x10\x10\x03" doubles to "Q\x10\x10\x10\x03" plus its check, the block the partner sends in
  // the collision case.
  const std::string partners = Block3964("Q\x10\x10\x03");
  struct Case {
    const char* what;
    bool high;
    std::function<void(ScriptedPeer&)> partner;
    Result3964R result;
    std::string wire;  // all the partner receives
    std::vector<std::string> messages;
  } cases[] = {
      {"acknowledged",
       false,
       [&](ScriptedPeer& p) { p.Expect(kStx).Send(kDle).Expect(block).Send(kDle); },
       Result3964R::kOk,
       kStx + block,
       {}},
      {"NAKed block sent again from a new STX",
       false,
       [&](ScriptedPeer& p) {
         p.Expect(kStx).Send(kDle).Expect(block).Send(kNak);
         p.Expect(kStx).Send(kDle).Expect(block).Send(kDle);
       },
       Result3964R::kOk,
       kStx + block + kStx + block,
       {}},
      {"NAKed five times",
       false,
       [&](ScriptedPeer& p) {
         for (int i = 0; i < 5; ++i)
           p.Expect(kStx).Send(kDle).Expect(block).Send(kNak);
       },
       Result3964R::kRejected,
       kStx + block + kStx + block + kStx + block + kStx + block + kStx + block,
       {}},
      {"block not acknowledged",
       false,
       [&](ScriptedPeer& p) { p.Expect(kStx).Send(kDle).Expect(block).Wait(300ms); },
       Result3964R::kNoAck,
       kStx + block,
       {}},
      {"collision: low priority takes the partner's telegram first",
       false,
       [&](ScriptedPeer& p) {
         // The partner's STX collides with ours; the low-priority link answers DLE, takes the
         // block and acknowledges it with a second DLE before retrying its own STX.
         p.Expect(kStx).Send(kStx).Expect(kDle).Send(partners).Expect(kDle);
         p.Expect(kStx).Send(kDle).Expect(block).Send(kDle);
       },
       Result3964R::kOk,
       kStx + kDle + kDle + kStx + block,
       {"Egenmelding: Q[DLE][DLE][ETX]"}},
      {"collision: high priority keeps its send",
       true,
       [&](ScriptedPeer& p) {
         p.Expect(kStx).Send(kStx).Wait(30ms).Send(kDle).Expect(block).Send(kDle);
       },
       Result3964R::kOk,
       kStx + block,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(*theirs);
    c.partner(peer);
    // The link reports through the recording report rather than a channel, so its messages can be
    // compared exactly.
    Link3964R link(report, c.high);
    EXPECT_EQ(link.Send(*line, telegram), c.result);
    EXPECT_TRUE(peer.Finish(3s)) << peer.Log();
    EXPECT_EQ(peer.Received(), c.wire);
    EXPECT_EQ(report.messages, c.messages);
    // Clearing the messages and purging the line keeps a case's records and unread bytes out of
    // the next case.
    report.messages.clear();
    line->Purge();
  }
}

TEST_F(LinksOverSocketPair, Link3964RReceives) {
  const std::string telegram = "AB\x10\x10\x03";
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // alternating: the partner sends, then expects
    Result3964R result;
    std::string telegram;
    std::vector<std::string> messages;
  } cases[] = {
      {"plain", {kStx, kDle, Block3964(telegram), kDle}, Result3964R::kOk, telegram, {}},
      {"bad check answered NAK, then taken",
       {kStx, kDle, DoubleDle3964R(telegram) + "!", kNak, kStx, kDle, Block3964(telegram), kDle},
       Result3964R::kOk,
       telegram,
       {"Retransmitterer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(*theirs);
    for (size_t i = 0; i + 1 < c.steps.size(); i += 2)
      peer.Send(c.steps[i]).Expect(c.steps[i + 1]);
    Link3964R link(report, false);
    std::string got;
    EXPECT_EQ(link.Receive(*line, got), c.result);
    EXPECT_EQ(got, c.telegram);
    EXPECT_TRUE(peer.Finish()) << peer.Log();
    EXPECT_EQ(report.messages, c.messages);
    report.messages.clear();
  }
}

TEST_F(LinksOverSocketPair, Link3964RStopsWhenTheLineIsStopped) {
  ScriptedPeer peer(*theirs);  // a partner that never answers
  // The stop comes from another thread 100 ms in, while Send is still waiting on a partner that
  // never answers.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Link3964R link(report, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Send(*line, "A\x10\x03"), Result3964R::kTerminated);
  // Under a second shows that the stop ends the wait instead of the link working through its
  // tries.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  stopper.join();
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

TEST_F(LinksOverSocketPair, Lsv2LinkExchangesATelegramEachWay) {
  const std::string fd = Lsv2Frame("T FD");
  ScriptedPeer peer(*theirs);
  // Sending is ENQ, DLE 0, frame, DLE 1, EOT. Receiving is the mirror image, so ours sends DLE 0
  // and DLE 1 and the partner closes with EOT.
  peer.Expect(kEnq).Send(kDle0).Expect(fd).Send(kDle1).Expect(kEot);
  peer.Send(kEnq).Expect(kDle0).Send(Lsv2Frame("T OK")).Expect(kDle1).Send(kEot);
  Lsv2Link link(*line, report);
  EXPECT_EQ(link.Send("T FD"), Lsv2Result::kOk);
  std::string text;
  EXPECT_EQ(link.Receive(false, text), Lsv2Result::kOk);
  EXPECT_EQ(text, "T OK");
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // Everything the link puts on the wire: the first three bytes groups belong to its send, the
  // last two to its answers during the receive.
  EXPECT_EQ(peer.Received(), kEnq + fd + kEot + kDle0 + kDle1);
  EXPECT_EQ(line->ReadAttempts(), 3);
  EXPECT_GE(report.trafficLineEnds, 2);
}

TEST_F(LinksOverSocketPair, BilzStationOpensTheLineForEachExchange) {
  // The chip data is 64 bytes: six digits padded with 58 spaces.
  const std::string chip = "001234" + std::string(58, ' ');
  auto answer = [](int status, const std::string& data) {
    // The answer is 10 NUL bytes, an 18-byte header with the data length at offset 13 and the
    // status at offset 15, then the data and DLE ETX.
    std::string header(18, '\0');
    header[13] = static_cast<char>(data.size());
    header[15] = static_cast<char>(status);
    return std::string(10, '\0') + header + data + "\x10\x03";
  };
  ScriptedPeer peer(*theirs);
  // A read, then a write: the station takes the PC's telegram, then sends
  // its answer.
  const std::pair<std::string, std::string> exchanges[] = {
      {BilzRequest('0', '0', false, ""), answer(0, chip)},
      {BilzRequest('0', '1', true, "FRESER"), answer(0, "")},
  };
  // Per exchange the PC sends its request as a 3964R sender, and the station then sends its
  // answer, which the PC receives and acknowledges.
  for (const auto& [request, reply] : exchanges) {
    peer.Expect(kStx).Send(kDle).Expect(Block3964(request)).Send(kDle);
    peer.Send(kStx).Expect(kDle).Send(Block3964(reply)).Expect(kDle);
  }
  BilzStation station(*line, report);
  BilzAnswer got;
  std::string error;
  EXPECT_TRUE(station.Read('0', got, error)) << error;
  EXPECT_EQ(got.data, chip);
  // The station closes the line after each exchange and opens it again for the next.
  EXPECT_FALSE(line->IsOpen());  // closed until the next exchange
  EXPECT_TRUE(station.Write('1', "FRESER", got, error)) << error;
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
}

TEST_F(LinksOverSocketPair, BalluffHeadWritesAndReadsTheChip) {
  // Appends BalluffBcc over the whole string, the form in which both sides send checked frames.
  auto withBcc = [](std::string s) {
    s.push_back(static_cast<char>(BalluffBcc(s)));
    return s;
  };
  // Split after \x06 so that 0 is not read as another hex digit of the escape.
  const std::string ack =
      "\x06"
      "0";
  const std::string chip =
      "\xC1"
      "BCDE";
  ScriptedPeer peer(*theirs);
  // Each exchange starts with the same three bytes answered by the acknowledgment, then a command
  // carrying address and length, here 5 and 5.
  peer.Expect("H1\x79").Send(ack).Expect(withBcc("W00050005")).Send(ack);
  peer.Expect(withBcc("\x02"
                      "12345"))
      .Send(ack);
  peer.Expect("H1\x79").Send(ack).Expect(withBcc("R00050005")).Send(ack);
  peer.Expect("\x02").Send(withBcc(chip));
  BalluffHead head(report);
  // Both pauses are set to 0 so the exchange runs without waiting between steps.
  head.headSelectPauseMs = 0;
  head.resyncPauseMs = 0;
  ASSERT_TRUE(head.Start(line.get(), true));
  // An empty string means success for both Write and Read.
  EXPECT_EQ(head.Write(5, "12345"), "");
  std::string data;
  EXPECT_EQ(head.Read(5, 5, data), "");
  EXPECT_EQ(data, chip);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_EQ(report.trafficLineEnds, 2);
}

TEST_F(LinksOverSocketPair, DisplayFramesAndTheGoodbyeAfterTheStop) {
  const std::string twoLines = "\x1B\x40\x1B\x52\x09\x0C";
  ScriptedPeer peer(*theirs);
  // With mode 20 each message is framed and sent to the line; the first frame starts with an extra
  // 0x0E, and a goodbye frame follows at Stop.
  peer.Expect("\x0E" + twoLines + std::string(10, ' ') + "\r\n  Rul-Tavo startet")
      .Expect(twoLines + std::string(8, ' ') + "T12\r\n" + std::string(9, ' ') + "OK")
      .Expect(twoLines + std::string(10, ' ') + "\r\n  Rul-Tavo stoppet");
  DisplaySettings settings;
  settings.mode = 20;
  Display display(report, settings);
  display.Start(line.get());
  EXPECT_TRUE(display.Open());
  display.Message(false, "OK", "T12");
  // The stop is requested before Stop, yet the goodbye frame must still reach the line.
  stop.request_stop();  // the owner stops: the goodbye still goes
  display.Stop();
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // In this mode nothing goes to the message window.
  EXPECT_TRUE(report.windows.empty());
}

TEST_F(LinksOverSocketPair, DisplayInTheMessageWindowOnly) {
  ScriptedPeer peer(*theirs);
  // The peer expects silence, because mode 1 writes only to the window.
  peer.ExpectQuiet(100ms);
  DisplaySettings settings;  // mode 1: the window, which holds each message
  Display display(report, settings);
  display.Start(line.get());
  display.Message(true, "Feil");
  display.Stop();
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // The first argument true marks the message so that it is shown with a leading "! ".
  EXPECT_EQ(report.windows, std::vector<std::string>{"! Feil"});
}

}  // namespace
}  // namespace tavo
