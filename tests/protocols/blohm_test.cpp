// Blohm grinding machines: telegram frames and replies on tables, and a
// correction run against a partner that plays the machine on a simulated
// line, telegram by telegram.

#include "protocols/grinding/blohm.h"

#include <thread>

#include "core/host_fs.h"
#include "links/frame_3964r.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// The first check pins a whole frame with no data: twelve fixed bytes, the header padded with
// spaces to eight characters, two zero bytes, then DLE ETX. The second check reads only byte 11,
// which for a telegram carrying data differs from the empty telegram's value there.
TEST(BlohmCodec, TelegramAndReply) {
  std::string t = BlohmTelegram("PRRPA", "");
  EXPECT_EQ(t, std::string("\x00\x00\x41\x44\x22\x02\x00\x06\x07\x07\x00\x0A", 12) + "PRRPA   " +
                   std::string(2, '\0') + "\x10\x03");
  EXPECT_EQ(BlohmTelegram("PTRPA  1", " 00977000977").substr(11, 1), "\x16");

  // In both framed cases the parsed data starts one character early: the header's last character
  // '1' for "RNRPA E1", and a padding space for the five-letter "TNTOA". Input too short to hold a
  // header, and empty input, both leave header and data empty.
  struct Case {
    std::string telegram, header, data;
  } cases[] = {
      {BlohmTelegram("RNRPA E1", "R 977 =0"), "RNRPA E1", "1R 977 =0"},
      {BlohmTelegram("TNTOA", ""), "TNTOA", " "},
      {std::string("AB\x10\x03"), "", ""},  // too short to hold a header
      {std::string(), "", ""},
  };
  for (const auto& c : cases) {
    std::string header, data;
    // Fresh strings for each case, so an empty expectation shows that nothing was written into
    // them.
    ParseBlohmReply(c.telegram, header, data);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(data, c.data);
  }
}

// Machine 1 runs the BLOHM protocol, with D:\NC as its program directory and COM3 on the simulated
// line whose other end the scripted peer plays.
class Blohm : public test::LineChannelFixture<BlohmChannel> {
 protected:
  void SetUp() override {
    LineChannelFixture::SetUp();
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=BLOHM\r\nKatalog=D:\\NC\\\r\n"
        "[COM3]\r\nEnhet=sim:" +
        lineName + "\r\nTimeMultiplier=50\r\nTimeOut=4\r\n");
  }
  void Start() { StartAs(); }
  // This is a block as it travels over 3964R. DLE characters are doubled first, and the block
  // check character is then computed over the doubled text and appended.
  static std::string Line(const std::string& telegram) {
    std::string block = DoubleDle3964R(telegram);
    block.push_back(static_cast<char>(BlockCheck3964R(block)));
    return block;
  }
  // The machine takes a telegram of the PC's.
  static void Takes(ScriptedPeer& p, const std::string& header, const std::string& data) {
    // The PC opens with STX, the machine answers DLE, the PC sends the block, and the machine
    // closes with DLE. The peer fails as soon as a received byte differs from what is expected.
    p.Expect("\x02").Send("\x10").Expect(Line(BlohmTelegram(header, data))).Send("\x10");
  }
  // The machine answers.
  static void Answers(ScriptedPeer& p, const std::string& header, const std::string& data = "") {
    // This is the reverse direction: the machine opens with STX, and the PC must acknowledge both
    // the opening and the block with DLE.
    p.Send("\x02").Expect("\x10").Send(Line(BlohmTelegram(header, data))).Expect("\x10");
  }
  // One parameter write as the channel performs it. PRRPA asks, the machine answers TNRPA, RNRPA E
  // carries a short program that sets the assignment and ends in M02, and the machine confirms
  // with RERPA.
  static void Parameter(ScriptedPeer& p, const std::string& assignment) {
    Takes(p, "PRRPA", "");
    Answers(p, "TNRPA");
    Takes(p, "RNRPA E", "% RPA1\n" + assignment + "\nM02\n");
    Answers(p, "RERPA");
  }
};

// The whole run is scripted in order. R977 is read and seen as 0, R976 is set to 1, the program
// goes in two RNTOA blocks, R976 is set back to 0, and R978 gets the request number 7.
TEST_F(Blohm, SendsACorrectionProgram) {
  dir.Write("d/NC/KORR.NC", "G1 X10 Y5\r\nM30\r\n");
  Start();
  // The block is the file's text with the spaces removed from each line, padded with spaces to
  // kBlohmBlockSize. The 14 is the length of "G1X10Y5\r\nM30\r\n" (9 + 5). The last block's header
  // carries E.
  const std::string block = "G1X10Y5\r\nM30\r\n" + std::string(kBlohmBlockSize - 14, ' ');
  ScriptedPeer peer(pair->b());
  Takes(peer, "PTRPA  1", " 00977000977");
  Answers(peer, "RNRPA E1", "R 977 =0");
  Takes(peer, "RERPA", "");
  Parameter(peer, "R976=1");
  Takes(peer, "PRTOA", "");
  Answers(peer, "TNTOA");
  Takes(peer, "RNTOA", block);
  Answers(peer, "TNTOA");
  Takes(peer, "RNTOA E", block);
  Parameter(peer, "R976=0");
  Parameter(peer, "R978=7");
  // The script is queued before the run starts, so the peer is ready for the first STX. Request
  // number 7 here is what appears in the final R978=7 write.
  OnUi([&] {
    records[1].sendProgramName = "KORR.NC";
    records[1].requestNumber = 7;
  });
  EXPECT_TRUE(peer.Finish(10s)) << peer.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Korreksjoner sendt"; }))
      << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
  EXPECT_TRUE(WaitFor([&] {
    bool sent = false;
    // Every access to records in these tests goes through OnUi, so this read is made there too.
    OnUi([&] { sent = records[1].programSent && records[1].resultCode == kResultDone; });
    return sent;
  }));
}

// Each case scripts how far the machine gets before it falls silent or answers wrongly. Every case
// must end the run with the failure status and the case's own text in the message column.
TEST_F(Blohm, FailuresEndTheRunWithTheirText) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&)> machine;
    const char* message;
  } cases[] = {
      {"no reply to the R977 read", [](ScriptedPeer& p) { Takes(p, "PTRPA  1", " 00977000977"); },
       "Mottok ikke R977 = 0"},
      {"wrong reply header",
       [](ScriptedPeer& p) {
         Takes(p, "PTRPA  1", " 00977000977");
         Answers(p, "XXXXX");
       },
       "Mottok ikke R977 = 0"},
      {"parameter refused",
       [](ScriptedPeer& p) {
         Takes(p, "PTRPA  1", " 00977000977");
         Answers(p, "RNRPA E1", "R 977 =0");
         Takes(p, "RERPA", "");
         // The machine refuses the first parameter write by answering PRRPA with "NO" instead of
         // TNRPA.
         Takes(p, "PRRPA", "");
         Answers(p, "NO");
       },
       "Klarte ikke \xE5 sette R976=1"},
  };
  // The file is written and the channel started only once. The cases then run one after another
  // against the same channel.
  dir.Write("d/NC/KORR.NC", "G1 X10\r\n");
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    c.machine(peer);
    OnUi([&] {
      records[1].sendProgramName = "KORR.NC";
      // startFailed is cleared before each run, so the wait below sees this case's failure and not
      // the previous case's.
      records[1].startFailed = false;
    });
    EXPECT_TRUE(peer.Finish(10s)) << peer.Log();
    EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Overf\xF8ring feilet"; }))
        << Cell(StatusGrid::kStatus);
    EXPECT_EQ(Cell(StatusGrid::kMessage), c.message);
    EXPECT_TRUE(WaitFor([&] {
      bool failed = false;
      OnUi([&] { failed = records[1].startFailed; });
      return failed;
    }));
    // The status cell is blanked so the next case's wait cannot match the failure status left by
    // this case.
    OnUi([&] { grid.SetCell(1, StatusGrid::kStatus, ""); });
  }
}

// No KORR file exists under D:\NC, so the request ends with a message naming the missing
// correction file.
TEST_F(Blohm, AMissingCorrectionFileIsNamed) {
  Start();
  OnUi([&] { records[1].sendRequest = true; });
  EXPECT_TRUE(WaitFor([&] {
    return Cell(StatusGrid::kMessage) == "Korreksjonsfil eksisterer ikke";
  })) << Cell(StatusGrid::kMessage);
}

}  // namespace
}  // namespace tavo
