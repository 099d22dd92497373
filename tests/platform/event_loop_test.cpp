/*
 * Calls posted from another thread run on the thread that called Run, in posting order, and a
 * posted Stop ends Run with 0, after which Post refuses. A SIGTERM, blocked in every thread and
 * sent to the process, ends Run with the signal's number.
 */
#include "ui/headless/event_loop.h"

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(EventLoop, RunsPostedCallsInOrderOnItsThread) {
  EventLoop loop;
  std::vector<int> order;
  std::thread::id loopThread = std::this_thread::get_id();
  std::atomic<bool> offThread{false};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop.Post([&, i] {
        if (std::this_thread::get_id() != loopThread) offThread = true;
        order.push_back(i);
      });
    // Stop is posted after the hundred calls, so all of them run before Run returns.
    loop.Post([&] { loop.Stop(); });
  });
  EXPECT_EQ(loop.Run(), 0);
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_FALSE(offThread);
  EXPECT_FALSE(loop.Post([] {})) << "a stopped loop refuses new calls";
}

TEST(EventLoop, StopsOnTerminationSignal) {
  // The signal is blocked in every thread and taken by the loop's watcher.
  EventLoop::BlockStopSignals();
  EventLoop loop;
  std::thread sender([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(loop.Run(), SIGTERM);
  sender.join();
}

}  // namespace
}  // namespace tavo
