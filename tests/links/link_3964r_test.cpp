// The 3964R procedure against a scripted partner on a simulated line: the
// bytes on the wire in both directions, both priorities, NAKs, silence and
// the length limit.

#include "links/link_3964r.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "channels/line/raw_port.h"
#include "platform/sim_line.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;
using test::ScriptedPeer;

// Single control bytes the scripted partner expects or sends, spelled out as strings so they can
// be concatenated with blocks.
const std::string kStx = "\x02", kDle = "\x10", kNak = "\x15";

// Unlike DoubleDle3964R, this does not double anything; callers pass the line form. For
// "A\x10\x03" the appended check is 0x41 ^ 0x10 ^ 0x03 = 0x52.
std::string Block(std::string line) {
  line.push_back(static_cast<char>(BlockCheck3964R(line)));
  return line;
}

// The scripted partner drives pair->b() while the link reaches the other end through COM3's sim:
// device.
class Link3964RTest : public test::SimLineFixture {
 protected:
  void SetUp() override {
    SimLineFixture::SetUp();
    // Every test starts from a plain COM3 section; tests that need other keys or a longer timeout
    // call Port again.
    Port("");
  }
  // Extra keys are appended verbatim after TimeOut, so each must be a complete Key=Value line
  // ending in CRLF.
  void Port(const std::string& keys, int timeOut = 2) {
    WriteIni("[COM3]\r\nEnhet=sim:" + lineName +
             "\r\nTimeMultiplier=50\r\nTimeOut=" + std::to_string(timeOut) + "\r\n" + keys);
  }
  // Runs fn on a channel with COM3 opened raw.
  void OnLink(bool high, const std::function<void(ComChannel&, Link3964R&, LineIo&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM3", PortLineIo::Opening::kRaw);
      std::string error;
      // ASSERT_TRUE returns only from this lambda, so fn is skipped and the test fails, but the
      // caller still runs its own checks.
      ASSERT_TRUE(line.Open(error));
      // The high flag decides which side yields when both ends send STX at once, as the two
      // collision tests show.
      Link3964R link(line, high);
      fn(ch, link, line);
    });
  }
};

TEST_F(Link3964RTest, SendsTelegramsWithDoubledDlesAndBlockCheck) {
  struct Case {
    const char* what;
    std::string telegram, line;
  } cases[] = {
      {"data DLE doubled",
       "A\x10"
       "B\x10\x03",
       "A\x10\x10"
       "B\x10\x03\x10"},
      {"empty telegram", "\x10\x03", "\x10\x03\x13"},
      {"bytes of 0x80 and more", std::string("\xC1\x00\x0A\x0D\x10\x03", 6),
       Block(std::string("\xC1\x00\x0A\x0D\x10\x03", 6))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    // The partner grants the send with DLE and acknowledges the block with DLE, so any byte the
    // link sends beyond STX and the expected line breaks Expect.
    peer.Expect(kStx).Send(kDle).Expect(c.line).Send(kDle);
    Result3964R result{};
    const std::string& telegram = c.telegram;
    // The lambda keeps a reference to telegram, which stays valid because OnLink returns only
    // after the channel has run it.
    OnLink(false,
           [&](ComChannel&, Link3964R& link, LineIo& line) { result = link.Send(line, telegram); });
    EXPECT_EQ(result, Result3964R::kOk);
    EXPECT_TRUE(peer.Finish()) << peer.Log();
  }
}

TEST_F(Link3964RTest, SendFailures) {
  // There are no data DLEs in "A\x10\x03", so this line form is the telegram plus its check.
  const std::string line = Block("A\x10\x03");
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&)> partner;
    Result3964R result;
    std::string wire;  // all the partner receives
  } cases[] = {
      {"NAKed block resent from a new STX",
       [&](ScriptedPeer& p) {
         // After a NAK to the block the link starts over with STX rather than resending the block
         // alone, which is why the wire holds two STX blocks.
         p.Expect(kStx)
             .Send(kDle)
             .Expect(line)
             .Send(kNak)
             .Expect(kStx)
             .Send(kDle)
             .Expect(line)
             .Send(kDle);
       },
       Result3964R::kOk, kStx + line + kStx + line},
      {"NAK to STX is a failed try",
       [&](ScriptedPeer& p) {
         p.Expect(kStx).Send(kNak).Expect(kStx).Send(kDle).Expect(line).Send(kDle);
       },
       Result3964R::kOk, kStx + kStx + line},
      {"NAKed five times",
       [&](ScriptedPeer& p) {
         // Five refused tries in all: the wire shows exactly five STX plus block pairs before
         // kRejected.
         for (int i = 0; i < 5; ++i)
           p.Expect(kStx).Send(kDle).Expect(line).Send(kNak);
       },
       Result3964R::kRejected,
       std::string() + kStx + line + kStx + line + kStx + line + kStx + line + kStx + line},
      {"silent partner gets 5 x 3 STX", [](ScriptedPeer& p) { p.Wait(2500ms); },
       Result3964R::kNoConnection, std::string(15, '\x02')},
      {"stray bytes before DLE are skipped",
       [&](ScriptedPeer& p) { p.Expect(kStx).Send("xy" + kDle).Expect(line).Send(kDle); },
       Result3964R::kOk, kStx + line},
      {"endless noise counts as a failed try",
       [&](ScriptedPeer& p) {
         // Twenty bytes that are never DLE count as one failed try; the link then sends a fresh
         // STX and succeeds.
         p.Expect(kStx).Send(std::string(20, 'z')).Expect(kStx).Send(kDle).Expect(line).Send(kDle);
       },
       Result3964R::kOk, kStx + kStx + line},
      {"other answer to the block ends at once",
       [&](ScriptedPeer& p) { p.Expect(kStx).Send(kDle).Expect(line).Send("?").Wait(300ms); },
       Result3964R::kNoAck, kStx + line},
      {"no answer to the block ends at once",
       [&](ScriptedPeer& p) { p.Expect(kStx).Send(kDle).Expect(line).Wait(400ms); },
       Result3964R::kNoAck, kStx + line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    c.partner(peer);
    Result3964R result{};
    // After Send, PollByte shows whether the partner's answer was left unread on the line.
    unsigned char after = 0;
    bool gotAfter = false;
    OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
      result = link.Send(line, "A\x10\x03");
      gotAfter = line.PollByte(after);
    });
    EXPECT_EQ(result, c.result);
    // The longer wait covers the silent case, whose partner keeps listening for 2.5 s while 5
    // tries of 3 STX each go out.
    EXPECT_TRUE(peer.Finish(3s)) << peer.Log();
    EXPECT_EQ(peer.Received(), c.wire);
    // An unexpected answer stays for the next reader.
    if (c.result == Result3964R::kNoAck && c.wire.size() > 1 &&
        std::string(c.what).find("other") != std::string::npos) {
      EXPECT_TRUE(gotAfter);
      EXPECT_EQ(after, '?');
    }
  }
}

TEST_F(Link3964RTest, RefusesWhatBreaksTheLimits) {
  ScriptedPeer peer(pair->b());
  // Every refusal must happen before anything reaches the line, so the partner expects silence for
  // the whole test.
  peer.ExpectQuiet(200ms);
  Result3964R tooLong{}, noEnd{}, fits{};
  OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
    // 298 data bytes plus DLE ETX give a 300-byte line, too long before any doubling.
    tooLong = link.Send(line, std::string(298, 'x') + "\x10\x03");
    // 127 data DLEs double to 254 bytes: with DLE ETX 256 on the line.
    tooLong = tooLong == Result3964R::kTooLong
                  ? link.Send(line, std::string(127, '\x10') + "\x10\x03")
                  : tooLong;
    // A telegram that does not end in DLE ETX, like "ABC", is refused as kBadTelegram; a lone DLE
    // is refused the same way.
    noEnd = link.Send(line, "ABC");
    fits = link.Send(line, "\x10");
  });
  EXPECT_EQ(tooLong, Result3964R::kTooLong);
  EXPECT_EQ(noEnd, Result3964R::kBadTelegram);
  EXPECT_EQ(fits, Result3964R::kBadTelegram);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_EQ(peer.Received(), "");
}

TEST_F(Link3964RTest, CollisionLowPriorityTakesThePartnersTelegramFirst) {
  const std::string ours = Block("A\x10\x03");
  const std::string theirs = Block("Q\x10\x10\x10\x03");
  ScriptedPeer peer(pair->b());
  // Low priority yields: it answers the partner's STX with DLE, reads and acknowledges their
  // block, then sends its own STX again.
  peer.Expect(kStx)
      .Send(kStx)
      .Expect(kDle)
      .Send(theirs)
      .Expect(kDle)
      .Expect(kStx)
      .Send(kDle)
      .Expect(ours)
      .Send(kDle);
  Result3964R result{};
  OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
    result = link.Send(line, "A\x10\x03");
  });
  EXPECT_EQ(result, Result3964R::kOk);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // The partner's line "Q DLE DLE DLE ETX" reduces to the telegram Q DLE DLE ETX, shown with its
  // control bytes in brackets.
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Egenmelding: Q[DLE][DLE][ETX]");
}

TEST_F(Link3964RTest, CollisionHighPriorityKeepsItsSend) {
  const std::string ours = Block("A\x10\x03");
  ScriptedPeer peer(pair->b());
  // At high priority the link ignores the partner's STX and waits; the partner gives in with DLE
  // 30 ms later, and the wire holds only our STX and block.
  peer.Expect(kStx).Send(kStx).Wait(30ms).Send(kDle).Expect(ours).Send(kDle);
  Result3964R result{};
  OnLink(true, [&](ComChannel&, Link3964R& link, LineIo& line) {
    result = link.Send(line, "A\x10\x03");
  });
  EXPECT_EQ(result, Result3964R::kOk);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_EQ(peer.Received(), kStx + ours);
}

TEST_F(Link3964RTest, UnreadableUnsolicitedTelegram) {
  const std::string ours = Block("A\x10\x03");
  ScriptedPeer peer(pair->b());
  // The partner starts, then goes silent inside its block and never retries.
  peer.Expect(kStx)
      .Send(kStx)
      .Expect(kDle)
      .Send("Q")
      .Expect(kNak)
      .Expect(kStx)
      .Send(kDle)
      .Expect(ours)
      .Send(kDle);
  Result3964R result{};
  std::vector<std::string> seen;
  OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
    // The callback is set before Send, so a readable partner telegram would land in seen; here
    // nothing is delivered.
    link.onUnsolicited = [&](const std::string& t) { seen.push_back(t); };
    result = link.Send(line, "A\x10\x03");
  });
  EXPECT_EQ(result, Result3964R::kOk);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  EXPECT_TRUE(seen.empty());
  // The link NAKs the broken block, reports the failure in the status message and still completes
  // its own send.
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Egenmelding feilet");
}

TEST_F(Link3964RTest, Receives) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // alternating: send, expect
    Result3964R result;
    std::string telegram;
  } cases[] = {
      {"plain", {kStx, kDle, Block("AB\x10\x03"), kDle}, Result3964R::kOk, "AB\x10\x03"},
      {"doubled DLEs",
       {kStx, kDle, Block("\x10\x10\x10\x10\x10\x03"), kDle},
       Result3964R::kOk,
       "\x10\x10\x10\x03"},
      {"check byte 0x80 and more",
       {kStx, kDle, Block("\xC1\x10\x03"), kDle},
       Result3964R::kOk,
       "\xC1\x10\x03"},
      {"bad check, then good",
       {kStx, kDle, std::string("AB\x10\x03\x00", 5), kNak, kStx, kDle, Block("AB\x10\x03"), kDle},
       Result3964R::kOk,
       "AB\x10\x03"},
      {"300 bytes are NAKed",
       {kStx, kDle, Block(std::string(298, 'x') + "\x10\x03"), kNak},
       Result3964R::kBadBlocks,
       ""},
      {"five bad blocks",
       {kStx,          kDle, "AB\x10\x03!", kNak,          kStx,          kDle, "AB\x10\x03!",
        kNak,          kStx, kDle,          "AB\x10\x03!", kNak,          kStx, kDle,
        "AB\x10\x03!", kNak, kStx,          kDle,          "AB\x10\x03!", kNak},
       Result3964R::kBadBlocks,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first STX comes once the port is open (opening purges the line).
    Port("", 10);
    ScriptedPeer peer(pair->b());
    // The partner waits 100 ms so its STX arrives only after opening the port has purged the line.
    peer.Wait(100ms);
    // Steps come in pairs, the partner sending first; an odd trailing step would be ignored.
    for (size_t i = 0; i + 1 < c.steps.size(); i += 2)
      peer.Send(c.steps[i]).Expect(c.steps[i + 1]);
    Result3964R result{};
    std::string telegram;
    OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
      result = link.Receive(line, telegram);
    });
    EXPECT_EQ(result, c.result);
    // On kBadBlocks the telegram stays empty. Both an over-long block and five blocks with a wrong
    // check byte end there after a NAK.
    EXPECT_EQ(telegram, c.telegram);
    EXPECT_TRUE(peer.Finish(3s)) << peer.Log();
  }
}

TEST_F(Link3964RTest, ReceiveLeavesAByteThatIsNotStx) {
  Port("", 10);
  ScriptedPeer peer(pair->b());
  peer.Wait(100ms).Send("X").ExpectQuiet(200ms);
  Result3964R result{};
  unsigned char b = 0;
  bool got = false;
  OnLink(false, [&](ComChannel&, Link3964R& link, LineIo& line) {
    std::string t;
    // Receive finds X where it expects STX, returns kNoTelegram and leaves X on the line, where
    // PollByte reads it back.
    result = link.Receive(line, t);
    got = line.PollByte(b);
  });
  EXPECT_EQ(result, Result3964R::kNoTelegram);
  EXPECT_TRUE(got);
  EXPECT_EQ(b, 'X');
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

TEST_F(Link3964RTest, RawPortOverridesSettingsThatCorruptTelegrams) {
  // Kode=ISO and FjernNull=True would alter bytes, so a raw opening overrides them and
  // RawPortConflicts names both.
  Port("Kode=ISO\r\nFjernNull=True\r\n");
  EXPECT_EQ(RawPortConflicts("COM3"),
            "COM3: Kode=ISO, FjernNull brukes ikke, telegrammene g\xE5r uendret");
  ScriptedPeer peer(pair->b());
  // The length 6 keeps the NUL, and the telegram also holds 0x80, LF and 0xFF, all of which must
  // arrive unchanged in the block.
  const std::string telegram("\x80\x00\n\xFF\x10\x03", 6);
  peer.Expect(kStx).Send(kDle).Expect(Block(telegram)).Send(kDle);
  Result3964R result{};
  std::string warning;
  Run<LineChannel>(1, [&](ComChannel& ch) {
    PortLineIo line(ch.Ports(), "COM3", PortLineIo::Opening::kRaw);
    std::string error;
    ASSERT_TRUE(line.Open(error));
    // Opening raw over conflicting settings leaves a warning for the operator.
    warning = line.Warning();
    Link3964R link(line, false);
    result = link.Send(line, telegram);
  });
  EXPECT_EQ(result, Result3964R::kOk);
  EXPECT_FALSE(warning.empty());
  EXPECT_TRUE(peer.Finish()) << peer.Log();
  // Kode=ASCII alone raises no conflict, so the text is empty.
  Port("Kode=ASCII\r\n");
  EXPECT_EQ(RawPortConflicts("COM3"), "");
}

}  // namespace
}  // namespace tavo
