// The tavo-sim program itself: over a pseudo-terminal it links, with the
// test on the PC's side, and its usage and exit codes.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/termios_line.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True only for the link itself: lstat does not follow it, so a link whose target is gone still
// counts, and the checks that the program removed its link can rely on this.
bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each test gets its own temp dir, and link_ is the path tavo-sim is told to create there. Start
// must run before Receive, Send or Finish, because all three dereference sim_ or port_.
class TavoSimBinaryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test here runs the real program, so without a configured binary the whole fixture is
    // skipped.
    if (test::SimBinary().empty()) GTEST_SKIP() << "TAVO_SIM_BIN is not set";
    link_ = dir_ / "ttySIM";
  }

  // Starts tavo-sim on a linked pseudo-terminal and opens the link as the
  // PC's port.
  void Start(std::vector<std::string> args) {
    // The option and the link go in front of the caller's arguments, so tests pass only the
    // command and its own options.
    args.insert(args.begin(), {"--pty", link_});
    sim_ = std::make_unique<test::BackgroundProcess>(
        test::SimBinary(), args, std::map<std::string, std::string>{}, dir_ / "sim.log");
    // The link is touched only after "klar" shows up in the program's output; opening it earlier
    // could find no link yet. The output is printed if the wait fails.
    ASSERT_TRUE(sim_->WaitForOutput("klar", 5s)) << sim_->Output();
    ASSERT_TRUE(IsLink(link_));
    std::string error;
    port_ = OpenTermiosLine(link_, error);
    ASSERT_TRUE(port_) << error;
  }

  // What reaches the PC until want bytes came or the line stays quiet.
  std::string Receive(size_t want, std::chrono::milliseconds quiet = 2s) {
    // Stops as soon as want bytes have arrived, so Receive(13) returns right after the 13th byte
    // without waiting out quiet. It also stops on any result other than kByte, so a shorter string
    // means the line went quiet or failed.
    std::string got;
    unsigned char b;
    while (got.size() < want && port_->ReadByte(b, quiet) == SerialLine::Read::kByte)
      got += static_cast<char>(b);
    return got;
  }

  void Send(std::string_view bytes) {
    // The whole string must be accepted within one second; a partial write fails the test.
    ASSERT_EQ(port_->Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s),
              static_cast<long>(bytes.size()));
  }

  // Waits for the exit code first and only then closes the PC's port, so the port stays open while
  // the program finishes.
  int Finish() {
    int code = sim_->Wait(10s);
    port_.reset();
    return code;
  }

  test::TempDir dir_;
  std::string link_;
  std::unique_ptr<test::BackgroundProcess> sim_;
  std::unique_ptr<SerialLine> port_;
};

TEST_F(TavoSimBinaryTest, PunchesOverThePtyAndRemovesTheLink) {
  std::string file = dir_.Write("p.nc", "O1\r\nG1 X5\r\n");
  Start({"--code", "ISO", "punch", file, "--start", "%", "--stop", "[DC4]"});
  // ISO: '%' 0x25, 'O' 0x4F, '1' 0x31, CR, blank and 'X' 0x58 have an odd
  // count of ones and get the parity bit; 'G', '5', LF and DC4 do not.
  EXPECT_EQ(Receive(13), "\xA5\xCF\xB1\x8D\x0A\x47\xB1\xA0\xD8\x35\x8D\x0A\x14");
  EXPECT_EQ(Finish(), 0) << sim_->Output();
  EXPECT_FALSE(IsLink(link_)) << "the link outlives the program";
}

TEST_F(TavoSimBinaryTest, ReadsOverThePty) {
  std::string out = dir_ / "got.nc";
  Start({"--timeout", "5", "read", out});
  EXPECT_EQ(Receive(1), "\x11") << "the machine asks for data with XON";
  // The length is given explicitly because the bytes contain NULs, which would end a plain C
  // string. The count is 2 NULs, 10 bytes from the first '%' to the last, and 2 NULs, which makes
  // 14.
  Send(std::string("\0\0%\nO2\nM30\n%\0\0", 14));
  EXPECT_EQ(Finish(), 0) << sim_->Output();
  // The leading and trailing NULs are not in the file: what is stored runs from the first '%' to
  // the last.
  EXPECT_EQ(dir_.Read("got.nc"), "%\nO2\nM30\n%");
}

TEST_F(TavoSimBinaryTest, ReadTimesOutWithExitThree) {
  // With the start signal off, no XON is expected, and nothing is sent, so the 0.3 s timeout
  // expires.
  Start({"read", dir_ / "got.nc", "--timeout", "0.3", "--start-signal", "none"});
  EXPECT_EQ(Finish(), 3);
  EXPECT_NE(sim_->Output().find("Tidsavbrudd"), std::string::npos) << sim_->Output();
  EXPECT_FALSE(IsLink(link_));
}

TEST_F(TavoSimBinaryTest, ASignalEndsTheRunAndRemovesTheLink) {
  Start({"read", dir_ / "got.nc"});
  // The signal arrives while the read is waiting; the program must exit with 1 and still remove
  // its link.
  sim_->Signal(SIGTERM);
  EXPECT_EQ(Finish(), 1);
  EXPECT_FALSE(IsLink(link_));
}

TEST_F(TavoSimBinaryTest, UsageAndLineErrorsHaveTheirExitCodes) {
  std::string file = dir_.Write("p.nc", "G1\n");
  dir_.Write("taken", "");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string_view err;
  };
  // Usage errors exit with 2, and line or file errors exit with 1. err only has to appear
  // somewhere in stderr.
  const Case cases[] = {
      {{}, 2, "Mangler kommando"},
      {{"--pty", link_}, 2, "Mangler kommando"},
      {{"punch", file}, 2, "--pty"},
      {{"--pty", link_, "--line", "/dev/null", "punch", file}, 2, "--pty"},
      {{"--pty", link_, "fly", file}, 2, "Ukjent kommando"},
      {{"--pty", link_, "--code", "BCD", "punch", file}, 2, "Ukjent kode"},
      {{"--pty", link_, "--baud", "fast", "punch", file}, 2, "--baud"},
      {{"--pty", link_, "--burst", "0", "punch", file}, 2, "--burst"},
      {{"--pty", link_, "--burst", "4097", "punch", file}, 2, "--burst"},
      {{"--pty", link_, "punch"}, 2, "For f\xC3\xA5"},
      {{"--pty", link_, "read", "x", "--stop", "none"}, 2, "--idle"},
      {{"--line", dir_ / "nothere", "punch", file}, 1, "nothere"},
      {{"--line", file, "punch", file}, 1, "er ikke en seriell linje"},
      {{"--pty", dir_ / "taken", "punch", file}, 1, "finnes allerede"},
      {{"--pty", link_, "punch", dir_ / "missing.nc"}, 1, "missing.nc"},
  };
  for (const Case& c : cases) {
    test::ProcessResult r = test::RunProcess(test::SimBinary(), c.args, {}, {}, 10s);
    EXPECT_EQ(r.exitCode, c.code) << testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << testing::PrintToString(c.args) << "\n"
                                                    << r.err;
    // Checked after every case, including runs that fail before the link would be made.
    EXPECT_FALSE(IsLink(link_));
  }
  // The existing file given to --pty is refused with "finnes allerede", and its content stays
  // empty.
  EXPECT_EQ(dir_.Read("taken"), "") << "an existing file is left alone";

  test::ProcessResult help = test::RunProcess(test::SimBinary(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Bruk: tavo-sim"), std::string::npos);
  EXPECT_NE(help.out.find("request"), std::string::npos);
}

TEST_F(TavoSimBinaryTest, VersionAndOptionsWithAnEqualsSign) {
  test::ProcessResult version = test::RunProcess(test::SimBinary(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("tavo-sim 0.")) << version.out;
  // --timeout=S is --timeout S: a bad value is reported as the same error.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--pty", link_, "--timeout=x", "punch", "f"},
                                             {"--pty", link_, "--timeout", "x", "punch", "f"}}) {
    test::ProcessResult r = test::RunProcess(test::SimBinary(), args, {}, {}, 10s);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("Ugyldig verdi for --timeout: x"), std::string::npos) << r.err;
  }
}

TEST_F(TavoSimBinaryTest, AStaleLinkIsReplaced) {
  // A link is already at the path before the program starts. Start asserts a link and opens it,
  // and Receive gets the data, so the program must have replaced the old link with its own. With
  // no --code, the bytes arrive unchanged.
  ASSERT_EQ(::symlink("/dev/pts/999999", link_.c_str()), 0);
  std::string file = dir_.Write("p.nc", "G1\n");
  Start({"punch", file});
  EXPECT_EQ(Receive(3), "G1\n");
  EXPECT_EQ(Finish(), 0) << sim_->Output();
}

}  // namespace
}  // namespace tavo
