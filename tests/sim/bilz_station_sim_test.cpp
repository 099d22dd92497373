// tavo-sim's Bilz station answering requests: the chip's blocks read and
// written, and requests it cannot take answered with the station's status
// codes instead of being trusted.

#include "sim/bilz_station_sim.h"

#include <gtest/gtest.h>

#include "links/bilz_telegram.h"
#include "platform/sim_line.h"

namespace tavo::sim {
namespace {

struct Reply {
  int status;
  std::string data;
};

// A parse error is recorded as a non-fatal failure, and the fields of a are returned anyway.
Reply Parse(const std::string& answer) {
  BilzAnswer a;
  std::string error;
  EXPECT_TRUE(ParseBilzAnswer(answer, a, error)) << error;
  return {a.status, a.data};
}

TEST(SimBilzStation, Answers) {
  auto pair = SimLine::CreatePair("bilz-sim-a", "bilz-sim-b");
  ASSERT_NE(pair, nullptr);
  // Block 0 is the first 64 bytes, "004711" and 58 dots; "NAVN" starts block 1.
  const std::string chip = "004711" + std::string(58, '.') + "NAVN";
  SimBilzStation station(*pair->b(), chip, {}, nullptr);

  Reply r = Parse(station.Answer(BilzRequest('0', '0', false, "")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, chip.substr(0, 64));
  r = Parse(station.Answer(BilzRequest('0', '1', false, "")));
  // Block 1 reads back as "NAVN" padded with spaces to 62 bytes, the chip's length from offset 64
  // on.
  EXPECT_EQ(r.data, "NAVN" + std::string(58, ' '));

  // A write answers with status 0 and no data, and pads "FRESER" to the same 62 bytes.
  r = Parse(station.Answer(BilzRequest('0', '1', true, "FRESER")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(station.Chip().substr(64), "FRESER" + std::string(56, ' '));

  std::string wrongLength = BilzRequest('0', '0', true, "x");
  wrongLength.erase(30, 1);  // one data byte short of what it announces
  std::string otherBlock = BilzRequest('0', '0', false, "");
  otherBlock[18] = '7';
  std::string notBilz = BilzRequest('0', '0', false, "");
  notBilz.replace(10, 4, "XXXX");
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"length that does not agree", wrongLength, 21},
      {"block the chip does not have", otherBlock, 43},
      {"not a Bilz command", notBilz, 17},
      {"shorter than a command", std::string("\x00\x00\x10\x03", 4), 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(station.Answer(c.request)).status, c.status);
  }
  // None of the refused requests changed block 0.
  EXPECT_EQ(station.Chip().substr(0, 64), chip.substr(0, 64));
  // The first read is logged as R0, and the write, the third request, as W1 followed by its data.
  EXPECT_EQ(station.Log().front(), "R0");
  EXPECT_EQ(station.Log()[2], "W1 FRESER" + std::string(56, ' '));

  BilzStationOptions options;
  // With status 12, only the first request is refused: the write leaves the chip as loaded, padded
  // to kBilzChipSize with spaces, and the next read gets 0.
  options.status = 12;
  SimBilzStation once(*pair->b(), chip, options, nullptr);
  EXPECT_EQ(Parse(once.Answer(BilzRequest('0', '0', true, "NEW"))).status, 12);
  EXPECT_EQ(once.Chip(), chip + std::string(kBilzChipSize - chip.size(), ' '));
  EXPECT_EQ(Parse(once.Answer(BilzRequest('0', '0', false, ""))).status, 0);
  options = {};
  options.noChip = true;
  // With noChip, a read is answered with 46.
  SimBilzStation empty(*pair->b(), chip, options, nullptr);
  EXPECT_EQ(Parse(empty.Answer(BilzRequest('0', '0', false, ""))).status, 46);
  // Frees the pair's names.
  SimLine::Unregister("bilz-sim-a");
  SimLine::Unregister("bilz-sim-b");
}

}  // namespace
}  // namespace tavo::sim
