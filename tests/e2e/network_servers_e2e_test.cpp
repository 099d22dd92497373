// The network servers of the real program with clients nobody here wrote:
// curl, lftp and Python's ftplib store, list, fetch, rename and delete in passive
// and active mode; traversal attempts and a bounce are refused; a client
// killed in the middle of an upload leaves the program as it was; a socket
// client talks to the TCP command server.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "e2e/e2e_fixture.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"

#ifndef TAVO_E2E_TAVO_BIN
// An empty path unless the build defines one; SetUp lets the TAVO_BIN environment variable replace
// whatever this gives.
#define TAVO_E2E_TAVO_BIN ""
#endif
#ifndef TAVO_E2E_SIM_BIN
#define TAVO_E2E_SIM_BIN ""
#endif

namespace tavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The full path of a program on PATH; empty when there is none.
std::string Which(const std::string& program) {
  // The shell's command -v does the PATH search, so the lookup matches what a shell would start.
  auto r = test::RunProcess("/bin/sh", {"-c", "command -v " + program});
  // Only the first line of output counts, and only an absolute path with exit code 0 is kept:
  // command -v prints a bare word for builtins and aliases, which could not be started as a
  // program.
  std::string path = r.out.substr(0, r.out.find('\n'));
  return r.exitCode == 0 && path.starts_with('/') ? path : std::string();
}

// Each test gets a fresh temp directory, a tavo-sim FTP server standing in for machine 2's
// control, and a headless tavo serving FTP and TCP on free loopback ports; TearDown stops both
// with SIGTERM.
class NetworkServersE2e : public testing::Test {
 protected:
  void SetUp() override {
    curl_ = Which("curl");
    python_ = Which("python3");
    // Skipped, not failed, on hosts without the two clients every test needs.
    if (curl_.empty() || python_.empty()) GTEST_SKIP() << "curl or python3 missing";
    ftpPort_ = test::FreeLoopbackPort();
    tcpPort_ = test::FreeLoopbackPort();
    // Machine 2's control has an FTP server of its own, played by tavo-sim.
    std::string sim = SimProgram();
    control_ = std::make_unique<test::BackgroundProcess>(
        sim, std::vector<std::string>{"ftp", "--dir", dir_ / "control", "--user", "CNC"},
        std::map<std::string, std::string>{{"TMPDIR", dir_.path()}}, dir_ / "control.out");
    // The simulator prints its port as the first line of output, so the port is read only after
    // the marker shows up.
    ASSERT_TRUE(control_->WaitForOutput("svarer", 10s)) << control_->Output();
    std::string controlPort = control_->Output().substr(0, control_->Output().find('\n'));
    fs::create_directories(dir_ / "nc1");
    fs::create_directories(dir_ / "temp");
    std::string ini =
        "[Program]\r\nMaskiner=2\r\nLogging=True\r\nTemp=" + dir_ / "temp/" +
        "\r\n[Maskin1]\r\nNavn=FRES1\r\nProtokoll=FTP\r\nKatalog=" + dir_ / "nc1/" +
        "\r\nBackupfiles=2\r\nBackupKatalog=" + dir_ / "bak/" +
        "\r\n[Maskin2]\r\nProtokoll=FTP\r\nKatalog=" + dir_ / "nc10/" +
        "\r\nFtpServer=127.0.0.1:" + controlPort + "\r\nFtpUser=CNC" +
        "\r\n[FTPServer]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(ftpPort_) +
        "\r\n[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcpPort_) +
        "\r\n[Journal]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" + dir_ / "j.db" +
        "\r\n";
    fs::create_directories(dir_ / "bak");
    // Machine 2's root is there from the start, as a shop's would be.
    fs::create_directories(dir_ / "nc10");
    ini_ = dir_.Write("Tavo.ini", ini);
    bin_ = TAVO_E2E_TAVO_BIN;
    if (const char* e = std::getenv("TAVO_BIN")) bin_ = e;
    // Registry, run, XDG and temp directories all point into the test directory, so a run leaves
    // the user's own settings and data alone.
    tavo_ = std::make_unique<test::BackgroundProcess>(
        bin_, std::vector<std::string>{ini_, "--headless"},
        std::map<std::string, std::string>{{"TAVO_REGISTRY_DIR", dir_ / "registry"},
                                           {"TAVO_RUN_DIR", dir_ / "run"},
                                           {"XDG_DATA_HOME", dir_ / "data"},
                                           {"XDG_CONFIG_HOME", dir_ / "config"},
                                           {"TMPDIR", dir_.path()}},
        dir_ / "tavo.out");
    // Clients connect only after tavo reports its FTP server, or the first command could meet a
    // closed port.
    ASSERT_TRUE(tavo_->WaitForOutput("FTP Server", 15s)) << tavo_->Output();
    e2e::ExpectNoSettingsErrors(tavo_->Output());
  }
  // Each process must exit with 0 after SIGTERM; a test that has already stopped tavo resets tavo_
  // so it is not signalled twice.
  void TearDown() override {
    if (tavo_) {
      tavo_->Signal(SIGTERM);
      EXPECT_EQ(tavo_->Wait(20s), 0) << tavo_->Output();
    }
    if (control_) {
      control_->Signal(SIGTERM);
      EXPECT_EQ(control_->Wait(10s), 0) << control_->Output();
    }
  }
  std::string Url(const std::string& path = "", const std::string& user = "FRES1") const {
    return "ftp://" + user + ":QXVMZ@127.0.0.1:" + std::to_string(ftpPort_) + "/" + path;
  }
  test::ProcessResult Curl(std::vector<std::string> args) {
    // -s hides the progress meter but -S keeps error text in err; --max-time 20 makes a stalled
    // transfer fail instead of hanging the test.
    args.insert(args.begin(), {"-s", "-S", "--max-time", "20"});
    return test::RunProcess(curl_, args);
  }

  test::TempDir dir_;
  std::string curl_, python_;
  std::string ini_, bin_;
  int ftpPort_ = 0, tcpPort_ = 0;
  std::unique_ptr<test::BackgroundProcess> tavo_, control_;
};

std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes for the same n on every call; the low 8 bits of each draw
  // cover every byte value, CR, LF and NUL among them, so any rewriting of line ends shows up in
  // the comparisons.
  std::mt19937 gen(17);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(gen());
  return s;
}

TEST_F(NetworkServersE2e, CurlStoresListsFetchesRenamesAndDeletesInBothModes) {
  const std::string program = RandomBytes(300000);
  std::string local = dir_.Write("local.bin", program);
  for (bool active : {false, true}) {
    std::vector<std::string> mode;
    if (active) mode = {"-P", "127.0.0.1"};
    auto with = [&](std::vector<std::string> a) {
      a.insert(a.begin(), mode.begin(), mode.end());
      return Curl(a);
    };
    ASSERT_EQ(with({"-T", local, Url("O1.NC")}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir_ / "nc1/O1.NC"), program);
    auto back = with({Url("O1.NC")});
    EXPECT_EQ(back.exitCode, 0);
    EXPECT_EQ(back.out, program);
    auto list = with({Url()});
    // The listing puts the size straight before the name.
    EXPECT_NE(list.out.find("300000 O1.NC"), std::string::npos) << list.out;
    // -Q sends raw commands ahead of the transfer; Url() names the root, so only the directory is
    // fetched after the rename.
    EXPECT_EQ(with({"-Q", "RNFR O1.NC", "-Q", "RNTO O2.NC", Url()}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir_ / "nc1/O2.NC"), program);
    EXPECT_EQ(with({"-Q", "DELE O2.NC", Url()}).exitCode, 0);
    EXPECT_FALSE(Exists(dir_ / "nc1/O2.NC"));
  }
}

// An upload and a fetch are in the transfer journal with the SHA-256 of the
// program, as tavo history shows once the server has stopped.
TEST_F(NetworkServersE2e, TransfersAreInTheJournal) {
  const std::string program = RandomBytes(100000);
  std::string local = dir_.Write("local.bin", program);
  ASSERT_EQ(Curl({"-T", local, Url("O7.NC")}).exitCode, 0);
  EXPECT_EQ(Curl({Url("O7.NC")}).out, program);
  // The journal is read only after the server has stopped and exited cleanly; the reset keeps
  // TearDown from signalling it again.
  tavo_->Signal(SIGTERM);
  ASSERT_EQ(tavo_->Wait(20s), 0) << tavo_->Output();
  tavo_.reset();
  auto r = test::RunProcess(bin_, {ini_, "history", "--program", "O7"},
                            {{"TAVO_REGISTRY_DIR", dir_ / "registry"}, {"TZ", "UTC"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Sha256 h;
  h.Update(program);
  // The history shows the first 12 hex digits of the hash.
  const std::string shortHash = h.Finish().substr(0, 12);
  // The header and the two transfers, in their order.
  size_t upload = r.out.find("1 FRES1");
  // The second search starts after the first hit, so the fetch is the later of the two lines.
  size_t fetch = r.out.find("1 FRES1", upload + 1);
  ASSERT_NE(fetch, std::string::npos) << r.out;
  // The fixed column padding of the history output is part of what is matched.
  for (auto [at, words] : {std::pair{upload, "inn      FTP        lastet opp  100000  "},
                           std::pair{fetch, "ut       FTP        hentet      100000  "}}) {
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(std::string(words) + shortHash), std::string::npos) << line;
  }
}

TEST_F(NetworkServersE2e, PythonFtplibInPassiveAndActiveMode) {
  // Any failed assert or FTP error ends the script before "ok" is printed. It logs in lower-case
  // and sends 25617 bytes: every byte value 100 times plus two NC lines.
  std::string script = R"(
import ftplib, io, sys
port, root = int(sys.argv[1]), sys.argv[2]
data = bytes(range(256)) * 100 + b"N10 G0\r\nN20 M30\n"
for passive in (True, False):
    f = ftplib.FTP()
    f.connect("127.0.0.1", port)
    f.login("fres1", "qxvmz")
    f.set_pasv(passive)
    assert f.sendcmd("SYST") == "215 WIN32"
    f.mkd("JOBS")
    f.cwd("JOBS")
    f.storbinary("STOR P1.NC", io.BytesIO(data))
    assert open(root + "/JOBS/P1.NC", "rb").read() == data
    got = io.BytesIO()
    f.retrbinary("RETR P1.NC", got.write)
    assert got.getvalue() == data
    assert f.size("P1.NC") == len(data)
    assert f.nlst() == ["P1.NC"], f.nlst()
    f.rename("P1.NC", "P2.NC")
    f.delete("P2.NC")
    f.cwd("..")
    f.rmd("JOBS")
    f.quit()
print("ok")
)";
  std::string path = dir_.Write("client.py", script);
  // The script checks the stored copy straight from nc1, the root it is given.
  auto r = test::RunProcess(python_, {path, std::to_string(ftpPort_), dir_ / "nc1"});
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(NetworkServersE2e, LftpStoresListsFetchesRenamesAndDeletesInBothModes) {
  const std::string lftp = Which("lftp");
  if (lftp.empty()) GTEST_SKIP() << "lftp missing";
  const std::string program = RandomBytes(300000);
  std::string local = dir_.Write("local.bin", program);
  for (bool active : {false, true}) {
    // lftp probes with FEAT and asks MDTM and SIZE around a fetch; passive
    // mode goes through EPSV here. The second fetch resumes a half-fetched
    // copy with REST. A failed command stops the script.
    std::string back = dir_ / (active ? "back-active.bin" : "back-passive.bin");
    // The first 123456 bytes are already on disk, so "get -c" has to resume from that offset with
    // REST.
    std::string resumed =
        dir_.Write(active ? "half-active.bin" : "half-passive.bin", program.substr(0, 123456));
    // cmd:fail-exit makes any failed command end lftp with a non-zero code; ssl-allow no keeps
    // lftp from asking for TLS.
    std::string script =
        "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; "
        "set ftp:ssl-allow no; set ftp:prefer-epsv yes; set ftp:passive-mode " +
        std::string(active ? "off" : "on") + "; open -u FRES1,QXVMZ -p " +
        std::to_string(ftpPort_) + " 127.0.0.1; mkdir JOBS; cd JOBS; put " + local +
        " -o O1.NC; cls -l; get O1.NC -o " + back + "; get -c O1.NC -o " + resumed +
        "; mv O1.NC O2.NC; cls -1; rm O2.NC; cd ..; rmdir JOBS";
    auto r = test::RunProcess(lftp, {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << (active ? "active: " : "passive: ") << r.out << r.err;
    EXPECT_EQ(ReadFile(back), program);
    EXPECT_EQ(ReadFile(resumed), program);
    // The long listing after the store shows the size; the short one after
    // the rename the new name; nothing is left behind.
    EXPECT_NE(r.out.find("300000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("O1.NC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("O2.NC\n"), std::string::npos) << r.out;
    // After rm and rmdir the machine root must be left empty.
    EXPECT_TRUE(fs::is_empty(dir_ / "nc1"));
  }
}

TEST_F(NetworkServersE2e, TraversalAndBounceAreRefused) {
  dir_.Write("secret.txt", "SECRET");
  dir_.Write("nc10/P.NC", "SIBLING");  // machine 2's root shares machine 1's prefix
  // The link inside the machine root points at the test directory, so up/secret.txt reaches the
  // secret through the filesystem rather than through "..".
  fs::create_directory_symlink(dir_.path(), dir_ / "nc1/up");
  // Each entry spells a way out of nc1 differently: plain "..", percent-encoded slashes, dots and
  // backslashes, a drive letter, and a sibling directory whose name begins like nc1's.
  for (std::string path :
       {"../secret.txt", "..%2F..%2Fsecret.txt", "%2E%2E/%2E%2E/secret.txt", "../nc10/P.NC",
        "up/secret.txt", "%2F..%2F..%2Fsecret.txt", "C:%5Csecret.txt", "..%5C..%5Csecret.txt"}) {
    auto r = Curl({Url(path)});
    EXPECT_NE(r.exitCode, 0) << path;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << path;
    EXPECT_EQ(r.out.find("SIBLING"), std::string::npos) << path;
  }
  // Every command asks the server to connect to an address other than the client's. Only a 5xx
  // reply counts as refused; an accepted command prints a line, and any other error stops the
  // script before "ok".
  std::string script = R"(
import ftplib, sys
f = ftplib.FTP()
f.connect("127.0.0.1", int(sys.argv[1]))
f.login("FRES1", "QXVMZ")
for cmd in ("PORT 10,1,2,3,0,25", "PORT 127,0,0,1,0,22", "EPRT |1|192.0.2.1|2000|"):
    try:
        f.sendcmd(cmd)
        print("accepted", cmd)
    except ftplib.error_perm:
        pass
print("ok")
)";
  auto r = test::RunProcess(python_, {dir_.Write("bounce.py", script), std::to_string(ftpPort_)});
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(NetworkServersE2e, AClientKilledInTheMiddleOfAnUploadChangesNothing) {
  dir_.Write("nc1/O1.NC", "OLD PROGRAM");
  dir_.Write("bak/O1.001", "BACKUP 1");
  // 4 MiB at 200 KB/s takes about 20 seconds, so the kill after 1.5 s always lands mid-upload.
  std::string local = dir_.Write("big.bin", RandomBytes(4 << 20));
  test::BackgroundProcess curl(curl_, {"-s", "--limit-rate", "200K", "-T", local, Url("O1.NC")}, {},
                               dir_ / "curl.out");
  std::this_thread::sleep_for(1500ms);
  curl.Signal(SIGKILL);
  curl.Wait(5s);
  // Gives the server time to notice the dropped connection before the files are checked.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFile(dir_ / "nc1/O1.NC"), "OLD PROGRAM");
  EXPECT_EQ(ReadFile(dir_ / "bak/O1.001"), "BACKUP 1");
  EXPECT_FALSE(Exists(dir_ / "bak/O1.002"));
  // No temporary or partial file may be left beside the program.
  for (const auto& e : fs::directory_iterator(dir_ / "nc1"))
    EXPECT_EQ(e.path().filename(), "O1.NC") << e.path();
}

TEST_F(NetworkServersE2e, SocketClientDrivesTheCommandServer) {
  // Everything is sent in one write, including an empty line and an unknown word; the read loop
  // ends only when the server closes the connection.
  std::string script = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"KONTAKT\r\nMASKINER\r\nSEND;FRES1;O1234.NC\r\nSTATUS;1;1\r\nfoo\r\n\r\n")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(repr(data))
)";
  auto r = test::RunProcess(python_, {dir_.Write("tcp.py", script), std::to_string(tcpPort_)});
  // MASKINER lists machine 2 as MASKIN2 because its section has no Navn; the unknown command is
  // echoed upper-cased; the empty line gets no reply.
  EXPECT_EQ(r.out,
            "b'OK\\r\\nFRES1;MASKIN2;\\r\\nOK\\r\\nO1234.NC\\r\\nUkjent kommando: FOO\\r\\n'")
      << r.err;
}

TEST_F(NetworkServersE2e, UploadsAndTerminalSendsReachTheControlsOwnServer) {
  // Forwarded: logged in as MASKIN2:CNC, the upload goes on to the control.
  std::string local = dir_.Write("fwd.nc", "%\r\nO77\r\nM30\r\n%");
  ASSERT_EQ(Curl({"-T", local, Url("O77.NC", "MASKIN2%3ACNC")}).exitCode, 0);
  // Polls for at most 300 × 50 ms = 15 s, since forwarding finishes after curl has returned.
  for (int i = 0; i < 300 && ReadFile(dir_ / "control/O77.NC").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadFile(dir_ / "control/O77.NC"), "%\r\nO77\r\nM30\r\n%") << tavo_->Output();
  // A forwarded upload must not also land in machine 2's own directory.
  EXPECT_FALSE(Exists(dir_ / "nc10/O77.NC"));
  // A terminal's SEND for machine 2 goes to the control too.
  dir_.Write("nc10/P5.NC", "P5");
  // ask sends one line and reads one reply line. RESULTAT;2 is asked again while the reply ends in
  // ";2", at most 500 times 20 ms, and the last reply is printed.
  std::string script = R"(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rb")
def ask(line):
    s.sendall(line.encode() + b"\r\n")
    return f.readline().decode().rstrip("\r\n")
print(ask("SEND;2;P5.NC"))
for i in range(500):
    r = ask("RESULTAT;2")
    if not r.endswith(";2"):
        break
    time.sleep(0.02)
print(r)
)";
  auto r = test::RunProcess(python_, {dir_.Write("send.py", script), std::to_string(tcpPort_)});
  EXPECT_EQ(r.out, "OK\nFil sendt;1\n") << r.err << tavo_->Output();
  EXPECT_EQ(ReadFile(dir_ / "control/P5.NC"), "P5");
}

}  // namespace
}  // namespace tavo::e2e
