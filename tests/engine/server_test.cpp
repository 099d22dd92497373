// The server the front ends present: the grid it fills from the settings,
// the links its channels get, and the operator's requests reaching the
// machines.

#include "engine/server.h"

#include "channels/channel_fixture.h"
#include "core/host_fs.h"
#include "platform/sim_line.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The server is made, stopped and destroyed on the UI thread through OnUi. Its state is read the
// same way, and WaitFor polls there too.
class ServerTest : public test::ChannelFixture {
 protected:
  // The channels are stopped and awaited before the server is destroyed, and only then are the
  // simulated lines unregistered and the drive map cleared. This way the next test starts with no
  // lines, no mapping and no running channel.
  void TearDown() override {
    if (server) {
      bool stopped = false;
      // StopAll reports completion through its callback. The flag is set and later read on the UI
      // thread, so it needs no lock.
      OnUi([&] { server->StopAll([&] { stopped = true; }); });
      EXPECT_TRUE(WaitFor([&] { return stopped; })) << "the channels did not stop";
      OnUi([&] { server.reset(); });
    }
    for (const std::string& name : lineNames) {
      SimLine::Unregister(name);
      SimLine::Unregister(name + "-peer");
    }
    HostFs::SetDriveMap({});
    ChannelFixture::TearDown();
  }

  void Make(ServerOptions options = {}) {
    OnUi([&] { server = std::make_unique<Server>(ui, std::move(options)); });
  }
  // Polls fn on the UI thread until it holds (at most 10 s).
  bool WaitFor(const std::function<bool()>& fn) {
    // 2000 rounds of 5 ms make the 10 s limit.
    for (int i = 0; i < 2000; ++i) {
      bool ok = false;
      // A failed Sync counts as a test failure, and fn runs on the UI thread so it may read the
      // server directly.
      EXPECT_TRUE(ui.Sync([&] { ok = fn(); }));
      if (ok) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Reads one grid cell on the UI thread; used mostly to show the actual status in failure
  // messages.
  std::string Cell(int row, int column) {
    std::string text;
    OnUi([&] { text = server->Grid().Cell(row, column); });
    return text;
  }
  // Creates a simulated line pair named name and name-peer. The name is recorded so TearDown can
  // unregister both, and the pair is kept alive in pairs. The b end is returned for the test to
  // read what the machine would receive.
  std::shared_ptr<SimLineEnd> Line(const std::string& name) {
    auto pair = SimLine::CreatePair(name, name + "-peer");
    EXPECT_NE(pair, nullptr) << name;
    if (!pair) return nullptr;
    lineNames.push_back(name);
    pairs.push_back(pair);
    return pair->b();
  }

  std::unique_ptr<Server> server;
  std::vector<std::string> lineNames;
  std::vector<std::shared_ptr<SimLine>> pairs;
};

TEST_F(ServerTest, TheGridShowsHeadingsAndMachineNames) {
  WriteIni(
      "[Program]\r\nMaskiner=2\r\n"
      "[Maskin1]\r\nNavn=M1\r\nProtokoll=INGEN\r\n"
      "[Maskin2]\r\nProtokoll=INGEN\r\n");
  Make();
  OnUi([&] {
    const StatusGrid& grid = server->Grid();
    // Row 0 holds the column headings, one for each of the kColumns columns.
    for (int c = 0; c < StatusGrid::kColumns; ++c)
      EXPECT_EQ(grid.Cell(0, c), Server::kHeadings[c]) << "heading " << c;
    EXPECT_EQ(grid.Cell(0, StatusGrid::kName), "Maskin");
    EXPECT_EQ(grid.Cell(1, StatusGrid::kName), "M1");
    // Maskin2 has no Navn key, so its name cell shows the upper-cased section name and Named(2) is
    // false.
    EXPECT_EQ(grid.Cell(2, StatusGrid::kName), "MASKIN2");
    // Maskiner=2, so row 3 stays empty.
    EXPECT_EQ(grid.Cell(3, StatusGrid::kName), "") << "beyond the machine count";
    // Both machines use Protokoll=INGEN, and machine 1's name cell carries the kNoLineState tag.
    EXPECT_EQ(grid.Tag(1, StatusGrid::kName), StatusGrid::kNoLineState);
    EXPECT_TRUE(server->Named(1));
    EXPECT_FALSE(server->Named(2));
    EXPECT_EQ(server->MachineName(1), "M1");
  });
}

TEST_F(ServerTest, ChannelsReportToTheServersModels) {
  WriteIni("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=STANDARD\r\n");
  ChannelLinks given;
  ServerOptions options;
  // The factory only records the links it is handed and returns no channel, so nothing talks to a
  // line.
  options.factory = [&given](int, int, const ChannelLinks& links) -> std::unique_ptr<Channel> {
    given = links;
    return nullptr;
  };
  Make(std::move(options));
  // StartAll calls the factory, which fills given before the next OnUi reads it.
  OnUi([&] { server->StartAll(); });
  OnUi([&] {
    EXPECT_EQ(given.ui, &ui);
    EXPECT_EQ(given.grid, &server->Grid());
    EXPECT_EQ(given.console, &server->Console());
    EXPECT_EQ(given.label, &server->Label());
    EXPECT_TRUE(given.refreshFileName) << "the shop-database look-up";
    ASSERT_NE(given.appActive, nullptr);
    // appActive is shared with the channel, so SetApplicationActive(false) becomes visible through
    // the same pointer the channel holds.
    EXPECT_TRUE(given.appActive->load());
    server->SetApplicationActive(false);
    EXPECT_FALSE(given.appActive->load());
  });
}

TEST_F(ServerTest, ASendRequestReachesTheMachine) {
  auto peer = Line("server-send");
  ASSERT_NE(peer, nullptr);
  // D: is mapped to dir/d, so the ini's Windows paths resolve into the test directory.
  HostFs::SetDriveMap({{"D", dir / "d"}});
  // The .keep file only makes the TEMP directory exist.
  dir.Write("d/TEMP/.keep", "");
  dir.Write("d/NC/P1.NC", "%\r\nG1\r\n%\r\n");
  WriteIni(
      "[Program]\r\nMaskiner=1\r\nTemp=D:\\TEMP\\\r\n"
      "[Maskin1]\r\nNavn=M1\r\nKatalog=D:\\NC\\\r\nTrailer=0\r\nPort=COM3\r\n"
      "[COM3]\r\nEnhet=sim:server-send\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=2\r\n"
      "Kode=ASCII\r\n");
  Make();
  OnUi([&] { server->StartAll(); });
  // Waits until machine 1's status cell shows the channel's running text before a send is
  // requested.
  ASSERT_TRUE(WaitFor([&] {
    return server->Grid().Cell(1, StatusGrid::kStatus) == "Kj\xF8rer kommunikasjon";
  })) << Cell(1, StatusGrid::kStatus);

  OnUi([&] {
    server->SetFileName(1, "P1.NC");
    EXPECT_TRUE(server->RequestSend(1));
  });
  std::string read;
  unsigned char b;
  // Reads until the peer has been silent for 300 ms.
  while (peer->ReadByte(b, 300ms) == SerialLine::Read::kByte)
    read.push_back(static_cast<char>(b));
  // With XonXoff=True the peer first sees an XON byte (0x11), followed by the file's bytes
  // unchanged.
  EXPECT_EQ(read, "\x11%\r\nG1\r\n%\r\n");
  EXPECT_TRUE(WaitFor([&] { return server->Grid().Cell(1, StatusGrid::kStatus) == "Fil sendt"; }))
      << Cell(1, StatusGrid::kStatus);
  // Once the channel has taken the send, the record's sendRequest is cleared again.
  OnUi([&] { EXPECT_FALSE(server->Records()[1].sendRequest) << "taken by the channel"; });
}

TEST_F(ServerTest, RequestsFollowTheMachinesSet) {
  WriteIni(
      "[Program]\r\nMaskiner=3\r\n"
      "[Maskin1]\r\nProtokoll=STANDARD\r\n"
      "[Maskin2]\r\nProtokoll=LSV2\r\n"
      "[Maskin3]\r\nProtokoll=HT\r\n");
  ServerOptions options;
  options.factory = [](int, int, const ChannelLinks&) -> std::unique_ptr<Channel> {
    return nullptr;
  };
  Make(std::move(options));
  OnUi([&] { server->StartAll(); });
  struct Case {
    int machine;
    Server::SendMode mode;
    bool fetch;                    // RequestFetch, else RequestSend
    bool send, fetched, toolData;  // the request flags afterwards
  } cases[] = {
      // A one-way send replaces a fetch and a tool-data request.
      {1, Server::SendMode::kOneWay, false, true, false, false},
      {2, Server::SendMode::kTwoWay, false, true, true, false},
      {2, Server::SendMode::kTwoWay, true, false, true, false},
      // A command leaves the other requests as they are.
      {3, Server::SendMode::kCommand, false, true, true, true},
  };
  // Each case starts from send false and fetch and tool data true. For the fetch case, fetch is
  // also reset to false so the call can be seen setting it. Trace for machine 1 (one-way):
  // RequestSend leaves send true and clears both others. Machine 2 keeps fetch, and machine 3
  // keeps all three.
  for (const auto& c : cases) {
    OnUi([&] {
      MesgType& r = server->Records()[static_cast<size_t>(c.machine)];
      r.sendRequest = false;
      r.fetchRequest = true;
      r.toolDataRequest = true;
      if (c.fetch) r.fetchRequest = false;
      EXPECT_EQ(server->SendModeOf(c.machine), c.mode) << c.machine;
      EXPECT_TRUE(c.fetch ? server->RequestFetch(c.machine) : server->RequestSend(c.machine));
      EXPECT_EQ(r.sendRequest, c.send) << c.machine << " fetch " << c.fetch;
      EXPECT_EQ(r.fetchRequest, c.fetched) << c.machine << " fetch " << c.fetch;
      EXPECT_EQ(r.toolDataRequest, c.toolData) << c.machine << " fetch " << c.fetch;
    });
  }
  OnUi([&] {
    // Only machines 1 to Maskiner (here 3) are accepted: 0 and 4 are refused for both kinds of
    // request.
    EXPECT_FALSE(server->RequestSend(0));
    EXPECT_FALSE(server->RequestSend(4)) << "beyond the machine count";
    EXPECT_FALSE(server->RequestFetch(4));
  });
}

}  // namespace
}  // namespace tavo
