// tavo chip: the arguments and the machines it refuses before any port is
// opened, and a station whose port is not there, through the real program.
// Chips read and written against a simulated head are in tests/e2e.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;

// Each machine in the ini written by SetUp is refused for a different reason, so every refusal can
// be reached without a real chip station.
class ChipCommand : public test::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // The Enhet of COM3 is a path in the test directory that is never created, so Maskin1's port
    // cannot open. Maskin2 has a protocol without a chip station. Maskin3 is a Balluff machine
    // whose BalluffVariabel is not the tool-data one.
    ini_ = dir_.Write("Tavo.ini",
                      "[Maskin1]\r\nProtokoll=BALLUFF\r\nPort=COM3\r\n"
                      "[COM3]\r\nEnhet=" +
                          (dir_ / "no-such-tty") +
                          "\r\n"
                          "[Maskin2]\r\nProtokoll=STANDARD\r\n"
                          "[Maskin3]\r\nProtokoll=BALLUFF\r\nBalluffVariabel=2\r\n");
  }
  // Puts the ini path first and "chip" second, so each case lists only the subcommand's own
  // arguments.
  ProcessResult Chip(const std::vector<std::string>& args) {
    std::vector<std::string> all{ini_, "chip"};
    all.insert(all.end(), args.begin(), args.end());
    return Tavo(all);
  }
  std::string ini_;
};

TEST_F(ChipCommand, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{}, 2, "tavo: underkommando mangler\n"},
      {{"erase"}, 2, "tavo: ukjent underkommando: erase\n"},
      {{"write"}, 2, "tavo: --tool mangler\n"},
      {{"write", "--tool", "0"}, 2, "tavo: ugyldig verktøynummer: 0\n"},
      {{"read", "--tool", "5"}, 2, "tavo: ukjent eller ufullstendig argument: --tool\n"},
      {{"read", "--machine", "2"},
       1,
       "tavo: Maskin2 har ingen brikkestasjon (Protokoll=STANDARD)\n"},
      {{"write", "--tool", "5", "--machine", "3"},
       1,
       "tavo: chip write skriver verktøydata; Maskin3 har BalluffVariabel=2\n"},
  };
  // Only the start of stderr is compared, up to the length of the expected text, so lines printed
  // after the message do not fail a case. A refusal must print nothing on stdout.
  for (const Case& c : cases) {
    ProcessResult r = Chip(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  // Help goes to stdout with exit code 0, unlike the refusals.
  ProcessResult help = Chip({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("chip write --tool T"), std::string::npos);
}

// Without --machine, read is expected to reach Maskin1 and fail at opening COM3 with exit code 1.
TEST_F(ChipCommand, AStationWhosePortIsMissingSaysSo) {
  ProcessResult r = Chip({"read"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("tavo: Startet ikke - kunne ikke åpne COM3\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tavo
