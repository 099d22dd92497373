// The TCP command server driven over loopback against a running engine:
// each command's reply byte for byte, the requests it leaves, and the
// bounds on lines, connections and clients.

#include "servers/tcp/tcp_command_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "engine/server.h"
#include "servers/running_server_fixture.h"
#include "servers/tcp/protected_ini_keys.h"
#include "servers/test_client.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Machines 1 and 2 have directories under the test's temporary directory. Machine 3 has none, but
// SendKnapp and InnKatalog are set. [Database] holds a password so a refused read can be shown.
class TcpCommandServerTest : public test::RunningServerFixture {
 protected:
  // tcpKeys is appended after the [TcpServer] lines, so its keys belong to that section unless it
  // opens a new header, as the COM1 test does.
  void Make(const std::string& tcpKeys = "") {
    WriteIni(
        "[Program]\r\nMaskiner=3\r\n"
        "[Maskin1]\r\nNavn=Dreiebenk\r\nProtokoll=INGEN\r\nKatalog=" +
        dir.path() +
        "/nc1/\r\n"
        "[Maskin2]\r\nProtokoll=INGEN\r\nKatalog=" +
        dir.path() +
        "/nc2/\r\n"
        "[Maskin3]\r\nProtokoll=INGEN\r\nSendKnapp=True\r\nInnKatalog=True\r\n"
        "[FTPServer]\r\nAktiv=False\r\n"
        "[Database]\r\nPassword=hemmelig\r\n"
        "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=0\r\n" +
        tcpKeys);
    StartServer();
    ASSERT_NE(server->Network().Tcp(), nullptr);
    port = server->Network().Tcp()->Port();
  }
  // Sends lines (each ended by CR LF) on one connection; the replies.
  std::string Talk(const std::string& lines) {
    int fd = test::ConnectLoopback(port);
    EXPECT_GE(fd, 0);
    std::string replies;
    size_t pos = 0;
    // The text is split on LF and each piece is sent with CR LF, including a last piece without an
    // LF. For example, "A\nB" sends "A\r\n" then "B\r\n". A "\n\n" in the middle sends a bare CR
    // LF, and a text ending in "\n" sends no empty line after it.
    while (pos < lines.size()) {
      size_t end = lines.find('\n', pos);
      std::string line = lines.substr(pos, end - pos) + "\r\n";
      // When find returns npos, substr has taken the rest of the text and pos jumps to its end,
      // which ends the loop.
      pos = end == std::string::npos ? lines.size() : end + 1;
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    replies = test::ReadAll(fd);
    ::close(fd);
    return replies;
  }
  std::string Ask(const std::string& line) {
    std::string r = Talk(line);
    // One trailing CR LF is stripped. A reply without one is marked so that a mismatch shows it,
    // and inner CR LFs of a multi-line reply stay in place.
    return r.ends_with("\r\n") ? r.substr(0, r.size() - 2) : "(no line end) " + r;
  }

  unsigned short port = 0;
};

TEST_F(TcpCommandServerTest, EachCommandRepliesAsSpecified) {
  Make();
  // As the KATALOG cases show, the listing leaves out the BACKUP1 directory and the hidden file.
  // The empty A directory appears only when directories are asked for. The empty nc2 gives "Ingen
  // program funnet".
  dir.Write("nc1/X.NC", "x");
  dir.Write("nc1/B/C.NC", "c");
  dir.Write("nc1/BACKUP1/OLD.NC", "o");
  dir.Write("nc1/.hidden", "h");
  std::filesystem::create_directories(dir.path() + "/nc1/A");
  std::filesystem::create_directories(dir.path() + "/nc2");
  // Records are indexed by machine number. Machine 1 gets a message and result code so that
  // RESULT;1 and the first STATUS;1 have something to report.
  OnUi([&] {
    server->Records()[1].messageBuffer = "Fil sendt";
    server->Records()[1].resultCode = kResultDone;
  });
  // Cases run in order, each on its own connection, and some depend on earlier ones. SEND on
  // machine 1 clears its message and sets result 2 and the file cell, as the second STATUS;1
  // shows. LES reads what SKRIV wrote, and MASKIN-LES reads the Notat that MASKIN-SKRIV stored. In
  // STATUS;m;c, row 0 is the headings.
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"KONTAKT", "OK"},
      {"contact", "OK"},
      {"MASKINER", "DREIEBENK;MASKIN2;MASKIN3;"},
      {"MACHINES", "DREIEBENK;MASKIN2;MASKIN3;"},
      {"MASKIN;dreiebenk", "1"},
      {"MACHINE;XYZ", "0"},
      {"RESULT;1", "Fil sendt;1"},
      {"RESULTAT;2", "Ikke implementert for denne protokollen;0"},
      {"RESULTAT;9", "Feil maskin: 9;0"},
      {"STATUS;1", "DREIEBENK;0000.NC;Maskin ikke aktiv;;;Fil sendt;1"},
      {"SEND;DREIEBENK;O1234.NC", "OK"},
      {"STATUS;1", "DREIEBENK;O1234.NC;Maskin ikke aktiv;;;;2"},
      {"STATUS;1;1", "O1234.NC"},
      {"STATUS;0;2", "Status"},
      {"STATUS;200;1", "Ugyldig celle: 200;1"},
      {"STATUS;XYZ", "Feil maskin: 0"},
      {"SEND;XYZ", "Feil maskin: 0"},
      {"SEND;4", "Feil maskin: 4"},
      {"HENT;4", "Feil maskin: 4"},
      {"SLETT;0", "Feil maskin: 0"},
      {"RESTART;101", "Feil maskin: 101"},
      {"GET;2", "OK"},
      {"SENDTOOLS;3", "OK"},
      {"DELETE;2;GONE.NC", "OK"},
      {"FILNAVN;2;O55.NC", "OK"},
      {"FILENAME;2;/etc/passwd", "Ugyldig filnavn: /etc/passwd"},
      {"FILNAVN;2;..\\..\\secret", "Ugyldig filnavn: ..\\..\\secret"},
      {"FILNAVN;2;" + dir.path() + "/nc2/SUB/P.NC", "OK"},
      {"KNAPPER;3", ";KONTAKT;SEND;GODKJENN;"},
      {"BUTTONS;1", ";KONTAKT;"},
      {"KATALOG;1;;DF;2", "OK;B\\C.NC;X.NC"},
      {"KATALOG;1;;D;1", "OK;A;B"},
      {"DIRECTORY;1;;F", "OK;X.NC"},
      {"KATALOG;2;;DF;1", "Ingen program funnet"},
      {"KATALOG;3;;DF;1", "Kan ikke kople til maskinen"},
      {"SKRIV;Test;Key;a;b", "OK"},
      {"LES;Test;Key;def", "a;b"},
      {"LES;Test;Missing;def", "def"},
      {"SKRIV;Te]st;Key;v", "Ugyldig n\xF8kkel: Te]st;Key"},
      {"SKRIV;Test;K=y;v", "Ugyldig n\xF8kkel: Test;K=y"},
      {"SKRIV;Test;Key;a\rb", "Ugyldig verdi"},
      {"LES;Database;Password;x", "Ikke tillatt: Password"},
      {"MASKIN-SKRIV;2;Notat;hei", "OK"},
      {"MASKIN-SKRIV;2;Katalog;/", "Ikke tillatt \xE5 endre Maskin2;Katalog (TillatStier=False)"},
      {"MASKIN-LES;MASKIN2;Notat;", "hei"},
      {"MASKIN-LES;7;Notat;", "Feil maskin: 7"},
      {"foo", "Ukjent kommando: FOO"},
      {"foo;bar", "Ukjent kommando: FOO"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(c.line), c.reply) << c.line;
  // These are the requests the cases left. The last accepted FILNAVN on machine 2, an absolute
  // path inside its own directory, replaced O55.NC in the grid's file cell.
  OnUi([&] {
    const MachineTable& r = server->Records();
    EXPECT_TRUE(r[1].sendRequest);
    EXPECT_FALSE(r[1].fetchRequest);
    EXPECT_EQ(r[1].resultCode, kResultPending);
    EXPECT_EQ(*r[1].messageBuffer, "");
    EXPECT_TRUE(r[2].fetchRequest);
    EXPECT_TRUE(r[2].deleteRequest);
    EXPECT_TRUE(r[3].toolDataRequest);
    EXPECT_EQ(server->Grid().Cell(2, StatusGrid::kFileName), dir.path() + "/nc2/SUB/P.NC");
  });
}

TEST_F(TcpCommandServerTest, OneConnectionServesLinesUntilAnEmptyOne) {
  Make();
  // The empty line ends the session, so the KONTAKT after it gets no reply.
  EXPECT_EQ(Talk("KONTAKT\nMASKIN;2\n\nKONTAKT"), "OK\r\n2\r\n");
}

// The other connection is opened first and stays open while a 1 MiB line with no line end is sent
// on its own connection.
TEST_F(TcpCommandServerTest, AHugeLineClosesOnlyItsOwnConnection) {
  Make();
  int other = test::ConnectLoopback(port);
  int fd = test::ConnectLoopback(port);
  std::string huge(1 << 20, 'A');
  ::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
  EXPECT_EQ(test::ReadAll(fd), "");  // closed without a reply
  ::close(fd);
  ::send(other, "KONTAKT\r\n", 9, MSG_NOSIGNAL);
  ::shutdown(other, SHUT_WR);
  EXPECT_EQ(test::ReadAll(other), "OK\r\n");
  ::close(other);
}

TEST_F(TcpCommandServerTest, ConnectionsPastTheLimitAreRefusedAndServingGoesOn) {
  Make("MaksForbindelser=5\r\n");
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i)
    fds.push_back(test::ConnectLoopback(port));
  int served = 0, refused = 0;
  for (int fd : fds) {
    ::send(fd, "KONTAKT\r\n", 9, MSG_NOSIGNAL);
    // A served connection stays open, so each read waits out its 300 ms. Only the counts are
    // checked, not which connections were served.
    std::string r = test::ReadAll(fd, 300);
    if (r == "OK\r\n") ++served;
    if (r == "For mange forbindelser\r\n") ++refused;
  }
  EXPECT_EQ(served, 5);
  EXPECT_EQ(refused, 195);
  for (int fd : fds)
    ::close(fd);
  // Closed connections are released asynchronously. The test waits up to about two seconds for the
  // count to reach zero so that the last Ask is not refused.
  for (int i = 0; i < 100 && server->Network().Tcp()->Connections() > 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Ask("KONTAKT"), "OK");
}

TEST_F(TcpCommandServerTest, ClientsOutsideTheAllowListAreNotServed) {
  Make("Klienter=10.1.2.3\r\n");
  EXPECT_EQ(Talk("KONTAKT"), "");
}

TEST_F(TcpCommandServerTest, RemoteIniWritesCanBeSwitchedOff) {
  Make("TillatSkriving=False\r\n");
  // With TillatSkriving=False both write commands are refused, while LES below still answers.
  EXPECT_EQ(Ask("SKRIV;Test;Key;v"), "Skriving er ikke tillatt");
  EXPECT_EQ(Ask("MASKIN-SKRIV;1;Key;v"), "Skriving er ikke tillatt");
  EXPECT_EQ(Ask("LES;Test;Key;none"), "none");
}

// The keys a terminal may not rewrite unless TillatStier=True, in any
// letter case and with the blanks the ini file ignores; and keys it may.
TEST(ProtectedIniKeys, DirectoriesDevicesProgramsAddressesAndPasswords) {
  // Sections and keys are matched regardless of letter case and surrounding blanks or tabs, as "
  // KaTaLoG " and "enhet\t" show. Katalog keys with a prefix or a digit count as well.
  struct Case {
    const char* section;
    const char* key;
    bool isProtected;
  } cases[] = {
      {"Maskin1", "Katalog", true},
      {"Maskin1", "katalog2", true},
      {"Maskin1", "BackupKatalog", true},
      {"Maskin1", "FTPKatalog", true},
      {"Maskin1", "UtvKatalog2", true},
      {"Maskin1", "AltKatalog1", true},
      {"Program", "DataKatalog", true},
      {"Program", "TempKatalog", true},
      {"Program", "IPGKatalog", true},
      {"Program", " KaTaLoG ", true},
      {"COM1", "Enhet", true},
      {"COM1", "enhet\t", true},
      {"Program", "Temp", true},
      {"Program", "Fjernhjelp", true},
      {"Program", "Webside", true},
      {"Program", "NyeFiler", true},
      {"Maskin1", "FtpServer", true},
      {"Maskin1", "Server", true},
      {"Maskin1", "Ping", true},
      {"Maskin1", "Port", true},
      {"Maskin1", "BilzPort", true},
      {"Maskin1", "HendelsesFil", true},
      {"Maskin1", "LoggeFil", true},
      {"Maskin1", "FeilFil", true},
      {"Maskin1", "ToolReg", true},
      {"Maskin1", "NomReg", true},
      {"Maskin1", "Share", true},
      {"Maskin1", "Drive", true},
      {"Maskin1", "Skriver", true},
      {"Maskin1", "FTPPassord", true},
      {"Maskin1", "Password", true},
      {"TcpServer", "TillatStier", true},
      {"tcpserver", "Klienter", true},
      {" FTPServer ", "Aktiv", true},
      {"FTPServer", "Passord", true},
      {"Web", "Aktiv", true},
      {"FTPServer", "RouterIP", true},
      {"FTPClient", "ExternalIP", true},
      {"ADO", "DataBase", true},
      {"Journal", "DataBase", true},
      {"Maskin1", "Notat", false},
      {"Maskin1", "Navn", false},
      {"Maskin1", "Protokoll", false},
      {"Maskin1", "StoppKode", false},
      {"Maskin1", "VenteTid", false},
      {"Maskin1", "Ext", false},
      {"COM1", "Baud", false},
      {"Program", "Maskiner", false},
      {"Maskin1", "BakFiler", false},
      {"Maskin1", "MaxLinjer", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProtectedIniKey(c.section, c.key), c.isProtected) << c.section << ";" << c.key;
}

TEST_F(TcpCommandServerTest, ProtectedKeysAreRefusedAndLoggedUnlessPathsAreAllowed) {
  // The COM1 section comes after [TcpServer] in the ini, so Enhet has a value that must survive.
  Make("[COM1]\r\nEnhet=/dev/ttyS0\r\n");
  std::vector<std::string> log;
  TcpCommandOptions options;
  options.log = [&](const std::string& text) { log.push_back(text); };
  // Commands are executed directly rather than over a connection, so the peer address passed to
  // Execute can be seen in the log lines.
  TcpCommands commands(ui, server->Network(), options);
  const std::string refusal = "Ikke tillatt \xE5 endre ";
  struct Case {
    std::string line, reply;
    // kept is read back from the ini after the command. It is empty for keys the ini never held,
    // so a refused write must leave them empty.
    std::string section, key, kept;  // the key that must hold its value afterwards
  } cases[] = {
      {"SKRIV;Maskin1;Katalog;/etc/", refusal + "Maskin1;Katalog (TillatStier=False)", "Maskin1",
       "Katalog", dir.path() + "/nc1/"},
      {"MASKIN-SKRIV;DREIEBENK;kAtAlOg;/etc/", refusal + "Maskin1;kAtAlOg (TillatStier=False)",
       "Maskin1", "Katalog", dir.path() + "/nc1/"},
      {"MASKIN-SKRIV;1;BackupKatalog;/", refusal + "Maskin1;BackupKatalog (TillatStier=False)",
       "Maskin1", "BackupKatalog", ""},
      {"SKRIV;COM1;Enhet;/dev/sda", refusal + "COM1;Enhet (TillatStier=False)", "COM1", "Enhet",
       "/dev/ttyS0"},
      {"SKRIV;Program;temp ;/", refusal + "Program;temp  (TillatStier=False)", "Program", "Temp",
       ""},
      {"SKRIV;Program;Fjernhjelp;/bin/sh", refusal + "Program;Fjernhjelp (TillatStier=False)",
       "Program", "Fjernhjelp", ""},
      {"SKRIV;Program;Webside;file:///etc", refusal + "Program;Webside (TillatStier=False)",
       "Program", "Webside", ""},
      {"MASKIN-SKRIV;1;FtpServer;10.9.9.9", refusal + "Maskin1;FtpServer (TillatStier=False)",
       "Maskin1", "FtpServer", ""},
      {"SKRIV;TcpServer;TillatStier;True", refusal + "TcpServer;TillatStier (TillatStier=False)",
       "TcpServer", "TillatStier", ""},
      {"SKRIV;Maskin1;Notat;hei", "OK", "Maskin1", "Notat", "hei"},
      {"MASKIN-SKRIV;1;VenteTid;5", "OK", "Maskin1", "VenteTid", "5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands.Execute(c.line, "10.0.0.7"), c.reply) << c.line;
    EXPECT_EQ(ReadIniString(c.section, c.key, ""), c.kept) << c.line;
  }
  // Nine of the eleven cases are refused, and each refusal writes one log line. The two accepted
  // writes log nothing.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "10.0.0.7: " + refusal + "Maskin1;Katalog (TillatStier=False)");

  // With TillatStier=True the same keys are written.
  options.allowPathWrites = true;
  TcpCommands allowing(ui, server->Network(), options);
  EXPECT_EQ(allowing.Execute("MASKIN-SKRIV;1;Katalog;" + dir.path() + "/nc9/"), "OK");
  EXPECT_EQ(allowing.Execute("SKRIV;COM1;Enhet;/dev/ttyUSB3"), "OK");
  EXPECT_EQ(ReadIniString("Maskin1", "Katalog", ""), dir.path() + "/nc9/");
  EXPECT_EQ(ReadIniString("COM1", "Enhet", ""), "/dev/ttyUSB3");
  // The allowed writes added no log lines.
  EXPECT_EQ(log.size(), 9u);
}

TEST_F(TcpCommandServerTest, TillatStierIsReadFromTheSettings) {
  // Here the permission comes from TillatStier in [TcpServer], read by the running server.
  Make("TillatStier=True\r\n");
  EXPECT_EQ(Ask("SKRIV;Maskin2;Katalog;" + dir.path() + "/nc2/"), "OK");
  EXPECT_EQ(ReadIniString("Maskin2", "Katalog", ""), dir.path() + "/nc2/");
}

TEST(TcpCommandFields, LastFieldTakesTheRest) {
  using V = std::vector<std::string>;
  // The line is split into exactly n fields. Missing fields are empty, and the last field keeps
  // any further ";".
  EXPECT_EQ(TcpCommands::Fields("a;b;c;d", 3), (V{"a", "b", "c;d"}));
  EXPECT_EQ(TcpCommands::Fields("a", 3), (V{"a", "", ""}));
  EXPECT_EQ(TcpCommands::Fields("", 1), (V{""}));
  EXPECT_EQ(TcpCommands::Fields("a;", 2), (V{"a", ""}));
}

}  // namespace
}  // namespace tavo
