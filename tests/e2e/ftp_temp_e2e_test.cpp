// The exchange-directory channel in the real program: a file dropped into
// the incoming directory of an FTP-mode machine reaches the control's own
// FTP server (played by tavo-sim) byte for byte and leaves the directory; a
// file-mode machine stores what arrives into its second directory.

#include <signal.h>

#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

#ifndef TAVO_E2E_TAVO_BIN
// Empty by default so the file builds without the define; the TAVO_BIN environment variable below
// can still name the program at run time.
#define TAVO_E2E_TAVO_BIN ""
#endif
#ifndef TAVO_E2E_SIM_BIN
#define TAVO_E2E_SIM_BIN ""
#endif

namespace tavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls done every 50 ms until limit has passed, then checks once more, so a condition that became
// true during the last sleep still counts as success.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(FtpTempE2e, ArrivedFilesGoToTheControlsFtpServerOrIntoTheSecondDirectory) {
  test::TempDir dir;
  std::string sim = SimProgram();
  // The simulated control's FTP server runs in the background with its temporary files under the
  // test directory.
  auto control = std::make_unique<test::BackgroundProcess>(
      sim,
      std::vector<std::string>{"ftp", "--dir", dir / "control", "--user", "CNC", "--host",
                               "127.0.0.1"},
      std::map<std::string, std::string>{{"TMPDIR", dir.path()}}, dir / "control.out");
  ASSERT_TRUE(control->WaitForOutput("svarer", 10s)) << control->Output();
  // The first line of the simulator's output is taken as the port it listens on and written into
  // machine 1's FtpServer key below.
  std::string controlPort = control->Output().substr(0, control->Output().find('\n'));
  for (const char* d : {"nc1", "in1", "out1", "nc2", "nc2b", "in2", "temp"})
    fs::create_directories(dir / d);
  // Machine 1 (FTPTEMP) has in1 as UtvKatalog2 and sends to the control; machine 2 (FILTEMP) has
  // in2 as UtvKatalog and stores into its Katalog2, nc2b, as the checks below expect.
  std::string ini = "[Program]\r\nMaskiner=2\r\nTemp=" + dir / "temp/" +
                    "\r\n[FTPServer]\r\nAktiv=False\r\n"
                    "[Maskin1]\r\nProtokoll=FTPTEMP\r\nKatalog=" +
                    dir / "nc1/" + "\r\nUtvKatalog=" + dir / "out1/" +
                    "\r\nUtvKatalog2=" + dir / "in1/" + "\r\nFtpServer=127.0.0.1:" + controlPort +
                    "\r\nFtpUser=CNC\r\nTimeMultiplier=50\r\n"
                    "[Maskin2]\r\nProtokoll=FILTEMP\r\nKatalog=" +
                    dir / "nc2/" + "\r\nKatalog2=" + dir / "nc2b/" +
                    "\r\nUtvKatalog=" + dir / "in2/" + "\r\nTimeMultiplier=50\r\n";
  std::string iniPath = dir.Write("Tavo.ini", ini);
  std::string bin = TAVO_E2E_TAVO_BIN;
  if (const char* e = std::getenv("TAVO_BIN")) bin = e;
  auto tavo = std::make_unique<test::BackgroundProcess>(
      bin, std::vector<std::string>{iniPath, "--headless"},
      std::map<std::string, std::string>{{"TAVO_REGISTRY_DIR", dir / "registry"},
                                         {"TAVO_RUN_DIR", dir / "run"},
                                         {"XDG_DATA_HOME", dir / "data"},
                                         {"XDG_CONFIG_HOME", dir / "config"},
                                         {"TMPDIR", dir.path()}},
      dir / "tavo.out");
  // Files are dropped only after tavo has printed its waiting text, so they arrive while the
  // channels are running.
  ASSERT_TRUE(tavo->WaitForOutput("Venter p", 15s)) << tavo->Output();
  e2e::ExpectNoSettingsErrors(tavo->Output());

  // A fixed seed gives the same 200000 bytes on every run, spread over all byte values.
  std::mt19937 gen(45);
  std::string program(200000, '\0');
  for (char& c : program)
    c = static_cast<char>(gen());
  auto drop = [&](const std::string& rel) {
    std::string path = dir.Write(rel, program);
    fs::last_write_time(path, fs::file_time_type::clock::now() - 1min);
  };
  drop("in1/O45.NC");
  drop("in2/O46.NC");
  // The file leaving the incoming directory marks it as handled; only then is the copy at the
  // destination compared with the original.
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "in1/O45.NC"); }, 20s)) << tavo->Output();
  EXPECT_EQ(ReadFile(dir / "control/O45.NC"), program);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "in2/O46.NC"); }, 20s)) << tavo->Output();
  EXPECT_EQ(ReadFile(dir / "nc2b/O46.NC"), program);

  // Both processes are stopped with SIGTERM and must each exit with status 0 within their time
  // limit.
  tavo->Signal(SIGTERM);
  EXPECT_EQ(tavo->Wait(20s), 0) << tavo->Output();
  control->Signal(SIGTERM);
  EXPECT_EQ(control->Wait(10s), 0) << control->Output();
}

}  // namespace
}  // namespace tavo::e2e
