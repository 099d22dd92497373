// The engine's side of the network servers: started from the settings, the
// FTP server's reports reach the machine's row on the UI thread, and a port
// that cannot be opened is reported without stopping the rest.

#include "engine/network_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "core/win1252.h"
#include "engine/server.h"
#include "servers/running_server_fixture.h"
#include "servers/test_client.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class NetworkServersTest : public test::RunningServerFixture {
 protected:
  // Starts the fixture's server from freshly written settings. A port of "0" lets the system pick
  // the FTP port.
  void Make(const std::string& ftpPort, const std::string& machine2 = "") {
    // Machine 1 is FRES1 on FTP with nc1, and machine 2 has Protokoll=INGEN with nc2. machine2 is
    // spliced in before [FTPServer], so its keys land in the [Maskin2] section. The command server
    // always listens, on a port the system picks.
    WriteIni("[Program]\r\nMaskiner=2\r\nLogging=True\r\nTemp=" + dir.path() +
             "/temp/\r\n"
             "[Maskin1]\r\nNavn=FRES1\r\nProtokoll=FTP\r\nKatalog=" +
             dir.path() +
             "/nc1/\r\n"
             "[Maskin2]\r\nProtokoll=INGEN\r\nKatalog=" +
             dir.path() + "/nc2/\r\n" + machine2 +
             "[FTPServer]\r\nHost=127.0.0.1\r\nPort=" + ftpPort +
             "\r\n"
             "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=0\r\n");
    StartServer();
  }
  std::string Cell(int row, int column) {
    std::string text;
    // The grid is read inside OnUi so it is touched only on the UI thread.
    OnUi([&] { text = server->Grid().Cell(row, column); });
    return text;
  }
  bool WaitForCell(int row, int column, const std::string& text) {
    // Up to 500 polls 10 ms apart, about 5 s, before giving up.
    for (int i = 0; i < 500; ++i) {
      if (Cell(row, column) == text) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(NetworkServersTest, AnUploadShowsInTheMachinesRow) {
  Make("0");
  ASSERT_NE(server->Network().Ftp(), nullptr);
  test::FtpClient c(server->Network().Ftp()->Port());
  // The login name matches machine 1's Navn, which is how the upload is tied to row 1.
  ASSERT_TRUE(c.Login("FRES1"));
  ASSERT_EQ(c.Store("O7.NC", "%\r\nO7\r\n%"), 226);
  EXPECT_TRUE(WaitForCell(1, StatusGrid::kStatus, "Fil lagret - 1")) << Cell(1, 2);
  EXPECT_EQ(Cell(1, StatusGrid::kFileName), "O7.NC");
  // The count is the stored content's size: "%", CR, LF, "O7", CR, LF and "%" make 8 bytes.
  EXPECT_TRUE(WaitForCell(1, StatusGrid::kCount, "8")) << Cell(1, StatusGrid::kCount);
  // With logging on, each report passes the machine's console line too.
  std::string screen;
  OnUi([&] {
    // Console lines are read from 1 to 16, all on the UI thread.
    for (int l = 1; l <= 16; ++l)
      screen += server->Console().Line(l) + "\n";
  });
  EXPECT_NE(screen.find("FRES1, Lagrer fil\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FRES1, Fil lagret - 1\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FRES1, 8 bytes"), std::string::npos) << screen;
}

TEST_F(NetworkServersTest, ATerminalsSendGoesToTheMachinesOwnFtpServer) {
  // Machine 2's control has an FTP server of its own, played by a second
  // server of ours whose user FRES1 lands in nc1.
  FtpServerSettings own;
  own.port = 0;
  own.host = "127.0.0.1";
  FtpServer peer(own, {"", "FRES1", "MASKIN2"}, {});
  std::string error;
  ASSERT_TRUE(peer.Start(error)) << error;
  // Machine 2 gets the FtpServer and FtpUser keys that point its sends at the peer.
  Make("0", "FtpServer=127.0.0.1:" + std::to_string(peer.Port()) + "\r\nFtpUser=FRES1\r\n");
  // Created ahead so the peer's uploads have a directory to land in.
  std::filesystem::create_directories(dir.path() + "/nc1");
  dir.Write("nc2/O42.NC", "%\r\nO42\r\n%");
  dir.Write("nc2/JOB/A.NC", "A");
  dir.Write("nc2/JOB/B.NC", "B");
  OnUi([&] { server->Records()[2].AllocateMessageBuffer(); });
  struct Case {
    std::string line, result, file, content;
  } cases[] = {
      {"SEND;2;O42", "Fil sendt;1", "nc1/O42.NC", "%\r\nO42\r\n%"},
      {"SEND;2;JOB", "Katalog sendt;1", "nc1/B.NC", "B"},
      {"SEND;2;MISSING.NC", "Finner ikke filen;0", "", ""},
  };
  int fd = test::ConnectLoopback(server->Network().Tcp()->Port());
  // One command, one reply line.
  auto ask = [&](const std::string& line) {
    std::string wire = line + "\r\n", reply;
    ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    char ch;
    // Reads one byte at a time, so no byte of a later reply is taken. It stops at CRLF, or when
    // recv fails or the server closes.
    while (!reply.ends_with("\r\n") && ::recv(fd, &ch, 1, 0) == 1)
      reply += ch;
    return reply.substr(0, reply.size() - 2);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(c.line), "OK");
    std::string result = ask("RESULTAT;2");
    // A result ending in ";2" is treated as not final and asked again, up to 500 times 10 ms
    // apart.
    for (int i = 0; i < 500 && result.ends_with(";2"); ++i) {
      std::this_thread::sleep_for(10ms);
      result = ask("RESULTAT;2");
    }
    EXPECT_EQ(result, c.result) << c.line;
    if (!c.file.empty()) {
      EXPECT_EQ(dir.Read(c.file), c.content) << c.line;
    }
  }
  ::close(fd);
  // After all three sends, machine 2's sendRequest flag must be clear again.
  OnUi([&] { EXPECT_FALSE(server->Records()[2].sendRequest); });
  peer.Stop();
}

TEST_F(NetworkServersTest, TheOperatorsSendGoesToTheMachinesOwnFtpServerOnceConfirmed) {
  FtpServerSettings own;
  own.port = 0;
  own.host = "127.0.0.1";
  FtpServer peer(own, {"", "FRES1", "MASKIN2"}, {});
  std::string error;
  ASSERT_TRUE(peer.Start(error)) << error;
  Make("0", "FtpServer=127.0.0.1:" + std::to_string(peer.Port()) + "\r\nFtpUser=FRES1\r\n");
  std::filesystem::create_directories(dir.path() + "/nc1");
  std::filesystem::create_directories(dir.path() + "/nc2/EMPTY");
  dir.Write("nc2/O42.NC", "%\r\nO42\r\n%");
  dir.Write("nc2/O43.NC", "%\r\nO43\r\n%");
  dir.Write("nc2/JOB/A.NC", "A");
  dir.Write("nc2/JOB/B.NC", "B");
  using Kind = test::Box::Kind;
  // The text holds a bare CR between its two parts.
  const std::string nothing = "Ingen filer sendt!\rSjekk navn/innhold.";
  struct Case {
    std::string cell;
    int answer;  // 1 yes, 0 no, -1 not asked
    test::Box box;
    std::string status;
    std::vector<std::pair<std::string, std::string>> files;  // arrived in nc1
  } cases[] = {
      // No extension: the machine's Ext is added.
      {"O42",
       1,
       {Kind::kQuestion, "Sende fil med ftp til MASKIN2", "Filen O42.NC vil bli sendt"},
       "Fil sendt",
       {{"nc1/O42.NC", "%\r\nO42\r\n%"}}},
      {"JOB",
       1,
       {Kind::kQuestion, "Sende katalog med ftp til MASKIN2",
        "Katalogen " + AnsiUpper(dir.path()) + "/NC2/JOB vil bli sendt"},
       "Katalog sendt",
       {{"nc1/A.NC", "A"}, {"nc1/B.NC", "B"}}},
      {"O43.NC",
       0,
       {Kind::kQuestion, "Sende fil med ftp til MASKIN2", "Filen O43.NC vil bli sendt"},
       "",
       {}},
      {"MISSING.NC", -1, {Kind::kMessage, "FTP", nothing}, "", {}},
      {"", -1, {Kind::kMessage, "FTP", nothing}, "", {}},
      // Confirmed, but the directory holds nothing to send.
      {"EMPTY", 1, {Kind::kMessage, "FTP", nothing}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    OnUi([&] { server->SetFileName(2, c.cell); });
    // The answer is queued before the call that raises the question; -1 queues none.
    if (c.answer == 1) op->AnswerYes();
    if (c.answer == 0) op->AnswerNo();
    // Boxes are counted first so the wait below notices a new one.
    size_t before = op->boxes().size();
    bool handled = false;
    OnUi([&] { handled = server->SendByFtp(2); });
    EXPECT_TRUE(handled);
    if (!c.status.empty()) {
      EXPECT_TRUE(WaitForCell(2, StatusGrid::kStatus, c.status)) << Cell(2, 2);
    }
    // Waits while no new box has come. For EMPTY it waits for a second new box, the question and
    // then the nothing-sent message.
    for (int i = 0; i < 500 && op->boxes().size() == before + (c.cell == "EMPTY" ? 1 : 0); ++i)
      std::this_thread::sleep_for(10ms);
    auto boxes = op->boxes();
    ASSERT_GT(boxes.size(), before);
    EXPECT_EQ(boxes.back(), c.box);
    for (const auto& [file, content] : c.files)
      EXPECT_EQ(dir.Read(file), content);
  }
  // O43.NC was answered No, so it must not have arrived.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nc1/O43.NC"));
  // Every queued answer must have been used by a question.
  EXPECT_EQ(op->pendingAnswers(), 0u);
  // The machine's server does not answer: the row says why, and nothing went.
  peer.Stop();
  OnUi([&] { server->SetFileName(2, "O43.NC"); });
  op->AnswerYes();
  OnUi([&] { server->SendByFtp(2); });
  EXPECT_TRUE(WaitForCell(2, StatusGrid::kStatus, "Sending feilet")) << Cell(2, 2);
  // With the peer stopped, the message column must name the address that was tried.
  EXPECT_NE(Cell(2, StatusGrid::kMessage).find("127.0.0.1"), std::string::npos)
      << Cell(2, StatusGrid::kMessage);
  // Waits until the newest box is the message, not the question just answered.
  for (int i = 0; i < 500 && op->boxes().back().kind != Kind::kMessage; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(op->boxes().back(), (test::Box{Kind::kMessage, "FTP", nothing}));
  // A machine without its own FTP server sends through its channel.
  bool handled = true;
  // Machine 1 has no FtpServer key, so SendByFtp leaves it to the channel and returns false.
  OnUi([&] { handled = server->SendByFtp(1); });
  EXPECT_FALSE(handled);
}

TEST_F(NetworkServersTest, ABusyPortIsReportedAndTheCommandServerStillRuns) {
  // The blocker listens on a system-picked loopback port that getsockname then reads back. The FTP
  // server is given that same port, so its listen must fail.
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
  // Only the FTP machine's row reports the failure; machine 2's message stays empty.
  EXPECT_EQ(Cell(2, StatusGrid::kMessage), "");
  ASSERT_NE(server->Network().Tcp(), nullptr);
  EXPECT_EQ(server->Network().StartupLine(),
            "Nettverk: FTP-serveren kunne ikke starte; TCP-kommandoserveren lytter p\xE5 127.0.0.1 "
            "port " +
                std::to_string(server->Network().Tcp()->Port()) + "; Statussiden er av.");
  int fd = test::ConnectLoopback(server->Network().Tcp()->Port());
  ::send(fd, "KONTAKT\r\n\r\n", 11, MSG_NOSIGNAL);
  EXPECT_EQ(test::ReadAll(fd), "OK\r\n");
  ::close(fd);
  ::close(blocker);
}

TEST_F(NetworkServersTest, TheStartupLineSaysWhatListensWhere) {
  struct Case {
    // Each case's first settings turn the FTP server off and the TCP server on. Its second gives a
    // client list and no Aktiv key for TCP, and the line shows the TCP server as off.
    std::string ftpKeys, tcpKeys, line;  // line: with FTP for the FTP port, TCP for the TCP port
  } cases[] = {
      {"Aktiv=False\r\n", "Aktiv=True\r\n",
       "Nettverk: FTP-serveren er av; TCP-kommandoserveren lytter p\xE5 "
       "127.0.0.1 port TCP; Statussiden er av."},
      {"Klienter=127.0.0.1;10.0.0.5\r\n", "",
       "Nettverk: FTP-serveren lytter p\xE5 127.0.0.1 port FTP (bare fra 127.0.0.1, 10.0.0.5); "
       "TCP-kommandoserveren er av; Statussiden er av."},
  };
  for (const Case& c : cases) {
    WriteIni("[Program]\r\nMaskiner=1\r\nTemp=" + dir.path() + "/temp/\r\n[Maskin1]\r\n" +
             "[FTPServer]\r\nHost=127.0.0.1\r\nPort=0\r\n" + c.ftpKeys +
             "[TcpServer]\r\nHost=127.0.0.1\r\nPort=0\r\n" + c.tcpKeys);
    std::string line;
    OnUi([&] {
      // A separate Server is built and torn down on the UI thread for each case, apart from the
      // fixture's.
      Server s(ui);
      s.StartNetworkServers();
      line = s.Network().StartupLine();
      std::string want = c.line;
      // p + 5 skips "port " and the 3-letter placeholder is swapped for the real port, so "port
      // FTP" becomes, say, "port 40123".
      if (auto p = want.find("port FTP"); p != std::string::npos)
        want.replace(p + 5, 3, std::to_string(s.Network().Ftp()->Port()));
      if (auto p = want.find("port TCP"); p != std::string::npos)
        want.replace(p + 5, 3, std::to_string(s.Network().Tcp()->Port()));
      EXPECT_EQ(line, want);
      // Stopped inside the same OnUi, before the next case rewrites the settings.
      s.StopNetworkServers();
    });
  }
}

}  // namespace
}  // namespace tavo
