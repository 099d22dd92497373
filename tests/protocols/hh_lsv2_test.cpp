// A Heidenhain channel's LSV2 file transfer on a simulated line with its
// real loop: the test plays the control's file server telegram by
// telegram and checks what the channel keeps when an exchange breaks off,
// where a fetched program is stored, a long first line, and the result
// the machine table gets.

#include "protocols/heidenhain/hh_lsv2.h"

#include <filesystem>

#include "core/host_fs.h"
#include "links/lsv2_telegram.h"
#include "protocols/protocol_fixture.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

const std::string kEnq = "\x05", kEot = "\x04", kNul(1, '\0');
const std::string kDle0 =
                      "\x10"
                      "0",
                  kDle1 =
                      "\x10"
                      "1";

// The control takes one telegram of the PC's.
void Take(ScriptedPeer& p, const std::string& text) {
  p.Expect(kEnq, 3s).Send(kDle0).Expect(Lsv2Frame(text)).Send(kDle1).Expect(kEot);
}
// The control sends one telegram of its own.
void Give(ScriptedPeer& p, const std::string& text) {
  p.Send(kEnq).Expect(kDle0).Send(Lsv2Frame(text)).Expect(kDle1).Send(kEot);
}
// Both: the PC asks, the control answers.
void Answer(ScriptedPeer& p, const std::string& asked, const std::string& reply) {
  Take(p, asked);
  Give(p, reply);
}

class HhLsv2 : public test::LineChannelFixture<HeidenhainLsv2Channel> {
 protected:
  void Configure(const std::string& machineKeys = "", bool siteProfile = false) {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=HHLSV2\r\nKatalog=D:\\NC\\\r\n"
        "Ext=.H\r\n" +
        machineKeys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nTimeMultiplier=50\r\nTimeOut=3\r\nKode=ASCII\r\nFjernNull=True\r\n");
    Configuration c = Conf();
    c.siteProfile = siteProfile;
    SetConf(c);
    StartAs();
  }
  // Leaves a request with the file-name field set and waits for its result.
  std::uint8_t Request(const std::string& field, bool send) {
    OnUi([&] {
      grid.SetCell(1, StatusGrid::kFileName, field);
      records[1].resultCode = kResultPending;
      (send ? records[1].sendRequest : records[1].fetchRequest) = true;
    });
    std::uint8_t code = kResultPending;
    EXPECT_TRUE(WaitFor(
        [&] {
          OnUi([&] { code = records[1].resultCode; });
          return code != kResultPending;
        },
        15s));
    return code;
  }
};

// The control goes silent in the middle of a fetch: the program on disk
// stays as it was, the control is logged out, and the request failed.
TEST_F(HhLsv2, ABrokenFetchIsNotStored) {
  Configure();
  dir.Write("d/NC/4711.H", "OLD\r\n");
  ScriptedPeer p(peer);
  Answer(p, "A_LGFILE" + kNul, "T_OK");
  Take(p, "R_FL4711.H" + kNul);
  Give(p, "S_FLG1 X0" + kNul);
  Take(p, "T_OK");
  Answer(p, "A_LO", "T_OK");
  EXPECT_EQ(Request("4711.H", false), kResultFailed);
  EXPECT_TRUE(p.Finish(10s)) << p.Log();
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Overf\xF8ring avbrutt");
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Mottak ferdig");
  EXPECT_EQ(dir.Read("d/NC/4711.H"), "OLD\r\n");
}

// The field's directories never reach the path the program is stored
// under, nor the name the control gets; a name that cannot name a file
// stops the fetch before the line is used.
TEST_F(HhLsv2, AFetchedProgramStaysInTheMachinesDirectory) {
  Configure();
  {
    ScriptedPeer p(peer);
    Answer(p, "A_LGFILE" + kNul, "T_OK");
    Answer(p, "R_FLSECRET.H" + kNul, "S_FLG1 X0" + kNul + "M30" + kNul);
    Answer(p, "T_OK", "T_FD");
    Answer(p, "A_LO", "T_OK");
    EXPECT_EQ(Request("..\\..\\SECRET.H", false), kResultDone);
    EXPECT_TRUE(p.Finish(10s)) << p.Log();
  }
  EXPECT_EQ(dir.Read("d/NC/SECRET.H"), "G1 X0\r\nM30\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "SECRET.H"));
  {
    ScriptedPeer p(peer);
    p.ExpectQuiet(500ms);
    EXPECT_EQ(Request("A*.H", false), kResultFailed);
    EXPECT_TRUE(p.Finish(5s)) << p.Log();
    EXPECT_EQ(Cell(StatusGrid::kMessage).rfind("Ugyldig filnavn: A*.H", 0), 0u)
        << Cell(StatusGrid::kMessage);
  }
}

// A first line too long for a block goes in a block of its own; a block
// the control makes the PC wait for is taken all the same.
TEST_F(HhLsv2, ALongFirstLineGoesAlone) {
  Configure();
  const std::string first(130, 'X');
  dir.Write("d/NC/77.H", first + "\r\nN20 M30\r\n");
  ScriptedPeer p(peer);
  Answer(p, "A_LGFILE" + kNul, "T_OK");
  Answer(p, "C_FL77.H" + kNul, "T_OK");
  Answer(p, "S_FL" + first + kNul, "T_OK");
  // The control asks the PC to wait before it takes the next block.
  Answer(p, "S_FLN20 M30" + kNul, "T WA");
  Give(p, "T_OK");
  Take(p, "T_FD");
  Answer(p, "A_LO", "T_OK");
  EXPECT_EQ(Request("77.H", true), kResultDone);
  EXPECT_TRUE(p.Finish(10s)) << p.Log();
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Sending ferdig");
  EXPECT_EQ(Cell(StatusGrid::kMessage), "");
}

// With the site profile the file type is I, and "_" becomes "-" in the
// name and in the program's text.
TEST_F(HhLsv2, SiteProfileNamesAndBlocks) {
  Configure("MaxLengde=8\r\n", true);
  dir.Write("d/NC/DEL_1.H", "N10 L_1\r\n");
  ScriptedPeer p(peer);
  Answer(p, "A_LGFILE" + kNul, "T_OK");
  Answer(p, "C_FLDEL-1.I" + kNul, "T_OK");
  Answer(p, "S_FLN10 L-1" + kNul, "T_OK");
  Take(p, "T_FD");
  Answer(p, "A_LO", "T_OK");
  EXPECT_EQ(Request("DEL_1.H", true), kResultDone);
  EXPECT_TRUE(p.Finish(10s)) << p.Log();
}

// A directory the control refuses: logged in, so logged out again; the
// send fails with the login's text.
TEST_F(HhLsv2, ARefusedDirectoryLogsOut) {
  Configure("UnderKatalog=TNC:\\NC\r\n");
  dir.Write("d/NC/1.H", "N10 M30\r\n");
  ScriptedPeer p(peer);
  Answer(p, "A_LGFILE" + kNul, "T_OK");
  Answer(p, "C_DCTNC:\\NC" + kNul, "T_ER");
  Answer(p, "A_LO", "T_OK");
  EXPECT_EQ(Request("1.H", true), kResultFailed);
  EXPECT_TRUE(p.Finish(10s)) << p.Log();
  EXPECT_EQ(Cell(StatusGrid::kMessage), "P\xE5logging feilet");
}

}  // namespace
}  // namespace tavo
