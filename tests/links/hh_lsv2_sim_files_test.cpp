// tavo-sim's Heidenhain LSV2 file server over a pseudo-terminal, driven
// telegram by telegram through the LSV2 link: what it answers before and
// after the login, names that would leave its file memory, a file it has
// already, and a file written and read back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/lsv2_link.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ReadFileBytes;
using ComChannel = test::ScriptChannelOf<LineChannel>;

class HhLsv2SimFiles : public test::ChannelFixture {
 protected:
  void SetUp() override {
    if (test::SimBinary().empty()) GTEST_SKIP() << "TAVO_SIM_BIN is not set";
    ChannelFixture::SetUp();
    link = dir / "ttyHH";
    memory = dir / "memory";
    std::filesystem::create_directories(memory + "/SUB");
    WriteIni("[COM5]\r\nEnhet=" + link + "\r\nTimeMultiplier=200\r\nTimeOut=5\r\n");
  }

  std::string link, memory;
};

TEST_F(HhLsv2SimFiles, AnswersEveryTelegramAndKeepsToItsMemory) {
  std::ofstream(dir / "SECRET") << "secret";
  std::ofstream(memory + "/OLD.H") << "OLD\r\n";
  test::BackgroundProcess sim(
      test::SimBinary(),
      {"--pty", link, "--timeout", "3", "hhlsv2", "serve", "--dir", memory, "--idle", "800"}, {},
      dir / "sim.log");
  ASSERT_TRUE(sim.WaitForOutput("klar", 5s)) << sim.Output();
  const std::string nul(1, '\0');
  struct Step {
    std::string telegram, reply;  // reply "" when the control answers nothing
  } steps[] = {
      {"C_FLNEW.H" + nul, "T_ER"},  // not logged in
      {"A_LGFILE" + nul, "T_OK"},
      {"C_DCNONE" + nul, "T_ER"},
      {"C_DC..\\.." + nul, "T_ER"},
      {"C_FL..\\SECRET" + nul, "T_ER"},
      {"C_FL../SECRET" + nul, "T_ER"},
      {"R_FL..\\SECRET" + nul, "T_ER"},
      {"C_FLOLD.H" + nul, "T_ER"},  // there already
      {"S_FLX" + nul, "T_ER"},      // no file open
      {"C_DCSUB" + nul, "T_OK"},
      {"C_FLNEW.H" + nul, "T_OK"},
      {"S_FLG1 X0" + nul + "M30" + nul, "T_OK"},
      {"T_FD", ""},
      {"R_FLNEW.H" + nul, "S_FLG1 X0" + nul + "M30" + nul},
      {"T_OK", "T_FD"},
      {"A_LO", "T_OK"},
  };
  std::vector<std::string> replies;
  Run<LineChannel>(1, [&](ComChannel& ch) {
    PortLineIo line(ch.Ports(), "COM5", PortLineIo::Opening::kRaw);
    std::string error;
    ASSERT_TRUE(line.Open(error));
    Lsv2Link lsv2(line, line);
    for (const Step& s : steps) {
      std::string reply;
      if (lsv2.Send(s.telegram) != Lsv2Result::kOk)
        reply = "send failed";
      else if (!s.reply.empty() && lsv2.Receive(false, reply) != Lsv2Result::kOk)
        reply = "receive failed";
      replies.push_back(reply);
    }
  });
  EXPECT_EQ(sim.Wait(15s), 0) << sim.Output();
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].telegram);
    EXPECT_EQ(replies.at(i), steps[i].reply);
  }
  EXPECT_EQ(ReadFileBytes(memory + "/SUB/NEW.H"), "G1 X0\r\nM30\r\n");
  EXPECT_EQ(ReadFileBytes(memory + "/OLD.H"), "OLD\r\n");
  EXPECT_FALSE(std::filesystem::exists(memory + "/NEW.H"));
  EXPECT_FALSE(std::filesystem::exists(memory + "/SUB/NEW.H.part"));
}

}  // namespace
}  // namespace tavo
