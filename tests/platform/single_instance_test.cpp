#include "platform/single_instance.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, ASecondCopyIsTurnedAwayAndRaisesTheFirst) {
  test::TempDir dir;
  setenv("TAVO_RUN_DIR", dir.path().c_str(), 1);
  std::atomic<int> raised{0};
  {
    SingleInstance first;
    ASSERT_TRUE(first.Acquire([&] { ++raised; }));
    for (int i = 1; i <= 2; ++i) {
      SingleInstance second;
      EXPECT_FALSE(second.Acquire([] {}));
      for (int wait = 0; wait < 200 && raised < i; ++wait)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(raised, i);
    }
    // Another program name is another program.
    SingleInstance other("Annet");
    EXPECT_TRUE(other.Acquire([] {}));
  }
  // Once the first copy has ended, a new start may go on.
  SingleInstance again;
  EXPECT_TRUE(again.Acquire([] {}));
  unsetenv("TAVO_RUN_DIR");
}

TEST(SingleInstance, AStaleSocketFromACrashedCopyDoesNotBlock) {
  test::TempDir dir;
  setenv("TAVO_RUN_DIR", dir.path().c_str(), 1);
  dir.Write("Rul-Tavo.sock", "left behind");
  std::atomic<int> raised{0};
  SingleInstance first;
  ASSERT_TRUE(first.Acquire([&] { ++raised; }));
  SingleInstance second;
  EXPECT_FALSE(second.Acquire([] {}));
  for (int wait = 0; wait < 200 && raised == 0; ++wait)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(raised, 1);
  unsetenv("TAVO_RUN_DIR");
}

}  // namespace
}  // namespace tavo
