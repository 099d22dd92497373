// The tape-reader protocol end to end: the real tavo with tavo-sim playing
// the control over a pseudo-terminal, checking what lands on disk and what
// goes over the wire.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::kStay;
using e2e::Nuls;
using e2e::ReadFile;

class BtrE2e : public e2e::TavoE2e {};

// One tape: leader, the first program between its codes, a trailer, and the
// second program right behind it. Both are stored, each without its codes.
TEST_F(BtrE2e, TwoProgramsBackToBackAreStoredBoth) {
  dir_.Write("o1.nc", "\r\n(O1)\r\nG1 X1\r\nG1 X2\r\n");
  dir_.Write("o2.nc", "\r\n(O2)\r\nG1 Y1\r\nG1 Y2\r\n");
  Start({{"Protokoll=BTR\r\nStoppKode=%\r\n",
          "",
          {},
          "punch " + (dir_ / "o1.nc") + " --start % --stop % --leader 3 --trailer 2\n" + "punch " +
              (dir_ / "o2.nc") + " --start % --stop % --trailer 5\n" + kStay}});
  ASSERT_TRUE(Saw(1, "status", "Mottar BTR-data - 2")) << Out();
  ASSERT_TRUE(WaitForFile(Nc(1) + "O2.NC", "(O2)\r\nG1 Y1\r\nG1 Y2\r\n")) << Out();
  EXPECT_EQ(ReadFile(Nc(1) + "O1.NC"), "(O1)\r\nG1 X1\r\nG1 X2\r\n");
  // The program is in place a moment before the row says so.
  EXPECT_TRUE(SawTimes(1, "status", "Data lagret", 2)) << Out();
  EXPECT_EQ(Count(1, "status", "Data lagret"), 2u) << Out();
}

// A request from the machine is answered from its directory: start code,
// the program, end code and MaxNull NUL bytes, no stop character.
TEST_F(BtrE2e, ARequestIsAnsweredWithStartCodeDataEndCodeAndNuls) {
  dir_.Write("nc1/O55.NC", "O55\r\nG1 X1\r\nG1 X2\r\n");
  Start(
      {{"Protokoll=BTR\r\nVenteTid=1\r\nStoppKode=%\r\nStoppTegn=[XOFF]\r\nLeader=5\r\nMaxNull="
        "4\r\n",
        "EOB=[LF]\r\n",
        {},
        "request O55\nread " + (dir_ / "got.bin") + " --raw --start-signal none --idle 1500\n"}});
  ASSERT_TRUE(Saw(1, "melding", "Filnavn mottatt")) << Out();
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(1), 0) << SimLog(1);
  EXPECT_EQ(ReadFile(dir_ / "got.bin"),
            "\x11" + Nuls(5) + "%" + "O55\nG1 X1\nG1 X2\n" + "%" + Nuls(4));
}

// Drip feed: a program far larger than a control's memory goes out as a
// stream; tavo's memory after it is about what it is after a small one.
// TAVO_BTR_DRIP_MB sets the large program's size (4 MB unless given), so
// the same run can be made with hundreds of megabytes by hand.
TEST_F(BtrE2e, ADripFeedRunsInConstantMemory) {
  const std::string line = "G1 X12.345 Y67.890 Z-1.000 F1200\r\n";
  std::string chunk;
  while (chunk.size() < 64 * 1024)
    chunk += line;
  int chunks = 64;  // 64 KB each
  if (const char* mb = std::getenv("TAVO_BTR_DRIP_MB")) chunks = std::max(1, std::atoi(mb)) * 16;
  dir_.Write("nc1/O76.NC", chunk);
  {
    std::ofstream big(dir_ / "nc1/O77.NC", std::ios::binary);
    ASSERT_TRUE(big);
    for (int i = 0; i < chunks; ++i)
      big << chunk;
  }
  long peak[2] = {};
  const char* names[] = {"O76", "O77"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    std::string got = dir_ / ("got" + std::to_string(i) + ".bin");
    const auto limit = std::chrono::seconds(60 + (i == 0 ? 1 : chunks) / 16);
    const auto readFor = std::chrono::milliseconds(2 * limit).count();
    Start({{"Protokoll=BTR\r\nVenteTid=1\r\nStoppKode=%\r\nMaxNull=0\r\n",
            "",
            {},
            std::string("request ") + names[i] + "\nread " + got +
                " --raw --start-signal none --idle 3000 --timeout " + std::to_string(readFor) +
                "\n"}});
    ASSERT_TRUE(Saw(1, "status", "Fil sendt", limit)) << Out();
    ASSERT_EQ(SimDone(1, 2 * limit), 0) << SimLog(1);
    peak[i] = tavo_->PeakRssKb();
    size_t expected = 1 + 1 + chunk.size() * (i == 0 ? 1 : chunks) + 1;  // XON, %, data, %
    EXPECT_EQ(std::filesystem::file_size(got), expected);
    ASSERT_EQ(Stop(), 0);
    StopSims();
  }
  EXPECT_LT(peak[1], peak[0] + 1536) << "peak kB small: " << peak[0] << ", large: " << peak[1];
  RecordProperty("peak_kb_small", std::to_string(peak[0]));
  RecordProperty("peak_kb_large", std::to_string(peak[1]));
}

}  // namespace
}  // namespace tavo
