// tavo-sim's Okuma LSV2 control: words it cannot use are usage errors that
// put nothing on the line.

#include "sim/okuma_lsv2_control.h"

#include <gtest/gtest.h>

#include "platform/sim_line.h"

namespace tavo::sim {
namespace {

using namespace std::chrono_literals;

// Each word list must fail as a usage error with a message, and nothing may reach the PC's end:
// after all cases, a read there times out after 50 ms.
TEST(SimOkumaControl, BadWordsAreUsageErrors) {
  auto pair = SimLine::CreatePair("okuma-sim-a", "okuma-sim-b");
  ASSERT_NE(pair, nullptr);
  const std::vector<std::vector<std::string>> cases = {
      {"okuma"},
      {"okuma", "list"},
      {"okuma", "fetch", "[NOPE]"},
      {"okuma", "bogus"},
      {"okuma", "--block-size", "3", "start"},
      {"okuma", "--dir"},
      {"okuma", "offer", "MISSING.MIN"},  // nothing in the memory to offer
      {"okuma", "--dir", "/nonexistent", "offer", "..\\X"},
  };
  for (const auto& words : cases) {
    SimResult r = RunOkumaControl(*pair->b(), words, 200ms, nullptr);
    EXPECT_EQ(r.code, kExitUsage) << testing::PrintToString(words);
    EXPECT_FALSE(r.message.empty());
  }
  unsigned char b = 0;
  EXPECT_EQ(pair->a()->ReadByte(b, 50ms), SerialLine::Read::kTimeout) << "nothing was sent";
  SimLine::Unregister("okuma-sim-a");
  SimLine::Unregister("okuma-sim-b");
}

// With no ENQ waiting, contact times out after 200 ms. With one written first, it succeeds and
// answers with byte 0x04.
TEST(SimOkumaControl, ContactWaitsForTheEnq) {
  auto pair = SimLine::CreatePair("okuma-sim-c", "okuma-sim-d");
  ASSERT_NE(pair, nullptr);
  SimResult r = RunOkumaControl(*pair->b(), {"okuma", "contact"}, 200ms, nullptr);
  EXPECT_EQ(r.code, kExitTimeout) << r.message;
  const unsigned char enq = 0x05;
  // Written before the second run, so the ENQ is already waiting on the line when contact starts.
  ASSERT_EQ(pair->a()->Write(&enq, 1, 1s), 1);
  r = RunOkumaControl(*pair->b(), {"okuma", "contact"}, 1s, nullptr);
  EXPECT_TRUE(r.ok()) << r.message;
  unsigned char b = 0;
  ASSERT_EQ(pair->a()->ReadByte(b, 1s), SerialLine::Read::kByte);
  EXPECT_EQ(b, 0x04);
  SimLine::Unregister("okuma-sim-c");
  SimLine::Unregister("okuma-sim-d");
}

}  // namespace
}  // namespace tavo::sim
