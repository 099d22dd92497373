/*
 * Checks that SingleInstance lets one copy of a program run per run directory. A second Acquire
 * under the same name fails and fires the first copy's callback, while another name or a finished
 * first copy may go on, and a leftover file from a crashed copy does not block. Each test points
 * TAVO_RUN_DIR at a fresh temporary directory.
 */
#include "platform/single_instance.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
      // The raise reaches the first copy asynchronously, so this polls for at most 200 × 10 ms = 2
      // s until the count reaches this round's i.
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
  // A plain file where a crashed copy would have left its socket; Acquire has to get past it.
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

TEST(SingleInstance, TheRunDirectoryFollowsTheEnvironmentAndTheService) {
  test::TempDir dir;
  std::string service = dir / "run-tavo";
  std::string runtime = dir / "runtime";
  struct Case {
    const char* what;
    const char* tavoRunDir;
    bool serviceDirExists;
    std::string want;
  } cases[] = {
      {"TAVO_RUN_DIR wins", "/x/run", true, "/x/run"},
      {"the service's directory", "", true, service},
      {"no service: the user's runtime directory", "", false, runtime + "/tavo"},
  };
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const auto& c : cases) {
    setenv("TAVO_RUN_DIR", c.tavoRunDir, 1);
    if (c.serviceDirExists) {
      dir.Write("run-tavo/.keep", "");
    } else {
      std::remove((service + "/.keep").c_str());
      ::rmdir(service.c_str());
    }
    // RunDir is handed the service directory; the .keep file written or removed above decides
    // whether that directory exists.
    EXPECT_EQ(SingleInstance::RunDir(service), c.want) << c.what;
  }
  unsetenv("TAVO_RUN_DIR");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tavo
