// The Balluff head's command protocol against a scripted head on a
// simulated line: commands with their block checks, acknowledgements, each
// NAK code with its text, resync, silence, stray bytes and the head test.

#include "links/balluff_head.h"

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

const std::string kAck0 =
    "\x06"
    "0";

// Appends the head's block check of the string as one more byte. For example, WithBcc("H1") gives
// "H1\x79", the head select that every exchange below starts with, as the check value asserted in
// the first test shows.
std::string WithBcc(std::string s) {
  s.push_back(static_cast<char>(BalluffBcc(s)));
  return s;
}

TEST(BalluffCodec, BlockCheckAndFixtureText) {
  // The block check of an empty string is 0, so a command with no bytes still gets a defined check
  // byte.
  EXPECT_EQ(BalluffBcc("H1"), 0x79);
  EXPECT_EQ(BalluffBcc(""), 0);
  std::string text, error;
  // The three numbers go out as 8, 2 and 5 zero-padded digits: 1234, 5 and 42 become "00001234",
  // "05" and "00042". The block check of those 15 digits follows as two uppercase hex digits.
  ASSERT_TRUE(FixtureToChipText(1234, 5, 42, text, error));
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", BalluffBcc("000012340500042"));
  EXPECT_EQ(text, std::string("000012340500042") + hex);
  long a = 0, b = 0, c = 0;
  // ChipTextToFixture reads the same digit fields back, ignoring the two hex digits of the block
  // check.
  ChipTextToFixture(text, a, b, c);
  EXPECT_EQ(a, 1234);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 42);
  ChipTextToFixture("12x", a, b, c);  // short and not a number: 0, never past the end
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // 123 needs three digits but the second field has two, so the call fails and names the value in
  // the error.
  EXPECT_FALSE(FixtureToChipText(1234, 123, 42, text, error));
  EXPECT_EQ(error, "Individnummer 123 f\xE5r ikke plass i 2 siffer");
  // A negative first value is refused as well.
  EXPECT_FALSE(FixtureToChipText(-1, 1, 1, text, error));
}

class BalluffHeadTest : public test::SimLineFixture {
 protected:
  // COM5 is routed by the ini to the simulated line, whose other end is driven by each test's
  // scripted peer. Kode=ISO is the port setting under which block checks of 0x80 and above have to
  // survive.
  void SetUp() override {
    SimLineFixture::SetUp();
    WriteIni("[COM5]\r\nEnhet=sim:" + lineName +
             "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ISO\r\n");
  }
  // Opens COM5 raw and starts a head on it, then runs fn on that head. An ASSERT that fails here
  // only leaves the lambda, so the test ends with the peer's script not finished.
  void OnHead(const std::function<void(BalluffHead&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM5", PortLineIo::Opening::kRaw);
      std::string error;
      ASSERT_TRUE(line.Open(error));
      BalluffHead head(line);
      // With both pauses at 0, a run does not sit idle after the head select or before a resync,
      // and the peer's timing stays within the port's timeout.
      head.headSelectPauseMs = 0;
      head.resyncPauseMs = 0;
      ASSERT_TRUE(head.Start(&line, true));
      fn(head);
    });
  }
};

TEST_F(BalluffHeadTest, WritesAndReadsTheChip) {
  ScriptedPeer peer(pair->b());
  peer.Wait(50ms);
  // Write(5, "12345") is a head select, then "W", then the start and the length as four digits
  // each. The data follows, led by "\x02" and closed by its block check. Every step is
  // acknowledged with "\x06" "0".
  peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("W00050005")).Send(kAck0);
  peer.Expect(WithBcc("\x02"
                      "12345"))
      .Send(kAck0);
  // A block check of 0x80 and more must pass the ISO port unchanged.
  const std::string chip =
      "\xC1"
      "BCDE";
  // Read(5, 5) is the same, with "R" as the command letter.
  peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("R00050005")).Send(kAck0);
  // The head answers "\x02" with the chip's bytes and their block check. The data checked below is
  // those bytes without the check.
  peer.Expect("\x02").Send(WithBcc(chip));
  std::string written, read, data;
  OnHead([&](BalluffHead& head) {
    written = head.Write(5, "12345");
    read = head.Read(5, 5, data);
  });
  // An empty returned string means success, for Write and Read alike.
  EXPECT_EQ(written, "");
  EXPECT_EQ(read, "");
  EXPECT_EQ(data, chip);
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

// Each case puts one answer where the acknowledgement of the write command would be, paired with
// the error text Write must return. Known NAK codes map to fixed texts, and an unknown code is
// named in its text. A NAK with no code, a stray byte, silence and an ACK whose code is not 0 each
// have their own text.
TEST_F(BalluffHeadTest, NakCodesAndFaultyAnswers) {
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {"\x15"
       "1",
       "No code tag present"},
      {"\x15"
       "2",
       "Read error"},
      {"\x15"
       "3",
       "Read aborted, since the code tag was removed"},
      {"\x15"
       "4",
       "Write error"},
      {"\x15"
       "5",
       "Writing aborted, since the code tag was removed"},
      {"\x15"
       "6",
       "Interface error"},
      {"\x15"
       "7",
       "Telegram format error"},
      {"\x15"
       "8",
       "BCC error, the transmitted BCC is wrong"},
      {"\x15"
       "9",
       "Cable break, Codetag present LED flashes connected"},
      {"\x15"
       "A",
       "New command not possible, since a read command is already in process"},
      {"\x15"
       "B",
       "New command not possible, since a write command is already in process"},
      {"\x15"
       "C",
       "New command not possible, since a head select is already in process"},
      {"\x15"
       "Z",
       "Udefinert feil: Z"},
      {"\x15", "Feil med Balluff-NAK"},
      {"x", "Feil med Balluff respons"},
      {"", "Feil med Balluff respons"},
      {"\x06"
       "1",
       "Feil Balluff ACK-respons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case gets a fresh peer and a fresh head, so one case's leftover bytes cannot reach the
    // next.
    ScriptedPeer peer(pair->b());
    peer.Wait(50ms);
    peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("W00010001")).Send(c.answer);
    // Every failure but a wrong ACK is followed by the resync.
    if (c.answer !=
        "\x06"
        "1")
      peer.Expect("QQ");
    std::string error;
    OnHead([&](BalluffHead& head) { error = head.Write(1, "X"); });
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(peer.Finish()) << peer.Log();
  }
}

// "ABC" comes with a check byte that does not match it. Read must report the fault and clear the
// data, even though the data held "old" before.
TEST_F(BalluffHeadTest, AReadWithAWrongBlockCheckGivesNoData) {
  ScriptedPeer peer(pair->b());
  peer.Wait(50ms);
  peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("R00010003")).Send(kAck0);
  peer.Expect("\x02").Send("ABC\x00");
  std::string error, data = "old";
  OnHead([&](BalluffHead& head) { error = head.Read(1, 3, data); });
  EXPECT_EQ(error, "Feil BCC fra Balluff");
  EXPECT_EQ(data, "");
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

// Test reads the five bytes at address 5, writes "12345", and reads them back. It then writes the
// original bytes again, and its text is what the second read returned.
TEST_F(BalluffHeadTest, TheHeadTestPutsTheChipsBytesBack) {
  ScriptedPeer peer(pair->b());
  peer.Wait(50ms);
  auto read = [&](const std::string& bytes) {
    peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("R00050005")).Send(kAck0);
    peer.Expect("\x02").Send(WithBcc(bytes));
  };
  auto write = [&](const std::string& bytes) {
    peer.Expect("H1\x79").Send(kAck0).Expect(WithBcc("W00050005")).Send(kAck0);
    peer.Expect(WithBcc("\x02" + bytes)).Send(kAck0);
  };
  // The literal is split because a hex escape takes every hex digit after it, so "\x1034" would be
  // a single character.
  read(
      "12\x10"
      "34");
  write("12345");
  read("12345");
  write(
      "12\x10"
      "34");
  std::string error, text;
  OnHead([&](BalluffHead& head) { error = head.Test(text); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(text, "12345");
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

// The ComPort is never opened, so Start fails. Write and Read both return the port text without
// sending anything.
TEST_F(BalluffHeadTest, TheChannelsLineMustBeOpen) {
  std::string w, r, data;
  Run<LineChannel>(1, [&](ComChannel& ch) {
    ComPort closed;
    PortLineIo line(ch.Ports(), closed);
    BalluffHead head(line);
    EXPECT_FALSE(head.Start(&line, false));
    w = head.Write(1, "X");
    r = head.Read(1, 1, data);
  });
  EXPECT_EQ(w, "Com-port ikke \xE5pen");
  EXPECT_EQ(r, "Com-port ikke \xE5pen");
}

}  // namespace
}  // namespace tavo
