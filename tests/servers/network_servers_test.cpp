// The engine's side of the network servers: started from the settings, the
// FTP server's reports reach the machine's row on the UI thread, and a port
// that cannot be opened is reported without stopping the rest.

#include "engine/network_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "channels/channel_fixture.h"
#include "engine/server.h"
#include "servers/test_client.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class NetworkServersTest : public test::ChannelFixture {
 protected:
  void Make(const std::string& ftpPort) {
    WriteIni(
        "[Program]\r\nMaskiner=2\r\n"
        "[Maskin1]\r\nNavn=FRES1\r\nProtokoll=FTP\r\nKatalog=" +
        dir.path() +
        "/nc1/\r\n"
        "[Maskin2]\r\nProtokoll=INGEN\r\n"
        "[FTPServer]\r\nHost=127.0.0.1\r\nPort=" +
        ftpPort +
        "\r\n"
        "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=0\r\n");
    OnUi([&] {
      server = std::make_unique<Server>(ui);
      server->StartAll();
      server->StartNetworkServers();
    });
  }
  void TearDown() override {
    ui.Stop();
    loop.join();
    if (server) server->StopNetworkServers();
    server.reset();
    loop = std::thread([] {});
    ChannelFixture::TearDown();
  }
  std::string Cell(int row, int column) {
    std::string text;
    OnUi([&] { text = server->Grid().Cell(row, column); });
    return text;
  }
  bool WaitForCell(int row, int column, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (Cell(row, column) == text) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::unique_ptr<Server> server;
};

TEST_F(NetworkServersTest, AnUploadShowsInTheMachinesRow) {
  Make("0");
  ASSERT_NE(server->Network().Ftp(), nullptr);
  test::FtpClient c(server->Network().Ftp()->Port());
  ASSERT_TRUE(c.Login("FRES1"));
  ASSERT_EQ(c.Store("O7.NC", "%\r\nO7\r\n%"), 226);
  EXPECT_TRUE(WaitForCell(1, StatusGrid::kStatus, "Fil lagret - 1")) << Cell(1, 2);
  EXPECT_EQ(Cell(1, StatusGrid::kFileName), "O7.NC");
  EXPECT_TRUE(WaitForCell(1, StatusGrid::kCount, "8")) << Cell(1, StatusGrid::kCount);
}

TEST_F(NetworkServersTest, ABusyPortIsReportedAndTheCommandServerStillRuns) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  Make(std::to_string(ntohs(a.sin_port)));
  EXPECT_EQ(server->Network().Ftp(), nullptr);
  EXPECT_NE(Cell(1, StatusGrid::kMessage).find("FTP-serveren kan ikke lytte"), std::string::npos)
      << Cell(1, StatusGrid::kMessage);
  EXPECT_EQ(Cell(2, StatusGrid::kMessage), "");
  ASSERT_NE(server->Network().Tcp(), nullptr);
  int fd = test::ConnectLoopback(server->Network().Tcp()->Port());
  ::send(fd, "KONTAKT\r\n\r\n", 11, MSG_NOSIGNAL);
  EXPECT_EQ(test::ReadAll(fd), "OK\r\n");
  ::close(fd);
  ::close(blocker);
}

}  // namespace
}  // namespace tavo
