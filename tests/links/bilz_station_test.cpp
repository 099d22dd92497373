// A Bilz station played by a scripted peer: a read answered directly, a
// read announced by a reaction telegram, a write, and a station that stays
// silent.

#include "links/bilz_station.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/frame_3964r.h"
#include "platform/sim_line.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;
using test::ScriptedPeer;

// Builds a block as it goes on the line: any DLE in the telegram is doubled first, then the block
// check is computed over the doubled bytes and appended.
std::string Line(const std::string& telegram) {
  std::string block = DoubleDle3964R(telegram);
  block.push_back(static_cast<char>(BlockCheck3964R(block)));
  return block;
}
// Builds a station answer: 10 zero bytes, then an 18-byte header with the data length at header
// byte 13 and the status at header byte 15, then the data and DLE ETX. Answer(46, "") is 30 bytes,
// and byte 25 holds 46.
std::string Answer(int status, const std::string& data) {
  std::string header(18, '\0');
  header[13] = static_cast<char>(data.size());
  header[15] = static_cast<char>(status);
  return std::string(10, '\0') + header + data + "\x10\x03";
}

class BilzStationTest : public test::SimLineFixture {
 protected:
  // TimeOut=4 gives the peer time to finish a handshake before the station gives up.
  void SetUp() override {
    SimLineFixture::SetUp();
    WriteIni("[COM7]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=4\r\n");
  }
  // The station takes the PC's telegram, then sends its own.
  static void Takes(ScriptedPeer& p, const std::string& telegram) {
    // Each block is opened with STX, granted with DLE, and confirmed with DLE after its check
    // byte.
    p.Expect("\x02").Send("\x10").Expect(Line(telegram)).Send("\x10");
  }
  // Same handshake with the roles turned round: the peer opens with STX and waits for the PC's DLE
  // before sending the block.
  static void Sends(ScriptedPeer& p, const std::string& telegram) {
    p.Send("\x02").Expect("\x10").Send(Line(telegram)).Expect("\x10");
  }
};

// Each case scripts the station, then runs one Read of block '0' or one Write of "FRESER" to block
// '1'. It checks the returned flag, status, data and error, even where the call fails.
TEST_F(BilzStationTest, Exchanges) {
  const std::string chip = "001234" + std::string(58, ' ');
  struct Case {
    const char* what;
    bool write;
    std::function<void(ScriptedPeer&)> station;
    bool ok;
    int status;
    std::string data, error;
  } cases[] = {
      {"read", false,
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', false, ""));
         Sends(p, Answer(0, chip));
       },
       true, 0, chip, ""},
      {"read after a reaction telegram", false,
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', false, ""));
         Sends(p, kBilzReaction);
         Sends(p, Answer(46, ""));
         Takes(p, kBilzReaction);
       },
       true, 46, "", ""},
      {"write", true,
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '1', true, "FRESER"));
         Sends(p, Answer(0, ""));
       },
       true, 0, "", ""},
      {"short answer", false,
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', false, ""));
         Sends(p, std::string(20, 'x') + "\x10\x03");
       },
       false, 0, "", "For kort svar fra Bilz-stasjonen (22 tegn)"},
      {"silent station", false, [](ScriptedPeer& p) { p.Wait(1s); }, false, 0, "",
       "Ingen svar p\xE5 STX"},
  };
  // Each case gets a fresh peer, which Finish checks for up to 5 seconds after the channel is
  // done.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    c.station(peer);
    bool ok = false;
    BilzAnswer answer;
    std::string error;
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM7", PortLineIo::Opening::kRaw);
      BilzStation station(line, line);
      ok = c.write ? station.Write('1', "FRESER", answer, error) : station.Read('0', answer, error);
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.data, c.data);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
  }
}

// The chip text is made by BilzChipText in the same format the station is set to below. The
// expected write request and the read answer therefore carry the bytes WriteTool produces.
TEST_F(BilzStationTest, ToolRecords) {
  MillToolRecord tool;
  tool.number = 4711;
  tool.length = 100.25;
  MillNominalRecord nominal;
  nominal.name = "FRESER D12";
  nominal.lifeTime = 12;
  std::string chip;
  std::string error;
  ASSERT_TRUE(BilzChipText(BilzFormat::kXcase, tool, nominal, 0, 1, chip, error));
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&)> station;
    std::function<bool(BilzStation&, int&, std::string&)> call;
    bool ok;
    int status;
    std::string error;
  } cases[] = {
      {"data block read into records",
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', false, ""));
         Sends(p, Answer(0, chip));
       },
       [](BilzStation& s, int& status, std::string& error) {
         BilzChipData d;
         bool ok = s.ReadTool('0', d, status, error);
         // The count read back is 12, the same value that was stored as the life time.
         return ok && d.tool.number == 4711 && d.tool.length == 100.25 &&
                d.nominal.lifeTime == 12 && d.count == 12;
       },
       true, 0, ""},
      {"no chip: tool number 0",
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', false, ""));
         Sends(p, Answer(46, chip));
       },
       [](BilzStation& s, int& status, std::string& error) {
         return s.ReadToolNumber(status, error) == 0;
       },
       true, 46, ""},
      {"data block written in the channel's layout",
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '0', true, chip));
         Sends(p, Answer(0, ""));
       },
       [&](BilzStation& s, int& status, std::string& error) {
         return s.WriteTool('0', tool, nominal, 0, 1, status, error);
       },
       true, 0, ""},
      {"name block",
       [&](ScriptedPeer& p) {
         Takes(p, BilzRequest('0', '1', true, "FRESER D12"));
         Sends(p, Answer(12, ""));
       },
       [&](BilzStation& s, int& status, std::string& error) {
         return s.WriteTool('1', tool, nominal, 0, 1, status, error);
       },
       true, 12, ""},
      {"a value that does not fit: nothing sent", [](ScriptedPeer&) {},
       [&](BilzStation& s, int& status, std::string& error) {
         MillToolRecord big = tool;
         big.number = 1234567;
         return s.WriteTool('0', big, nominal, 0, 1, status, error);
       },
       false, 0, "Verkt\xF8ynummer 1234567 f\xE5r ikke plass i Bilz-formatet XCASE (6 tegn)"},
      {"a name longer than the name block: nothing sent", [](ScriptedPeer&) {},
       [&](BilzStation& s, int& status, std::string& error) {
         MillNominalRecord named = nominal;
         // 63 characters against a name block of 62.
         named.name = std::string(63, 'N');
         return s.WriteTool('1', tool, named, 0, 1, status, error);
       },
       false, 0, "Teksten (63 tegn) f\xE5r ikke plass i Bilz-blokk 1 (62 tegn)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(pair->b());
    c.station(peer);
    bool ok = false;
    int status = -1;
    std::string error;
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM7", PortLineIo::Opening::kRaw);
      BilzStation station(line, line);
      station.format = BilzFormat::kXcase;
      ok = c.call(station, status, error);
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
  }
}

// The key is BilzFormat followed by the suffix. A value that does not parse, or a key that is
// missing, gives the default passed in. The value is matched without regard to case, since "xcase"
// gives kXcase.
TEST_F(BilzStationTest, FormatSetting) {
  WriteIni("[Maskin1]\r\nBilzFormat=xcase\r\nBilzFormatT=NOSUCH\r\n");
  EXPECT_EQ(ReadBilzFormat("Maskin1", "", BilzFormat::kM1942), BilzFormat::kXcase);
  EXPECT_EQ(ReadBilzFormat("Maskin1", "T", BilzFormat::kM5081), BilzFormat::kM5081);
  EXPECT_EQ(ReadBilzFormat("Maskin1", "K", BilzFormat::kMsupv), BilzFormat::kMsupv);
}

}  // namespace
}  // namespace tavo
