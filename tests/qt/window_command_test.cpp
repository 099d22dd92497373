// The tavo program picks the window when a display is there and runs
// headless otherwise; the window's program ends when its channels have.

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/program_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

#ifdef TAVO_BIN_PATH
// Path of the built program, supplied by the build; with nullptr, the fixture skips the tests
// (skipWithoutProgram).
constexpr const char* kBuiltInProgram = TAVO_BIN_PATH;
#else
constexpr const char* kBuiltInProgram = nullptr;
#endif

class WindowCommand : public test::ProgramFixture {
 protected:
  WindowCommand() : ProgramFixture(kBuiltInProgram, /*skipWithoutProgram=*/true) {}
  void SetUp() override {
    ProgramFixture::SetUp();
    // The environment is left alone when the base SetUp has skipped the test.
    if (IsSkipped()) return;
    // Without DISPLAY and WAYLAND_DISPLAY the child finds no real display; the offscreen platform
    // still lets it open a window.
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
    env_["QT_QPA_PLATFORM"] = "offscreen";
#ifdef TAVO_LSAN_SUPPRESSIONS
    // Passes the suppression file to the child through LSAN_OPTIONS.
    env_["LSAN_OPTIONS"] = std::string("suppressions=") + TAVO_LSAN_SUPPRESSIONS;
#endif
  }
};

TEST_F(WindowCommand, TheWindowIsChosenWhenADisplayIsThere) {
  // The machine's port is missing: its channel ends, and with it the program.
  std::string ini = dir_.Write(
      "Tavo.ini",
      "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nPort=COM9\r\n"
      "[COM9]\r\nEnhet=" +
          (dir_ / "mangler") + "\r\n");
  // offscreen without --headless runs with a window; --headless, or an empty platform, runs
  // without. The port's device is missing, so the channel ends and the program exits with 0.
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
  // A pseudo-terminal keeps the channel, and so the program, running until it is signalled.
  std::string line = Pty();
  ASSERT_FALSE(line.empty());
  std::string ini =
      dir_.Write("Tavo.ini",
                 "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\nVisAvsluttBoks=True\r\n"
                 "[Maskin1]\r\nPort=COM3\r\n[COM3]\r\nEnhet=" +
                     line + "\r\n");
  test::BackgroundProcess tavo(bin_, {ini}, env_, dir_ / "tavo.out");
  ASSERT_TRUE(tavo.WaitForOutput("med vindu", 10s)) << tavo.Output();
  std::this_thread::sleep_for(300ms);
  // Wait returning -1 after 100 ms means the program is still running.
  EXPECT_EQ(tavo.Wait(100ms), -1) << "still running";
  tavo.Signal(SIGTERM);
  // After SIGTERM the program ends its channels, closes the window and exits with 0.
  EXPECT_EQ(tavo.Wait(20s), 0) << tavo.Output();
  EXPECT_NE(tavo.Output().find("Rul-Tavo stoppet."), std::string::npos) << tavo.Output();
}

}  // namespace
}  // namespace tavo
