// The tavo program picks the window when a display is there and runs
// headless otherwise; the window's program ends when its channels have.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class WindowCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TAVO_BIN");
#ifdef TAVO_BIN_PATH
    if (bin == nullptr) bin = TAVO_BIN_PATH;
#endif
    if (bin == nullptr) GTEST_SKIP() << "TAVO_BIN names the program under test";
    bin_ = bin;
    env_ = {{"TAVO_REGISTRY_DIR", dir_ / "registry"},
            {"TAVO_RUN_DIR", dir_ / "run"},
            {"XDG_DATA_HOME", dir_ / "data"},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_RUNTIME_DIR", dir_.path()},
            {"TMPDIR", dir_.path()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", "offscreen"}};
#ifdef TAVO_LSAN_SUPPRESSIONS
    env_["LSAN_OPTIONS"] = std::string("suppressions=") + TAVO_LSAN_SUPPRESSIONS;
#endif
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  std::string Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return {};
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return {};
    return name;
  }

  test::TempDir dir_;
  std::string bin_;
  std::map<std::string, std::string> env_;
  int master_ = -1;
};

TEST_F(WindowCommand, TheWindowIsChosenWhenADisplayIsThere) {
  // The machine's port is missing: its channel ends, and with it the program.
  std::string ini = dir_.Write("Tavo.ini",
                               "[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nPort=COM9\r\n"
                               "[COM9]\r\nEnhet=" +
                                   (dir_ / "mangler") + "\r\n");
  struct Case {
    const char* platform;
    bool headlessFlag;
    const char* mode;
  } cases[] = {
      {"offscreen", false, "med vindu"},
      {"offscreen", true, "uten vindu"},
      {"", false, "uten vindu"},
  };
  for (const auto& c : cases) {
    auto env = env_;
    env["QT_QPA_PLATFORM"] = c.platform;
    std::vector<std::string> args{ini};
    if (c.headlessFlag) args.push_back("--headless");
    test::ProcessResult r = test::RunProcess(bin_, args, env, {}, 30s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Rul-Tavo kj\xC3\xB8rer ") + c.mode), std::string::npos)
        << c.platform << c.headlessFlag << "\n"
        << r.out;
    EXPECT_NE(r.out.find("Rul-Tavo stoppet"), std::string::npos) << r.out;
  }
}

TEST_F(WindowCommand, AStopSignalClosesTheWindowOnceTheChannelsHaveEnded) {
  std::string line = Pty();
  ASSERT_FALSE(line.empty());
  std::string ini = dir_.Write("Tavo.ini",
                               "[Program]\r\nMaskiner=1\r\nVisAvsluttBoks=True\r\n"
                               "[Maskin1]\r\nPort=COM3\r\n[COM3]\r\nEnhet=" +
                                   line + "\r\n");
  test::BackgroundProcess tavo(bin_, {ini}, env_, dir_ / "tavo.out");
  ASSERT_TRUE(tavo.WaitForOutput("med vindu", 10s)) << tavo.Output();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tavo.Wait(100ms), -1) << "still running";
  tavo.Signal(SIGTERM);
  EXPECT_EQ(tavo.Wait(20s), 0) << tavo.Output();
  EXPECT_NE(tavo.Output().find("Rul-Tavo stoppet."), std::string::npos) << tavo.Output();
}

}  // namespace
}  // namespace tavo
