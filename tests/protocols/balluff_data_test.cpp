// The Balluff chip station on a simulated line with a scripted head: chip
// reads into the presetter and chip buffers, writes from the presetter
// buffer and from the tool register, and the results a requester sees when
// the head refuses, a value does not fit or the chip cannot be read.

#include "protocols/chip/balluff_data.h"

#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "support/scripted_peer.h"
#include "tools/chip_tool_buffer.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// The head's positive answer, an ACK byte followed by '0', sent after the head select, after the
// command and after written data.
const std::string kAck0 =
    "\x06"
    "0";

// Appends the byte BalluffBcc computes over the frame, so scripted frames carry the same check the
// channel computes and verifies.
std::string WithBcc(std::string s) {
  s.push_back(static_cast<char>(BalluffBcc(s)));
  return s;
}

// One edge with length, radius and base length filled in; the number varies so tests can tell
// tools apart, for example a fresh 7 against a stale 99.
ChipToolData SampleTool(long number) {
  ChipToolData d;
  d.toolNumber = number;
  d.edges = 1;
  d.holderLife = 500;
  d.description = "FRES 20";
  d.toolStatusUser = ChipToolData::kTimeValid;
  d.time = ChipTime{2026, 12, 13, 18, 5};
  d.edge[0].toolType = 120;
  d.edge[0].values[0] = 123.456;  // Length1
  d.edge[0].values[3] = 10.0;     // Radius1
  d.edge[0].values[9] = 88.5;     // BaseLength1
  d.lengthMax = 150;
  return d;
}

// The chip's text form of a tool; its size becomes the length field of the read and write
// commands.
std::string ChipText(const ChipToolData& d) {
  std::string text, error;
  EXPECT_TRUE(ToolDataToChipText(d, text, error)) << error;
  return text;
}

// The byte form the presetter buffer holds, used both to preload records and to compare against.
std::vector<std::uint8_t> Buffer(const ChipToolData& d) {
  std::vector<std::uint8_t> b;
  std::string error;
  EXPECT_TRUE(PutChipToolBuffer(d, b, error)) << error;
  return b;
}

class BalluffData : public test::LineChannelFixture<BalluffChipChannel> {
 protected:
  // Every test starts as a plain BALLUFF machine on COM3; tests needing other keys call Configure
  // again before Start.
  void SetUp() override {
    LineChannelFixture::SetUp();
    Configure("");
  }
  // The head shares the machine's line, whose section asks for ISO code:
  // the chip's block checks must pass unchanged all the same.
  void Configure(const std::string& machineKeys) {
    // machineKeys lands at the end of [Maskin1], before [COM3], so extra sections it adds (such as
    // [COM5]) sit between the two.
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=BALLUFF\r\nKatalog=D:\\NC\\\r\n" +
        machineKeys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ISO\r\n");
  }
  // The buffers are allocated and the head's pauses zeroed on the UI thread before the channel
  // starts; the wait ends when the status cell shows the running text, or the text a caller passes
  // when the port fails to open.
  void Start(const std::string& running = "Kj\xF8rer kommunikasjon") {
    OnUi([&] {
      records[1].AllocatePresetterBuffer();
      records[1].AllocateChipBuffer();
      channel = std::make_unique<BalluffChipChannel>(1, links);
      channel->Head().headSelectPauseMs = 0;
      channel->Head().resyncPauseMs = 0;
    });
    channel.Start();
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == running; }))
        << Cell(StatusGrid::kStatus);
  }
  // Leaves a request and waits for its result code.
  std::uint8_t Request(const std::function<void(MesgType&)>& ask) {
    OnUi([&] {
      // The code is reset to pending first, so the wait cannot pick up the result of an earlier
      // request.
      records[1].resultCode = kResultPending;
      ask(records[1]);
    });
    std::uint8_t code = kResultPending;
    EXPECT_TRUE(WaitFor(
        [&] {
          // The result is read through OnUi, like every other access to records.
          OnUi([&] { code = records[1].resultCode; });
          return code != kResultPending;
        },
        10s));
    return code;
  }
  // Copies the record on the UI thread so checks run on a snapshot rather than on the live entry.
  MesgType Entry() {
    MesgType e;
    OnUi([&] { e = records[1]; });
    return e;
  }
  // The head answers a head select and a read of the chip with text.
  static void ReadAnswered(ScriptedPeer& p, const std::string& text, int address = 1) {
    // The command is the letter, a four-digit address and a four-digit length; address 1 with a
    // 386-byte text gives R00010386, the command the failure tests script directly.
    char command[16];
    std::snprintf(command, sizeof command, "R%04d%04zu", address, text.size());
    p.Expect("H1\x79").Send(kAck0).Expect(WithBcc(command)).Send(kAck0);
    p.Expect("\x02").Send(WithBcc(text));
  }
  // The same command with W; then the text is sent after a leading 0x02, with its check byte, and
  // acknowledged.
  static void WriteTaken(ScriptedPeer& p, const std::string& text, int address = 1) {
    char command[16];
    std::snprintf(command, sizeof command, "W%04d%04zu", address, text.size());
    p.Expect("H1\x79").Send(kAck0).Expect(WithBcc(command)).Send(kAck0);
    p.Expect(WithBcc("\x02" + text)).Send(kAck0);
  }
};

TEST_F(BalluffData, AChipIsReadIntoThePresetterBuffer) {
  const ChipToolData tool = SampleTool(7);
  std::string text = ChipText(tool);
  ScriptedPeer p(peer);
  ReadAnswered(p, text);
  Start();
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultDone);
  EXPECT_TRUE(p.Finish()) << p.Log();
  MesgType e = Entry();
  EXPECT_TRUE(e.magazineReady);
  ASSERT_TRUE(e.presetterBuffer);
  EXPECT_EQ(GetChipToolBuffer(*e.presetterBuffer), tool);
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Lese Balluff ferdig");
  EXPECT_EQ(Cell(StatusGrid::kMessage), "");
}

TEST_F(BalluffData, AFailedReadPostsItsResultAndLeavesNoStaleTool) {
  struct Case {
    std::string answer, message;
  } cases[] = {
      {"\x15"
       "1",
       "No code tag present"},
      {"x", "Feil med Balluff respons"},
  };
  // Each case starts its own channel and stops it at the end, so the next case's script meets a
  // fresh start.
  for (const Case& c : cases) {
    ScriptedPeer p(peer);
    p.Expect("H1\x79").Send(kAck0).Expect(WithBcc("R00010386")).Send(c.answer);
    // After a failed read the channel sends QQ, and the script expects it before finishing.
    p.Expect("QQ");  // the resync
    Start();
    // The buffer still holds the tool of the chip read before.
    OnUi([&] { records[1].presetterBuffer = Buffer(SampleTool(99)); });
    EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultFailed) << c.message;
    EXPECT_TRUE(p.Finish()) << p.Log();
    MesgType e = Entry();
    EXPECT_FALSE(e.magazineReady);
    EXPECT_EQ(*e.presetterBuffer, std::vector<std::uint8_t>(kChipToolBufferSize, 0));
    EXPECT_EQ(Cell(StatusGrid::kMessage), c.message);
    Stop();
    p.Stop();
  }
}

TEST_F(BalluffData, AChipWithAWrongBlockCheckIsNotTaken) {
  ScriptedPeer p(peer);
  std::string text = ChipText(SampleTool(7));
  p.Expect("H1\x79").Send(kAck0).Expect(WithBcc("R00010386")).Send(kAck0);
  std::string bad = WithBcc(text);
  // XOR with 0x55 always changes the byte, so the check byte can never match by chance.
  bad.back() = static_cast<char>(bad.back() ^ 0x55);
  p.Expect("\x02").Send(bad);
  Start();
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultFailed);
  EXPECT_TRUE(p.Finish()) << p.Log();
  EXPECT_EQ(GetChipToolBuffer(*Entry().presetterBuffer).toolNumber, 0);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Feil BCC fra Balluff");
}

TEST_F(BalluffData, TheBufferedToolIsWrittenAndReadBackTheSame) {
  const ChipToolData tool = SampleTool(7);
  const std::string text = ChipText(tool);
  ScriptedPeer p(peer);
  WriteTaken(p, text);
  ReadAnswered(p, text);
  Start();
  OnUi([&] { records[1].presetterBuffer = Buffer(tool); });
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 7; }), kResultDone);
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Skrive Balluff ferdig");
  // The buffer is zeroed between write and read, so the tool found afterwards can only have come
  // from the chip.
  OnUi([&] { records[1].presetterBuffer = std::vector<std::uint8_t>(kChipToolBufferSize, 0); });
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultDone);
  EXPECT_TRUE(p.Finish()) << p.Log();
  EXPECT_EQ(GetChipToolBuffer(*Entry().presetterBuffer), tool);
}

TEST_F(BalluffData, ValuesThatDoNotFitAreRefusedBeforeTheHeadIsAsked) {
  struct Case {
    ChipToolData tool;
    std::string message;
  } cases[] = {
      {SampleTool(1234567), "TNo 1234567 f\xE5r ikke plass p\xE5 brikken"},
      {[] {
         ChipToolData d = SampleTool(8);
         d.speedLimit = 120000;
         return d;
       }(),
       "SpeedLimit 120000 f\xE5r ikke plass p\xE5 brikken"},
  };
  ScriptedPeer p(peer);
  // The head must see nothing at all, which proves the oversized values are refused before any
  // traffic.
  p.ExpectQuiet(300ms);
  Start();
  for (const Case& c : cases) {
    OnUi([&] { records[1].presetterBuffer = Buffer(c.tool); });
    // unloadTool takes the number as a 32-bit int; both sample numbers fit in it.
    std::int32_t number = static_cast<std::int32_t>(c.tool.toolNumber);
    EXPECT_EQ(Request([&](MesgType& e) { e.unloadTool = number; }), kResultFailed);
    EXPECT_EQ(Cell(StatusGrid::kMessage), c.message);
  }
  EXPECT_TRUE(p.Finish()) << p.Log();
}

TEST_F(BalluffData, ARegisterToolGoesOverTheHoldersOwnChip) {
  Configure("ToolReg=D:\\NC\\VERKTOY.TDM\r\n");
  MillToolRecord mill;
  mill.number = 12;
  mill.length = 101.25;
  mill.radius = 6.0;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/VERKTOY.TDM", mill));
  // The chip in front of the head belongs to another holder than the one
  // whose data the buffer holds: its own life and base lengths stay.
  ChipToolData own = SampleTool(12);
  own.holderLife = 77;
  own.edge[0].values[9] = 42.0;
  ChipToolData expected = own;
  expected.edge[0].values[0] = 101.25;
  expected.edge[0].values[3] = 6.0;
  expected.edge[0].values[4] = 0.0;
  ScriptedPeer p(peer);
  ReadAnswered(p, ChipText(own));
  WriteTaken(p, ChipText(expected));
  Start();
  OnUi([&] { records[1].presetterBuffer = Buffer(SampleTool(5)); });
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 12; }), kResultDone);
  EXPECT_TRUE(p.Finish()) << p.Log();
}

TEST_F(BalluffData, ARegisterToolIsNotWrittenWhenTheChipCannotBeRead) {
  Configure("ToolReg=D:\\NC\\VERKTOY.TDM\r\n");
  MillToolRecord mill;
  mill.number = 12;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/VERKTOY.TDM", mill));
  ScriptedPeer p(peer);
  p.Expect("H1\x79")
      .Send(kAck0)
      .Expect(WithBcc("R00010386"))
      .Send(
          "\x15"
          "1");
  // After the failed read and its resync the line must stay quiet, so no write follows.
  p.Expect("QQ").ExpectQuiet(300ms);
  Start();
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 12; }), kResultFailed);
  EXPECT_TRUE(p.Finish()) << p.Log();
  EXPECT_EQ(Cell(StatusGrid::kMessage),
            "Brikken kunne ikke leses f\xF8r skriving: No code tag present");
  // A tool neither in the buffer nor in the register.
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 13; }), kResultFailed);
}

TEST_F(BalluffData, AFixtureChipGoesThroughTheChipBuffer) {
  // Variant 2 with 17 bytes makes the station read and write fixture data through the chip buffer
  // instead of the presetter buffer.
  Configure("BalluffVariabel=2\r\nNumberOfBytes=17\r\n");
  std::string text, error;
  ASSERT_TRUE(FixtureToChipText(1234, 5, 42, text, error));
  ScriptedPeer p(peer);
  ReadAnswered(p, text);
  std::string written;
  ASSERT_TRUE(FixtureToChipText(777, 1, 3, written, error));
  WriteTaken(p, written);
  Start();
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultDone);
  EXPECT_EQ(GetFixtureBuffer(*Entry().chipBuffer), (ChipFixture{1234, 5, 42}));
  OnUi([&] { PutFixtureBuffer(ChipFixture{777, 1, 3}, *records[1].chipBuffer); });
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 1; }), kResultDone);
  EXPECT_TRUE(p.Finish()) << p.Log();
}

TEST_F(BalluffData, AnOperatorsSendTestsTheHeadAndPutsTheChipsBytesBack) {
  ScriptedPeer p(peer);
  // A send reads address 5, writes the test text, reads it back and then restores the original
  // bytes; the status finally shows the text read back.
  ReadAnswered(p, "00071", 5);
  WriteTaken(p, "12345", 5);
  ReadAnswered(p, "12345", 5);
  WriteTaken(p, "00071", 5);
  Start();
  OnUi([&] { records[1].sendRequest = true; });
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "12345"; }))
      << Cell(StatusGrid::kStatus);
}

// The machine's line, shared with the head, goes away and comes back: it is
// opened again with the port's own settings (ISO here), and the head gets
// it back as raw bytes before it reads.
TEST_F(BalluffData, ALineThatCameBackIsRawAgainForTheHead) {
  ChipToolData tool = SampleTool(7);
  // A byte above 0x7F reaches the chip unchanged only if the reopened line is raw for the head.
  tool.description = "\xD8KS";  // a letter above 0x7F on the chip
  Start();
  // Both line names are unregistered and the pair dropped, so the channel loses its line and
  // starts trying to reopen it.
  SimLine::Unregister(lineName);
  SimLine::Unregister(lineName + "-peer");
  pair->Drop();
  ASSERT_TRUE(WaitFor([&] {
    return Cell(StatusGrid::kMessage) == "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM3 igjen";
  }));
  // The pair is created again under the same names so the reopen can find it; the wait allows 60
  // seconds for the retry.
  pair = SimLine::CreatePair(lineName, lineName + "-peer");
  ASSERT_NE(pair, nullptr);
  peer = pair->b();
  ASSERT_TRUE(
      WaitFor([&] { return Cell(StatusGrid::kMessage).starts_with("Linjen er tilbake"); }, 60s));
  ScriptedPeer p(peer);
  ReadAnswered(p, ChipText(tool));
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultDone)
      << Cell(StatusGrid::kMessage);
  EXPECT_TRUE(p.Finish()) << p.Log();
  EXPECT_EQ(GetChipToolBuffer(*Entry().presetterBuffer), tool);
}

// The head on a port of its own and a character display on another: the
// machine's line stays quiet, the display greets and shows each result.
TEST_F(BalluffData, AHeadAndADisplayOnPortsOfTheirOwn) {
  auto head = SimLine::CreatePair(lineName + "-head", lineName + "-head-peer");
  auto shown = SimLine::CreatePair(lineName + "-display", lineName + "-display-peer");
  ASSERT_TRUE(head && shown);
  Configure(
      "BalluffPort=COM5\r\nDisplayPort=COM6\r\nDisplay=20\r\n[COM5]\r\nEnhet=sim:" + lineName +
      "-head\r\nTimeMultiplier=50\r\nTimeOut=2\r\n[COM6]\r\nEnhet=sim:" + lineName +
      "-display\r\nKode=ASCII\r\n");
  DisplaySettings display;
  display.mode = 20;
  display.port = "COM6";
  const ChipToolData tool = SampleTool(7);
  ScriptedPeer machine(peer), reader(head->b()), screen(shown->b());
  // With its own head port, the machine's line must carry nothing during the whole exchange.
  machine.ExpectQuiet(500ms);
  ReadAnswered(reader, ChipText(tool));
  // The second read is refused, and the display shows that result with its error flag set.
  reader.Expect("H1\x79")
      .Send(kAck0)
      .Expect(WithBcc("R00010386"))
      .Send(
          "\x15"
          "4");
  screen.Expect("\x0E" + DisplayBytes(display, false, "Rul-Tavo startet", ""));
  screen.Expect(DisplayBytes(display, false, "Lese Balluff ferdig", "Balluff"));
  screen.Expect(DisplayBytes(display, true, "Write error", "Balluff"));
  Start();
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultDone);
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultFailed);
  EXPECT_TRUE(reader.Finish()) << reader.Log();
  EXPECT_TRUE(screen.Finish()) << screen.Log();
  EXPECT_TRUE(machine.Finish()) << machine.Log();
  Stop();
  // These extra lines are the test's own, so it unregisters them itself.
  for (const char* name : {"-head", "-head-peer", "-display", "-display-peer"})
    SimLine::Unregister(lineName + name);
}

TEST_F(BalluffData, AHeadPortThatCannotBeOpenedFailsEveryRequest) {
  Configure("BalluffPort=COM5\r\n[COM5]\r\nEnhet=sim:no-such-line\r\n");
  // The status reports the unopened port, and the channel still takes requests so that each can
  // fail with a message.
  Start("Kan ikke \xE5pne COM5");
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultFailed);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Com-port ikke \xE5pen");
  EXPECT_EQ(Request([](MesgType& e) { e.unloadTool = 7; }), kResultFailed);
}

TEST_F(BalluffData, AnUnknownVariantIsNamed) {
  Configure("BalluffVariabel=3\r\n");
  Start();
  // An unsupported variant fails the request and names the key in the message.
  EXPECT_EQ(Request([](MesgType& e) { e.magazineRequest = true; }), kResultFailed);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Ugyldig BalluffVariabel");
}

}  // namespace
}  // namespace tavo
