// The presetter channel on a simulated line: a measured tool arrives as text,
// is stored in the system's register and the system's tool table is written.

#include "protocols/presetter/for_inst.h"

#include <thread>

#include "channels/channel_fixture.h"
#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class ForInst : public test::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    static int serial = 0;
    lineName = "forinst-test-" + std::to_string(++serial);
    pair = SimLine::CreatePair(lineName, lineName + "-peer");
    ASSERT_NE(pair, nullptr);
    peer = pair->b();
    HostFs::SetDriveMap({{"D", dir / "d"}});
    dir.Write("d/NC/.keep", "");
    dir.Write("d/TEMP/.keep", "");
  }
  void TearDown() override {
    if (channel) {
      channel->Terminate();
      channel->Join();
      OnUi([&] { channel.reset(); });
    }
    HostFs::SetDriveMap({});
    SimLine::Unregister(lineName);
    SimLine::Unregister(lineName + "-peer");
    ChannelFixture::TearDown();
  }
  void Start(const std::string& keys, const std::string& extra = "") {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=FORINST\r\n"
        "Forinnstiller=MICROSET\r\nKatalog=D:\\NC\\\r\n" +
        keys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n" + extra);
    OnUi([&] { channel = std::make_unique<TForInst>(1, links); });
    channel->Start();
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Kj\xF8rer kommunikasjon"; }));
  }
  std::string Cell(int column) {
    std::string text;
    OnUi([&] { text = grid.Cell(1, column); });
    return text;
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  void PeerSend(std::string_view bytes) {
    ASSERT_EQ(peer->Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s),
              static_cast<long>(bytes.size()));
  }

  std::string lineName;
  std::shared_ptr<SimLine> pair;
  std::shared_ptr<SimLineEnd> peer;
  std::unique_ptr<TForInst> channel;
};

TEST_F(ForInst, AMeasuredToolIsStoredAndTheSystemsTableWritten) {
  Start("System1=DIAMETER\r\nToolReg=D:\\NC\\P1.TDM\r\n",
        "[System1]\r\nToolProtokoll=FANUC\r\nToolNavn=D:\\NC\\FANUC.NC\r\n");
  PeerSend("T:12 SY:1 X(D):20.000 Z(L):150.5\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 12, r));
  EXPECT_EQ(r.length, 150.5);
  EXPECT_EQ(r.radius, 20);
  EXPECT_EQ(dir.Read("d/NC/FANUC.NC"),
            "%\r\n:5007\r\nG10 G90 P12 R150500\r\nG10 G90 P32 R20000\r\nM30\r\n%\r\n");
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Verkt\xF8ydata for verkt\xF8y 12 mottatt");
}

TEST_F(ForInst, ReadingsTheSystemDoesNotAcceptAreNotStored) {
  struct Case {
    const char* keys;
    const char* text;
    int column;
    const char* shown;
  } cases[] = {
      {"System1=RADIUS\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n", StatusGrid::kStatus,
       "Ugyldige data for system 1"},
      {"System1=DIAMETER\r\nMaxTool1=50\r\n", "T:51 SY:1 X(D):20 Z(L):150.5\r\n",
       StatusGrid::kMessage, "Ugyldig verkt\xF8ynummer"},
      {"System1=DIAMETER\r\n", "NOTHING HERE\r\n", StatusGrid::kMessage,
       "Fikk ikke tak i verkt\xF8ydataene"},
      {"System1=DIAMETER\r\nNomSjekk1=3\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n",
       StatusGrid::kMessage, "Mangler nominelle data: D:\\NC\\P1.MIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Start(std::string(c.keys) + "ToolReg=D:\\NC\\P1.TDM\r\n");
    PeerSend(c.text);
    EXPECT_TRUE(WaitFor([&] { return Cell(c.column) == c.shown; })) << Cell(c.column);
    EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDM"));
    channel->Terminate();
    channel->Join();
    OnUi([&] { channel.reset(); });
  }
}

TEST_F(ForInst, DiametersHalvedByDiv2AndTheSpecialSystemsFileNumber) {
  Start("System1=DIV2\r\nToolReg=D:\\NC\\\r\n");
  PeerSend("T:7 SY:99 X(R):0 Z(L):0\r\n");  // system 99: a file number
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Filnavn mottatt"; }));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "00000000000000000007");
  PeerSend("T:3 SY:1 X(D):20 Z(L):100\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/00000000000000000007.TDM", 3, r));
  EXPECT_EQ(r.radius, 10);
}

}  // namespace
}  // namespace tavo
