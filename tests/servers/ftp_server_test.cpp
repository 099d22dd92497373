// The FTP server over loopback with a client of the tests' own: logins,
// confinement, transfers in both modes, dropped uploads, listings, backups
// and post-processing.

#include "servers/ftp/ftp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "servers/test_client.h"
#include "support/ini_fixture.h"

namespace tavo::test {
namespace {

namespace fs = std::filesystem;

// Each test starts a server over an ini built from defaults plus its own sections, and collects
// the grid reports and event lines the callbacks deliver, under the mutex since they may come from
// other threads.
class FtpServerTest : public IniFixture {
 protected:
  // Machine 1 (MASKIN1), 2 (DREIEBENK) and 3, each with its own root.
  // extraIni: sections whose keys join those the fixture writes.
  void Start(const std::string& extraIni = "") {
    // std::map writes the sections in name order, and a section named both here and in extraIni
    // gets both sets of keys under one header.
    std::map<std::string, std::string> sections;
    sections["Program"] = "Maskiner=3\nLogging=True\nTemp=" + dir_.path() + "/temp/\n";
    for (int m = 1; m <= 3; ++m)
      sections["Maskin" + std::to_string(m)] = "Katalog=" + Root(m) + "/\n";
    std::string current;
    size_t pos = 0;
    // When no newline remains, end is npos, substr takes the rest and pos jumps to the end, which
    // stops the loop.
    while (pos < extraIni.size()) {
      size_t end = extraIni.find('\n', pos);
      std::string line = extraIni.substr(pos, end - pos);
      pos = end == std::string::npos ? extraIni.size() : end + 1;
      if (line.starts_with('['))
        current = line.substr(1, line.size() - 2);
      else
        sections[current] += line + "\n";
    }
    std::string ini;
    for (const auto& [name, keys] : sections)
      ini += "[" + name + "]\n" + keys;
    UseIni(ini);
    for (int m = 1; m <= 3; ++m)
      fs::create_directories(Root(m));
    fs::create_directories(dir_.path() + "/temp");
    // The settings are read after UseIni, so they come from the ini just written; port 0 and
    // loopback keep each test's server apart.
    FtpServerSettings s = FtpServerSettings::Read();
    s.port = 0;
    s.host = "127.0.0.1";
    // Subclasses change the settings here, after the ini is read and before the server is built.
    Adjust(s);
    // Index 0 is empty so the names line up with machines 1 to 3; reports are kept as
    // row:column:text and events as lines that start with + or !.
    server_ = std::make_unique<FtpServer>(
        s, std::vector<std::string>{"", "MASKIN1", "DREIEBENK", "MASKIN3"},
        [this](int row, int column, const std::string& text) {
          std::lock_guard lock(mutex_);
          reports_.push_back(std::to_string(row) + ":" + std::to_string(column) + ":" + text);
        },
        [this](const std::string& text, bool refusal) {
          std::lock_guard lock(mutex_);
          events_.push_back((refusal ? "! " : "+ ") + text);
        });
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  virtual void Adjust(FtpServerSettings&) {}
  void TearDown() override {
    if (server_) server_->Stop();
  }
  std::string Root(int m) const { return dir_.path() + "/nc/M" + std::to_string(m); }
  std::string Reports() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& r : reports_)
      all += r + "\n";
    return all;
  }
  // The event lines since the last call ("+ " a login, "! " a refusal).
  std::vector<std::string> TakeEvents() {
    std::lock_guard lock(mutex_);
    // std::exchange hands back the events and leaves the list empty, so each call sees only what
    // came since the previous one.
    return std::exchange(events_, {});
  }
  std::unique_ptr<FtpClient> Client(const std::string& user = "MASKIN1") {
    auto c = std::make_unique<FtpClient>(server_->Port());
    EXPECT_EQ(c->Greeting().code, 220);
    EXPECT_TRUE(c->Login(user));
    return c;
  }
  // 40 rounds of all 256 byte values make 10240 bytes, then NC text with CRLF, a bare LF and an LF
  // CR pair, so any rewriting of line ends would show.
  static std::string AllBytes() {
    std::string s;
    for (int r = 0; r < 40; ++r)
      for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s + "N10 G0 X1\r\nN20 M30\n\r%";
  }

  std::unique_ptr<FtpServer> server_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
  std::vector<std::string> events_;
};

TEST_F(FtpServerTest, GreetingAndLoginRules) {
  Start();
  struct Case {
    std::string user, pass;
    int code;
  } cases[] = {
      {"MASKIN1", "QXVMZ", 230},   {"maskin3", "qxvmz", 230},
      {"DREIEBENK", "QXVMZ", 230}, {"dreiebenk:target", "QXVMZ", 230},
      {"MASKIN7", "QXVMZ", 530},   // no such row
      {"X", "QXVMZ", 530},         // no machine of that name
      {"MASKIN1", "secret", 530},  // wrong password
      {"MASKIN1", "", 530},
  };
  // Each case uses a fresh connection; USER is always answered 331, so an unknown name is refused
  // only at PASS.
  for (const Case& c : cases) {
    FtpClient client(server_->Port());
    EXPECT_EQ(client.Greeting().text, "220 RTavo FTP Server ready.\r\n");
    EXPECT_EQ(client.Cmd("USER " + c.user).code, 331);
    EXPECT_EQ(client.Cmd("PASS " + c.pass).code, c.code) << c.user << "/" << c.pass;
  }
  FtpClient anon(server_->Port());
  // Before login PWD is refused, while SYST and an unknown command still get their answers.
  EXPECT_EQ(anon.Cmd("PWD").code, 530);
  EXPECT_EQ(anon.Cmd("SYST").text, "215 WIN32\r\n");
  EXPECT_EQ(anon.Cmd("BOGUS").text, "500 Syntax error, command unrecognized.\r\n");
  std::string reports = Reports();
  // Row 1, column 2 gets MASKIN1's login texts, with the password shown as asterisks.
  EXPECT_NE(reports.find("1:2:Maskin p\xE5logget"), std::string::npos);
  EXPECT_NE(reports.find("1:2:Login feilet: MASKIN1/*****"), std::string::npos);
  EXPECT_NE(reports.find("1:2:Login feilet: MASKIN1, passord mangler"), std::string::npos);
  server_->Stop();
  // Neither the grid nor the log ever shows a password.
  std::string log = dir_.Read("temp/FTP.Txt");
  EXPECT_NE(log.find("Login feilet"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(reports.find("secret"), std::string::npos);
}

TEST_F(FtpServerTest, PasswordOffLetsAnyPasswordIn) {
  Start("[FTPServer]\nPassord=False\n");
  FtpClient c(server_->Port());
  // MASKIN2 is accepted by its number although the list names machine 2 DREIEBENK; NOBODY still
  // fails, so only the password check is off.
  EXPECT_TRUE(c.Login("MASKIN2", "anything"));
  FtpClient unknown(server_->Port());
  EXPECT_FALSE(unknown.Login("NOBODY", "anything"));
}

class FtpLoginGuardTest : public FtpServerTest {
  // Each failed PASS is answered only after 60 ms; the guesser loop below checks for at least 55
  // ms to leave room for the clock.
  void Adjust(FtpServerSettings& s) override { s.loginDelayMs = 60; }
};

// Who gets in, from where, with which password; what each is answered and
// what the event log says. Run in order: the refusal at the end follows
// from the ten failures before it.
TEST_F(FtpLoginGuardTest, LoginsByMachineAddressAndFailuresInARow) {
  // Machine 2 gets a password of its own, and only the two listed addresses may connect; each
  // client connects from the address given as its second argument.
  Start(
      "[Maskin2]\nFTPPassord=Dreie-Pass 2\n"
      "[FTPServer]\nKlienter=127.0.0.1; 127.0.0.2\n");
  const std::string refused =
      "! Avvist: 127.0.0.2 er sperret etter for mange feilede p\xE5logginger";
  struct Case {
    const char* note;
    std::string from, user, pass;
    int code;           // the reply to PASS (or the greeting, with no user)
    std::string event;  // the event line it leaves
  } cases[] = {
      {"common password", "127.0.0.1", "MASKIN1", "qxvmz", 230,
       "+ Maskin p\xE5logget: MASKIN1 fra 127.0.0.1"},
      {"wrong password", "127.0.0.1", "MASKIN1", "Dreie-Pass 2", 530,
       "! Login feilet: MASKIN1 fra 127.0.0.1 (feil passord)"},
      {"own password", "127.0.0.1", "DREIEBENK", "Dreie-Pass 2", 230,
       "+ Maskin p\xE5logget: DREIEBENK fra 127.0.0.1"},
      {"own password by number", "127.0.0.1", "maskin2", "Dreie-Pass 2", 230,
       "+ Maskin p\xE5logget: MASKIN2 fra 127.0.0.1"},
      {"common password where the machine has its own", "127.0.0.1", "DREIEBENK", "QXVMZ", 530,
       "! Login feilet: DREIEBENK fra 127.0.0.1 (feil passord)"},
      {"own password in other letter case", "127.0.0.1", "DREIEBENK", "DREIE-PASS 2", 530,
       "! Login feilet: DREIEBENK fra 127.0.0.1 (feil passord)"},
      {"no password", "127.0.0.1", "MASKIN3", "", 530,
       "! Login feilet: MASKIN3 fra 127.0.0.1 (passord mangler)"},
      {"no such machine", "127.0.0.1", "NOBODY", "QXVMZ", 530,
       "! Login feilet: NOBODY fra 127.0.0.1 (ukjent bruker)"},
      {"address not allowed", "127.0.0.9", "", "", 421,
       "! Avvist: 127.0.0.9 er ikke blant Klienter"},
  };
  // Each case must leave exactly one event line; a case without a user only reads the greeting,
  // which is where an address not among Klienter is turned away.
  for (const Case& c : cases) {
    FtpClient client(server_->Port(), c.from);
    if (c.user.empty()) {
      EXPECT_EQ(client.Greeting().code, c.code) << c.note;
    } else {
      ASSERT_EQ(client.Greeting().code, 220) << c.note;
      EXPECT_EQ(client.Cmd("USER " + c.user).code, 331) << c.note;
      EXPECT_EQ(client.Cmd("PASS " + c.pass).code, c.code) << c.note;
    }
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{c.event}) << c.note;
  }

  // A connection that is already open when its address gets refused.
  FtpClient early(server_->Port(), "127.0.0.2");
  // USER is sent before the address is refused, so that the PASS later shows a refusal on a
  // connection that was already open.
  ASSERT_EQ(early.Cmd("USER MASKIN1").code, 331);
  // Ten failures in a row from one address, on one connection, each answered
  // only after the delay; the tenth refuses the address.
  FtpClient guesser(server_->Port(), "127.0.0.2");
  ASSERT_EQ(guesser.Cmd("USER MASKIN1").code, 331);
  // Ten wrong passwords on one connection: each reply takes at least the delay, and only the tenth
  // adds the lock event.
  for (int i = 1; i <= 10; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(guesser.Cmd("PASS guess" + std::to_string(i)).code, 530) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55)) << i;
    std::vector<std::string> want{"! Login feilet: MASKIN1 fra 127.0.0.2 (feil passord)"};
    if (i == 10) want.push_back("! Sperret: 127.0.0.2 i 10 min etter 10 feilede p\xE5logginger");
    EXPECT_EQ(TakeEvents(), want) << i;
  }
  // The right password from that address, on the open connection or a new
  // one, is refused without being looked at.
  EXPECT_EQ(early.Cmd("PASS QXVMZ").code, 421);
  // The refusal event carries the user that was given, and no wrong-password line appears.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{refused + " (MASKIN1)"});
  FtpClient later(server_->Port(), "127.0.0.2");
  // A new connection from the refused address is turned away at the greeting, before any USER.
  EXPECT_EQ(later.Greeting().code, 421);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{refused});
  // The machine itself is not locked out: from another address it logs in.
  FtpClient other(server_->Port(), "127.0.0.1");
  EXPECT_TRUE(other.Login("MASKIN1", "QXVMZ"));

  server_->Stop();
  // The row keeps its texts, the log has the events, and no password is
  // anywhere.
  const std::string reports = Reports();
  // DREIEBENK's failure is reported on row 2, the row of its machine number.
  EXPECT_NE(reports.find("2:2:Login feilet: DREIEBENK/*****"), std::string::npos);
  EXPECT_NE(reports.find("1:2:Login avvist: MASKIN1, adressen er sperret"), std::string::npos);
  const std::string log = dir_.Read("temp/FTP.Txt");
  EXPECT_NE(log.find("Maskin2: Maskin p\xE5logget: DREIEBENK fra 127.0.0.1"), std::string::npos);
  // Maskin0 in the log marks an event tied to no machine, such as an address refused before any
  // login.
  EXPECT_NE(log.find("Maskin0: Avvist: 127.0.0.9 er ikke blant Klienter"), std::string::npos);
  EXPECT_NE(log.find("Sperret: 127.0.0.2"), std::string::npos);
  // Every password used above, in both letter cases, must be absent from both the log and the
  // reports.
  for (const char* secret : {"Dreie-Pass", "DREIE-PASS", "guess", "QXVMZ", "qxvmz"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(reports.find(secret), std::string::npos) << secret;
  }
}

// Three failures lock the address for 400 ms, with no delay on each failure, so the test can watch
// the lock run out.
class FtpShortLockTest : public FtpServerTest {
  void Adjust(FtpServerSettings& s) override {
    s.loginDelayMs = 0;
    s.maxFailedLogins = 3;
    s.lockMs = 400;
  }
};

TEST_F(FtpShortLockTest, TheRefusalEndsAndAnotherAddressIsNeverHeldUp) {
  Start();
  FtpClient guesser(server_->Port(), "127.0.0.5");
  ASSERT_EQ(guesser.Cmd("USER MASKIN1").code, 331);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(guesser.Cmd("PASS wrong").code, 530);
  // A temporary client from .5 is refused at the greeting, while one from .6 still logs in.
  EXPECT_EQ(FtpClient(server_->Port(), "127.0.0.5").Greeting().code, 421);
  EXPECT_TRUE(FtpClient(server_->Port(), "127.0.0.6").Login("MASKIN1"));
  // 500 ms is past the 400 ms lock, so the address is let in again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FtpClient back(server_->Port(), "127.0.0.5");
  EXPECT_EQ(back.Greeting().code, 220);
  EXPECT_TRUE(back.Login("MASKIN1"));
}

TEST_F(FtpServerTest, NoNameLeavesTheMachineRoot) {
  Start();
  // Each file lies outside machine 1's root: above it, in a sibling that shares the M1 prefix, in
  // another machine's root, or behind symlinks made inside the root.
  dir_.Write("secret.txt", "SECRET");
  dir_.Write("nc/M10/P.NC", "SIBLING");  // shares the prefix "M1"
  dir_.Write("nc/M2/O2.NC", "OTHER MACHINE");
  fs::create_directories(dir_.path() + "/outside");
  dir_.Write("outside/O9.NC", "BEHIND LINK");
  fs::create_directory_symlink(dir_.path() + "/outside", Root(1) + "/link");
  fs::create_symlink(dir_.path() + "/secret.txt", Root(1) + "/secret.nc");
  auto c = Client();
  struct Case {
    std::string name;
    int code;  // reply to RETR
  } cases[] = {
      {"../secret.txt", 550},
      {"../../secret.txt", 550},
      {"..\\..\\secret.txt", 550},
      {"../M10/P.NC", 550},
      {"../../nc/M10/P.NC", 550},
      {"../M2/O2.NC", 550},
      {"/../../secret.txt", 550},
      {dir_.path() + "/secret.txt", 550},
      {"link/O9.NC", 550},
      {"secret.nc", 550},
      {"C:\\secret.txt", 553},
      {"C:secret.txt", 553},
      {"a\x01"
       "b.NC",
       553},
      {"a\tb.NC", 553},
      {"...", 553},
      {"*.NC", 553},
  };
  // Names that lead outside the root get 550, and names with a drive, a control character, only
  // dots or a wildcard get 553; in every case no bytes come back.
  for (const Case& k : cases) {
    std::string bytes;
    EXPECT_EQ(c->Retrieve(k.name, bytes), k.code) << k.name;
    EXPECT_EQ(bytes, "") << k.name;
  }
  for (std::string d : {"link", "../M10", "../../outside"})
    EXPECT_EQ(c->Cmd("CWD " + d).code, 550) << d;
  // After the refused CWDs the current directory is still the root.
  EXPECT_EQ(c->Cmd("PWD").text, "257 \"/\" is current directory.\r\n");
  // A store aimed outside lands inside the root (or is refused).
  EXPECT_EQ(c->Store("../../escape.NC", "X"), 226);
  EXPECT_TRUE(fs::exists(Root(1) + "/escape.NC"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/escape.NC"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/nc/escape.NC"));
  // Writing through the directory link is refused, and the file behind it keeps its bytes.
  EXPECT_EQ(c->Store("link/O9.NC", "OVERWRITE"), 550);
  EXPECT_EQ(dir_.Read("outside/O9.NC"), "BEHIND LINK");
  EXPECT_EQ(c->Cmd("DELE secret.nc").code, 550);
  EXPECT_EQ(dir_.Read("secret.txt"), "SECRET");
  // The root itself cannot go, in any spelling.
  for (std::string d : {"/", ".", "..", "/..", "sub/.."})
    EXPECT_EQ(c->Cmd("RMD " + d).code, 550) << d;
  EXPECT_TRUE(fs::exists(Root(1)));
}

// Passive and active mode, each with ASCII and binary type; both the file on disk and the bytes
// read back must equal the input, so neither type rewrites line ends.
TEST_F(FtpServerTest, TransfersAreByteIdenticalInEveryModeAndType) {
  Start();
  const std::string program = AllBytes();
  for (bool active : {false, true})
    for (const char* type : {"A", "I"}) {
      auto c = Client();
      c->activeMode = active;
      ASSERT_EQ(c->Cmd(std::string("TYPE ") + type).code, 200);
      // Passive ASCII gives PPA.NC and active binary gives PAI.NC, so each round writes its own
      // file.
      std::string name = std::string("P") + (active ? "A" : "P") + type + ".NC";
      ASSERT_EQ(c->Store(name, program), 226) << name;
      EXPECT_EQ(dir_.Read("nc/M1/" + name), program) << name;
      std::string back;
      ASSERT_EQ(c->Retrieve(name, back), 226) << name;
      EXPECT_EQ(back, program) << name;
      EXPECT_EQ(c->Cmd("SIZE " + name).text, "213 " + std::to_string(program.size()) + "\r\n");
    }
  // The stored-file report carries a count, which reads 4 after the four stores.
  EXPECT_NE(Reports().find("1:2:Fil lagret - 4"), std::string::npos);
}

TEST_F(FtpServerTest, ActiveModeOnlyToTheClientItself) {
  Start();
  auto c = Client();
  // PORT gives the port as two bytes, high then low, so 19,137 is 5001 and 3,255 is 1023; other
  // hosts and ports 21, 80 and 1023 are all refused with a 5xx code.
  for (std::string port : {"PORT 10,0,0,9,19,137", "PORT 127,0,0,1,0,21", "PORT 127,0,0,1,3,255",
                           "EPRT |1|192.168.1.1|5000|", "EPRT |1|127.0.0.1|80|", "PORT 1,2,3"})
    EXPECT_EQ(c->Cmd(port).code / 100, 5) << port;
  // The client's own address with port 5000 is the one target accepted.
  EXPECT_EQ(c->Cmd("EPRT |1|127.0.0.1|5000|").code, 200);
}

TEST_F(FtpServerTest, RestartedTransfers) {
  Start();
  dir_.Write("nc/M1/O1.NC", "0123456789");
  auto c = Client();
  std::string tail;
  // REST 4 skips the first four bytes of the next RETR, which leaves 456789.
  EXPECT_EQ(c->Cmd("REST 4").code, 350);
  EXPECT_EQ(c->Retrieve("O1.NC", tail), 226);
  EXPECT_EQ(tail, "456789");
  // A resumed upload keeps what came before its offset.
  EXPECT_EQ(c->Cmd("REST 6").code, 350);
  // REST 6 followed by a STOR of abc keeps 012345 and writes from offset 6, which drops 6789.
  EXPECT_EQ(c->Store("O1.NC", "abc"), 226);
  EXPECT_EQ(dir_.Read("nc/M1/O1.NC"), "012345abc");
  // APPE adds to the end without any REST.
  EXPECT_EQ(c->Store("O1.NC", "++", "APPE"), 226);
  EXPECT_EQ(dir_.Read("nc/M1/O1.NC"), "012345abc++");
  // An offset that is not a number is answered 501.
  EXPECT_EQ(c->Cmd("REST x").code, 501);
}

TEST_F(FtpServerTest, SizeAndDateOfMissingFilesAre550) {
  Start();
  dir_.Write("nc/M1/O1.NC", "12345");
  auto c = Client();
  EXPECT_EQ(c->Cmd("SIZE O1.NC").text, "213 5\r\n");
  EXPECT_EQ(c->Cmd("SIZE O2.NC").code, 550);
  EXPECT_EQ(c->Cmd("MDTM O2.NC").code, 550);
  // MDTM answers with 14 digits, the YYYYMMDDHHMMSS form of FTP timestamps.
  EXPECT_TRUE(std::regex_match(c->Cmd("MDTM O1.NC").text, std::regex("213 \\d{14}\r\n")));
  EXPECT_EQ(c->Cmd("FEAT").code, 211);
}

TEST_F(FtpServerTest, ADroppedUploadKeepsTheProgramAndItsBackups) {
  // Two backup generations in their own directory; the program and both generations are written by
  // hand so a dropped upload can be checked against them.
  Start("[Maskin1]\nBackupfiles=2\nBackupKatalog=" + dir_.path() + "/bak/\n");
  fs::create_directories(dir_.path() + "/bak");
  dir_.Write("nc/M1/O1.NC", "OLD PROGRAM");
  dir_.Write("bak/O1.001", "GENERATION 1");
  dir_.Write("bak/O1.002", "GENERATION 2");
  // Both orders of losing the connections are tried: control before data, and data before control.
  for (bool controlFirst : {true, false}) {
    auto c = Client();
    ASSERT_TRUE(c->Passive());
    ASSERT_EQ(c->Cmd("STOR O1.NC").code, 150);
    int d = c->Data();
    std::string part(100000, 'N');
    ASSERT_GT(::send(d, part.data(), part.size(), MSG_NOSIGNAL), 0);
    // The client dies: both connections go.
    if (controlFirst) c->CloseControl();
    ::close(d);
    if (!controlFirst) c->CloseControl();
    // Waits up to about two seconds, 100 rounds of 20 ms, for the server to drop the connection
    // before the files are checked.
    for (int i = 0; i < 100 && server_->Connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dir_.Read("nc/M1/O1.NC"), "OLD PROGRAM");
    EXPECT_EQ(dir_.Read("bak/O1.001"), "GENERATION 1");
    EXPECT_EQ(dir_.Read("bak/O1.002"), "GENERATION 2");
    // Only O1.NC may remain in the root, so no partial upload is left behind.
    for (const auto& e : fs::directory_iterator(Root(1)))
      EXPECT_EQ(e.path().filename(), "O1.NC") << "left behind: " << e.path();
  }
  EXPECT_NE(Reports().find("1:2:Lagring feilet"), std::string::npos);
  // A complete upload moves the generations on.
  auto c = Client();
  ASSERT_EQ(c->Store("O1.NC", "NEW PROGRAM"), 226);
  EXPECT_EQ(dir_.Read("nc/M1/O1.NC"), "NEW PROGRAM");
  // With Backupfiles=2 the replaced program becomes .001, the old .001 moves to .002, and
  // GENERATION 2 is gone.
  EXPECT_EQ(dir_.Read("bak/O1.001"), "OLD PROGRAM");
  EXPECT_EQ(dir_.Read("bak/O1.002"), "GENERATION 1");
  // A delete keeps the program as the newest backup.
  EXPECT_EQ(c->Cmd("DELE O1.NC").code, 250);
  EXPECT_FALSE(fs::exists(Root(1) + "/O1.NC"));
  // DELE shifts the generations the same way: NEW PROGRAM to .001 and OLD PROGRAM to .002.
  EXPECT_EQ(dir_.Read("bak/O1.001"), "NEW PROGRAM");
  EXPECT_EQ(dir_.Read("bak/O1.002"), "OLD PROGRAM");
  // A rename over a program keeps the one it replaces as the newest backup.
  ASSERT_EQ(c->Store("O1.NC", "SECOND PROGRAM"), 226);
  ASSERT_EQ(c->Store("O9.NC", "RENAMED PROGRAM"), 226);
  EXPECT_EQ(c->Cmd("RNFR O9.NC").code, 350);
  EXPECT_EQ(c->Cmd("RNTO O1.NC").code, 250);
  EXPECT_EQ(dir_.Read("nc/M1/O1.NC"), "RENAMED PROGRAM");
  EXPECT_FALSE(fs::exists(Root(1) + "/O9.NC"));
  EXPECT_EQ(dir_.Read("bak/O1.001"), "SECOND PROGRAM");
  EXPECT_EQ(dir_.Read("bak/O1.002"), "NEW PROGRAM");
  for (const auto& e : fs::directory_iterator(Root(1)))
    EXPECT_EQ(e.path().filename(), "O1.NC") << "left behind: " << e.path();
}

TEST_F(FtpServerTest, PostProcessingTakesOnlyCompleteUploads) {
  // With FtpFilNavn=KOMMENTARER an upload is renamed from its content; the cut upload below must
  // never reach the queue.
  Start("[Maskin1]\nFtpFilNavn=KOMMENTARER\n");
  auto c = Client();
  ASSERT_TRUE(c->Passive());
  ASSERT_EQ(c->Cmd("STOR UPLOAD.NC").code, 150);
  int d = c->Data();
  ::send(d, "%\r\n(O77", 7, MSG_NOSIGNAL);
  c->CloseControl();
  ::close(d);
  for (int i = 0; i < 100 && server_->Connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The seven bytes of the cut upload were not queued.
  EXPECT_EQ(server_->Queue().Size(), 0u);

  auto c2 = Client();
  ASSERT_EQ(c2->Store("UPLOAD.NC", "%\r\n(O1234 SHAFT)\r\nN10 M30\r\n%"), 226);
  EXPECT_EQ(server_->Queue().Size(), 1u);
  // A complete upload waits in the queue, not in the root, until RunOnce handles it.
  EXPECT_FALSE(fs::exists(Root(1) + "/UPLOAD.NC"));
  server_->Queue().RunOnce();
  EXPECT_EQ(server_->Queue().Size(), 0u);
  // The stored name O1234 comes from the comment after the opening parenthesis, as NameFromContent
  // below shows for the same text.
  EXPECT_EQ(dir_.Read("nc/M1/O1234.NC"), "%\r\n(O1234 SHAFT)\r\nN10 M30\r\n%");
  // The upload's working copy under temp/Maskin1 is gone once it has been handled.
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/temp/Maskin1"));
  // Row 1, column 1 shows the new file name.
  EXPECT_NE(Reports().find("1:1:O1234.NC"), std::string::npos);
}

TEST_F(FtpServerTest, ForwardedUploadsGoToTheMachinesOwnServer) {
  // The machine's own FTP server, played by a second server of ours.
  FtpServerSettings own;
  own.port = 0;
  own.host = "127.0.0.1";
  // The peer is made before Start writes the ini, so its port can go into Maskin1's FtpServer key.
  FtpServer peer(own, {"", "MASKIN1", "DREIEBENK", "MASKIN3"}, {});
  std::string error;
  ASSERT_TRUE(peer.Start(error)) << error;
  Start("[Maskin1]\nFtpServer=127.0.0.1:" + std::to_string(peer.Port()) +
        "\n[Maskin2]\nFtpServer=\n");
  // The login is for MASKIN1, and the name after the colon names machine 3, in whose directory the
  // forwarded file is expected to land.
  auto c = Client("MASKIN1:MASKIN3");
  ASSERT_EQ(c->Store("F.NC", "FORWARDED"), 226);
  EXPECT_FALSE(fs::exists(Root(1) + "/F.NC"));
  EXPECT_EQ(server_->Queue().Size(), 1u);
  server_->Queue().RunOnce();
  EXPECT_EQ(server_->Queue().Size(), 0u);
  EXPECT_EQ(dir_.Read("nc/M3/F.NC"), "FORWARDED");
  EXPECT_FALSE(fs::exists(Root(1) + "/F.NC"));
  EXPECT_NE(Reports().find("1:3:Fil videresendt"), std::string::npos) << Reports();
  // Without a server to forward to, the upload is refused at once.
  auto c2 = Client("DREIEBENK:X");
  // Maskin2's FtpServer key is empty, so its upload is refused at once with 550.
  EXPECT_EQ(c2->Store("G.NC", "G"), 550);
  EXPECT_NE(Reports().find("2:2:Videresending, FtpServer mangler"), std::string::npos);
  // A forward that fails stays queued for the next round.
  peer.Stop();
  ASSERT_EQ(c->Store("H.NC", "H"), 226);
  server_->Queue().RunOnce();
  EXPECT_EQ(server_->Queue().Size(), 1u);
  EXPECT_NE(Reports().find("0:3:Etterbehandling: FTP-overf\xF8ring"), std::string::npos);
}

TEST_F(FtpServerTest, MazakTransfersPlainWithTimedDirectoryBackupsOrIntoTheNamedDirectory) {
  // FtpFilNavn=MAZAK with two backup directories in the machine root.
  Start("[Maskin1]\nFtpFilNavn=MAZAK\nBackupdirs=2\n");
  dir_.Write("nc/M1/OLD.NC", "previous batch");
  auto c = Client();
  // A plain transfer: the previous batch moves into Backup1 first, once for
  // the uploads of one batch.
  ASSERT_EQ(c->Store("P1.NC", "P1"), 226);
  server_->Queue().RunOnce();
  ASSERT_EQ(c->Store("P2.NC", "P2"), 226);
  server_->Queue().RunOnce();
  EXPECT_EQ(server_->Queue().Size(), 0u);
  // Only the first upload of the batch moved OLD.NC into Backup1; the second did not start another
  // round, so Backup2 does not exist.
  EXPECT_EQ(dir_.Read("nc/M1/Backup1/OLD.NC"), "previous batch");
  EXPECT_FALSE(fs::exists(Root(1) + "/OLD.NC"));
  EXPECT_FALSE(fs::exists(Root(1) + "/Backup2"));
  EXPECT_EQ(dir_.Read("nc/M1/P1.NC"), "P1");
  EXPECT_EQ(dir_.Read("nc/M1/P2.NC"), "P2");
  EXPECT_NE(Reports().find("1:3:Standard FTP-overf\xF8ring"), std::string::npos) << Reports();

  // In the exchange directory the file names its directory after an
  // 80-character header.
  ASSERT_EQ(c->Cmd("MKD A-UT").code, 257);
  ASSERT_EQ(c->Cmd("CWD A-UT").code, 250);
  // The header is exactly 80 H characters; the file is expected in JOB7, the name in the PROGRAM:(
  // text after the header.
  const std::string smart = std::string(80, 'H') + "PROGRAM:(JOB7 SHAFT)\r\nN10\r\n";
  ASSERT_EQ(c->Store("S.NC", smart), 226);
  server_->Queue().RunOnce();
  EXPECT_EQ(dir_.Read("nc/M1/JOB7/S.NC"), smart);
  EXPECT_NE(Reports().find("1:3:Mazak Smart FTP-overf\xF8ring"), std::string::npos) << Reports();
}

// start and stop mark the text around the name: text without the start marker and a path such as
// ../../etc both give an empty name, a slash ends the name, and a missing stop marker keeps the
// name to the end.
TEST(FtpPostQueueNames, FromContent) {
  struct Case {
    std::string head, start, stop, name;
  } cases[] = {
      {"%\n(O1234 SHAFT)\n", "(", ")", "O1234"},
      {"(S)(P-77_A)(X)", "(S)(", ")", "P-77_A"},
      {"no code here", "(", ")", ""},
      {"(../../etc)", "(", ")", ""},
      {"(O1/2)", "(", ")", "O1"},
      {"(O9", "(", ")", "O9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FtpPostQueue::NameFromContent(c.head, c.start, c.stop), c.name) << c.head;
}

TEST_F(FtpServerTest, ListingsInDosAndUnixForm) {
  // The listing shows O1.NC as O1.MPF and includes NOTE.TXT and PART.007, while the .BIN file and
  // the file whose name starts with a dot are left out.
  Start("[Maskin1]\nExt=.NC\nNCExt=.MPF\nFTPExt=.NC;.TXT\n");
  dir_.Write("nc/M1/O1.NC", "12345");
  dir_.Write("nc/M1/NOTE.TXT", "x");
  dir_.Write("nc/M1/IGNORED.BIN", "x");
  dir_.Write("nc/M1/PART.007", "x");
  dir_.Write("nc/M1/.hidden.NC", "x");
  fs::create_directories(Root(1) + "/SUB");
  auto c = Client();
  std::string list;
  ASSERT_EQ(c->List("LIST", list), 226);
  // The DOS form: a date in three two-digit parts, a 12-hour time with AM or PM, then the size and
  // the name.
  EXPECT_TRUE(
      std::regex_search(list, std::regex(R"(\d\d-\d\d-\d\d  \d\d:\d\d[AP]M +5 O1\.MPF\r\n)")))
      << list;
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(<DIR> +SUB\r\n)"))) << list;
  EXPECT_NE(list.find("NOTE.TXT"), std::string::npos);
  EXPECT_NE(list.find("PART.007"), std::string::npos);
  EXPECT_EQ(list.find("IGNORED"), std::string::npos);
  EXPECT_EQ(list.find("hidden"), std::string::npos);
  ASSERT_EQ(c->List("NLST", list), 226);
  // NLST gives bare names in alphabetical order, directories included.
  EXPECT_EQ(list, "NOTE.TXT\r\nO1.MPF\r\nPART.007\r\nSUB\r\n");
  // The client's extension maps to the stored one both ways.
  EXPECT_EQ(c->Store("O2.MPF", "P2"), 226);
  EXPECT_EQ(dir_.Read("nc/M1/O2.NC"), "P2");
  std::string back;
  EXPECT_EQ(c->Retrieve("O2.MPF", back), 226);
  EXPECT_EQ(back, "P2");
}

class FtpUnixListingTest : public FtpServerTest {
  void Adjust(FtpServerSettings& s) override { s.dirFormat = FtpDirFormat::kUnix; }
};

TEST_F(FtpUnixListingTest, LinesAsLsShowsThem) {
  Start();
  dir_.Write("nc/M1/O1.NC", "12345");
  fs::create_directories(Root(1) + "/SUB");
  auto c = Client();
  std::string list;
  ASSERT_EQ(c->List("LIST -la", list), 226);
  // The ls -l form, with fixed owner and group, a three-letter month and the day padded with a
  // space.
  EXPECT_TRUE(std::regex_search(
      list,
      std::regex(R"(-rw-r--r-- 1 owner group +5 [A-Z][a-z]{2} [ \d]\d \d\d:\d\d O1\.NC\r\n)")))
      << list;
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(drwxr-xr-x 1 owner group +\d+ .* SUB\r\n)")))
      << list;
}

TEST_F(FtpServerTest, DirectoriesRenamesAndDeletes) {
  // SlettFil allows DELE for machine 1 and forbids it for machine 3.
  Start("[Maskin1]\nSlettFil=True\n[Maskin3]\nSlettFil=False\n");
  auto c = Client();
  // MKD JOBS/A makes both levels, since CWD JOBS and RMD A succeed afterwards.
  EXPECT_EQ(c->Cmd("MKD JOBS/A").code, 257);
  EXPECT_EQ(c->Cmd("CWD JOBS").code, 250);
  EXPECT_EQ(c->Cmd("PWD").text, "257 \"/JOBS\" is current directory.\r\n");
  EXPECT_EQ(c->Store("O5.NC", "FIVE"), 226);
  EXPECT_EQ(dir_.Read("nc/M1/JOBS/O5.NC"), "FIVE");
  EXPECT_EQ(c->Cmd("RNFR O5.NC").code, 350);
  // A target with a leading slash is taken from the machine root, so the file moves out of JOBS.
  EXPECT_EQ(c->Cmd("RNTO /O6.NC").code, 250);
  EXPECT_EQ(dir_.Read("nc/M1/O6.NC"), "FIVE");
  // An RNTO without an RNFR before it is answered 503, since the earlier pair has been used up.
  EXPECT_EQ(c->Cmd("RNTO O7.NC").code, 503);
  EXPECT_EQ(c->Cmd("RMD A").code, 250);
  EXPECT_EQ(c->Cmd("CDUP").code, 250);
  EXPECT_EQ(c->Cmd("RMD JOBS").code, 250);
  EXPECT_EQ(c->Cmd("DELE O6.NC").code, 250);
  EXPECT_FALSE(fs::exists(Root(1) + "/O6.NC"));
  dir_.Write("nc/M3/KEEP.NC", "K");
  auto c3 = Client("MASKIN3");
  // With SlettFil=False the delete is refused and the file stays.
  EXPECT_EQ(c3->Cmd("DELE KEEP.NC").code, 550);
  EXPECT_EQ(dir_.Read("nc/M3/KEEP.NC"), "K");
}

class FtpLimitTest : public FtpServerTest {
  void Adjust(FtpServerSettings& s) override {
    s.maxConnections = 2;
    s.idleSeconds = 5;
  }
};

// At most two connections: the third gets 421 at the greeting, and once one has closed a new one
// gets in.
TEST_F(FtpLimitTest, ConnectionsLinesAndIdleTimeAreBounded) {
  Start();
  auto a = Client();
  auto b = Client();
  FtpClient third(server_->Port());
  EXPECT_EQ(third.Greeting().text, "421 Too many connections. Try again later.\r\n");
  b.reset();
  // Waits until the server has counted the closed connection before the fourth client connects.
  for (int i = 0; i < 100 && server_->Connections() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  FtpClient fourth(server_->Port());
  EXPECT_EQ(fourth.Greeting().code, 220);
  // A line without end closes only its own connection.
  std::string huge(100000, 'A');
  // 100000 bytes without a line end are answered 500, and the other connection keeps working.
  EXPECT_EQ(fourth.Cmd(huge).code, 500);
  EXPECT_EQ(a->Cmd("NOOP").code, 200);
  // A silent connection is closed after the idle time.
  auto t0 = std::chrono::steady_clock::now();
  // Read waits for the 421 that the server sends on its own after 5 s idle; the 8 s bound leaves
  // room for slack.
  EXPECT_EQ(a->Read().code, 421);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
}

}  // namespace
}  // namespace tavo::test
