#include "ui/headless/headless_ui_thread.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Ends the test binary with a message instead of letting a deadlock hang it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "Watchdog: the test did not finish within %llds; deadlock?\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A one-use gate: threads wait until it is opened.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The loop runs on its own thread, as the main thread does in the server;
// the test thread plays a channel.
class HeadlessUiThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (loop_.joinable()) {
      ui_.Stop();
      loop_.join();
    }
  }

  void StartLoop() {
    loop_ = std::thread([this] { runResult_ = ui_.Run(); });
    // Waits for Run() to begin, and learns which thread it runs on.
    ASSERT_TRUE(ui_.Sync([this] { uiId_ = std::this_thread::get_id(); }));
  }
  int JoinLoop() {
    loop_.join();
    return runResult_;
  }

  // Polls pred on the UI thread (where the state it reads lives) until it
  // holds; false when it does not within the limit or the loop stops.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool holds = false;
      if (!ui_.Sync([&] { holds = pred(); })) return false;
      if (holds) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Waits for a one-shot timer started now with the given delay: every timer
  // due earlier has fired by the time it does.
  void WaitPast(std::chrono::milliseconds delay) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    ui_.StartTimer(delay, false, [fired] { *fired = true; });
    EXPECT_TRUE(WaitUntil([fired] { return fired->load(); }));
  }

  Watchdog watchdog_{120s};  // first member: outlives everything below
  HeadlessUiThread ui_;
  std::thread loop_;
  int runResult_ = -2;
  std::thread::id uiId_;
};

TEST_F(HeadlessUiThreadTest, ChannelsAndTimersShareTheUiThread) {
  StartLoop();
  constexpr int kChannels = 8;
  constexpr int kCalls = 2000;
  // Touched only on the UI thread: no lock, so a call run anywhere else is a
  // data race (reported under TSan) besides being counted in offThread.
  std::vector<int> lastSeen(kChannels, -1);
  int ran = 0;
  int outOfOrder = 0;
  int ticks = 0;
  std::vector<int> oneShots(3, 0);
  std::atomic<int> offThread{0};
  std::atomic<int> refused{0};
  auto checkThread = [&] {
    if (!ui_.IsUiThread() || std::this_thread::get_id() != uiId_) ++offThread;
  };

  UiThread::TimerId tick = ui_.StartTimer(1ms, true, [&] {
    checkThread();
    ++ticks;
  });
  for (int i = 0; i < 3; ++i)
    ui_.StartTimer(std::chrono::milliseconds(1 + 5 * i), false, [&, i] {
      checkThread();
      ++oneShots[static_cast<size_t>(i)];
    });

  std::vector<std::thread> channels;
  for (int c = 0; c < kChannels; ++c)
    channels.emplace_back([&, c] {
      EXPECT_FALSE(ui_.IsUiThread());
      for (int n = 0; n < kCalls; ++n) {
        bool ok = ui_.Sync([&, c, n] {
          checkThread();
          int& last = lastSeen[static_cast<size_t>(c)];
          if (n != last + 1) ++outOfOrder;
          last = n;
          ++ran;
        });
        if (!ok) ++refused;
      }
    });
  for (auto& t : channels)
    t.join();

  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ticks >= 5; })) << "the repeating timer stalled";
  WaitPast(20ms);
  ui_.StopTimer(tick);
  ASSERT_TRUE(ui_.Sync([&] {
    EXPECT_EQ(ran, kChannels * kCalls);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(oneShots, (std::vector<int>{1, 1, 1}));
    for (int last : lastSeen)
      EXPECT_EQ(last, kCalls - 1);
  }));
  EXPECT_EQ(offThread.load(), 0);
  EXPECT_FALSE(ui_.IsUiThread());
}

TEST_F(HeadlessUiThreadTest, PostsAndSyncsRunInOrderOfArrival) {
  StartLoop();
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    if (i % 2 == 0)
      ASSERT_TRUE(ui_.Post([&, i] { order.push_back(i); }));
    else
      ASSERT_TRUE(ui_.Sync([&, i] { order.push_back(i); }));
  }
  ASSERT_TRUE(ui_.Sync([&] {
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }));
}

TEST_F(HeadlessUiThreadTest, SyncOnTheUiThreadRunsAtOnce) {
  StartLoop();
  // Each context runs `outer` on the UI thread in its own way; a nested Sync
  // queued behind the running procedure would deadlock or run late.
  struct Case {
    const char* name;
    std::function<void(std::function<void()>)> runOnUi;
  };
  const Case cases[] = {
      {"inside a Sync'd procedure", [&](auto outer) { ASSERT_TRUE(ui_.Sync(outer)); }},
      {"inside a posted procedure", [&](auto outer) { ASSERT_TRUE(ui_.Post(outer)); }},
      {"inside a timer callback", [&](auto outer) { ui_.StartTimer(0ms, false, outer); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    std::atomic<bool> done{false};
    c.runOnUi([&] {
      steps.push_back("before");
      EXPECT_TRUE(ui_.Sync([&] {
        EXPECT_TRUE(ui_.IsUiThread());
        EXPECT_TRUE(ui_.Sync([&] { steps.push_back("nested twice"); }));
        steps.push_back("nested");
      }));
      steps.push_back("after");
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "nested twice", "nested", "after"}));
  }
}

TEST_F(HeadlessUiThreadTest, CallsMadeBeforeRunWaitForIt) {
  EXPECT_FALSE(ui_.IsUiThread()) << "no thread is the UI thread before Run";
  std::vector<int> order;
  ASSERT_TRUE(ui_.Post([&] { order.push_back(1); }));
  std::atomic<bool> synced{false};
  std::thread channel([&] { synced = ui_.Sync([&] { order.push_back(2); }); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(synced.load());
  StartLoop();
  channel.join();
  EXPECT_TRUE(synced.load());
  ASSERT_TRUE(ui_.Sync([&] { EXPECT_EQ(order, (std::vector<int>{1, 2})); }));
}

TEST_F(HeadlessUiThreadTest, StopFromAProcedureRefusesTheRestOfTheQueue) {
  StartLoop();
  std::atomic<bool> ran{false};
  // Both are queued before the first runs, since the UI thread is held first.
  Gate release;
  ASSERT_TRUE(ui_.Post([&] { EXPECT_TRUE(release.WaitFor(30s)); }));
  ASSERT_TRUE(ui_.Post([&] {
    ui_.Stop();
    EXPECT_FALSE(ui_.Sync([&] { ran = true; })) << "nothing runs once stopped, not even here";
  }));
  ASSERT_TRUE(ui_.Post([&] { ran = true; }));
  release.Open();
  EXPECT_EQ(JoinLoop(), 0);
  EXPECT_FALSE(ran);
}

TEST_F(HeadlessUiThreadTest, RunOnlyOnce) {
  ui_.Stop();
  EXPECT_EQ(ui_.Run(), 0) << "stopped before it began";
  EXPECT_EQ(ui_.Run(), -1);
  EXPECT_FALSE(ui_.IsUiThread());

  HeadlessUiThread other;
  std::thread loop([&] { EXPECT_EQ(other.Run(), 0); });
  ASSERT_TRUE(other.Sync([] {}));
  EXPECT_EQ(other.Run(), -1) << "a second Run while the first is running";
  EXPECT_FALSE(other.IsUiThread());
  other.Stop();
  loop.join();
}

TEST_F(HeadlessUiThreadTest, OneShotTimersFireOnceInOrderOfDeadline) {
  StartLoop();
  std::vector<int> fired;
  std::atomic<int> offThread{0};
  std::vector<UiThread::TimerId> ids;
  for (int delay : {30, 10, 20, 0})
    ids.push_back(ui_.StartTimer(std::chrono::milliseconds(delay), false, [&, delay] {
      if (!ui_.IsUiThread()) ++offThread;
      fired.push_back(delay);
    }));
  for (auto id : ids)
    EXPECT_NE(id, 0u);
  WaitPast(80ms);
  ASSERT_TRUE(ui_.Sync([&] { EXPECT_EQ(fired, (std::vector<int>{0, 10, 20, 30})); }));
  EXPECT_EQ(offThread.load(), 0);
  // Stopping a timer that has run out, or one that never existed, is harmless.
  ui_.StopTimer(ids[0]);
  ui_.StopTimer(0);
  ui_.StopTimer(987654);
  ASSERT_TRUE(ui_.Sync([] {}));
}

TEST_F(HeadlessUiThreadTest, RepeatingTimerStopsWhereverItIsStopped) {
  StartLoop();
  // Stopped from its own callback on the third run.
  int selfStopped = 0;
  UiThread::TimerId self = 0;
  ASSERT_TRUE(ui_.Sync([&] {
    self = ui_.StartTimer(1ms, true, [&] {
      if (++selfStopped == 3) ui_.StopTimer(self);
    });
  }));
  // Stopped from another thread once it has run a few times.
  std::atomic<int> fromOutside{0};
  auto outside = ui_.StartTimer(2ms, true, [&] { ++fromOutside; });
  EXPECT_TRUE(WaitUntil([&] { return fromOutside >= 3 && selfStopped >= 3; }));
  ui_.StopTimer(outside);
  int atStop = fromOutside;

  WaitPast(30ms);
  EXPECT_EQ(fromOutside.load(), atStop) << "fired after StopTimer returned";
  ASSERT_TRUE(ui_.Sync([&] { EXPECT_EQ(selfStopped, 3); }));
}

TEST_F(HeadlessUiThreadTest, StopTimerFromAChannelWaitsForARunningCallback) {
  StartLoop();
  Gate inside;
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  auto id = ui_.StartTimer(1ms, true, [&] {
    if (++calls > 1) return;
    inside.Open();
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  ASSERT_TRUE(inside.WaitFor(30s));
  ui_.StopTimer(id);
  // A channel that stops its timer may then free what the callback uses.
  EXPECT_TRUE(finished.load());
  WaitPast(20ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HeadlessUiThreadTest, NeitherTimersNorCallsStarveTheOther) {
  StartLoop();
  // A procedure that keeps re-posting itself leaves the queue never empty...
  std::atomic<bool> flooding{true};
  std::function<void()> flood = [&] {
    if (flooding) ui_.Post(flood);
  };
  ASSERT_TRUE(ui_.Post(flood));
  Gate fired;
  ui_.StartTimer(5ms, false, [&] { fired.Open(); });
  EXPECT_TRUE(fired.WaitFor(30s)) << "a stream of calls held the timer back";
  flooding = false;

  // ...and a timer due all the time leaves calls from a channel to run.
  std::atomic<int> ticks{0};
  auto busy = ui_.StartTimer(0ms, true, [&] { ++ticks; });
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(ui_.Sync([] {}));
  ui_.StopTimer(busy);
  EXPECT_GT(ticks.load(), 0);
}

TEST_F(HeadlessUiThreadTest, AFailingProcedureDoesNotStopTheLoop) {
  StartLoop();
  // A Sync caller gets the failure as if it had made the call itself.
  EXPECT_THROW(ui_.Sync([] { throw std::runtime_error("channel procedure"); }), std::runtime_error);
  // Posted calls and timers have nobody to tell; the loop reports and goes on.
  ASSERT_TRUE(ui_.Post([] { throw std::runtime_error("posted procedure"); }));
  std::atomic<int> ticks{0};
  auto id = ui_.StartTimer(1ms, true, [&] {
    ++ticks;
    throw 42;
  });
  EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; })) << "a throwing timer stopped repeating";
  ui_.StopTimer(id);
  bool ran = false;
  EXPECT_TRUE(ui_.Sync([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// How the loop is told to stop, and what Run() then returns.
struct StopCase {
  const char* name;
  std::function<void(HeadlessUiThread&)> stop;  // called on the test thread
  int runResult;
};

// Not in the fixture: a stop signal is taken by whichever loop reads it
// first, so only one loop may exist at a time here.
TEST(HeadlessUiThread, StopReleasesWaitingChannelsAndRefusesWhatIsQueued) {
  HeadlessUiThread::BlockStopSignals();  // before any of the test's threads exist
  Watchdog watchdog(120s);
  const StopCase cases[] = {
      {"Stop from a channel", [](HeadlessUiThread& ui) { ui.Stop(); }, 0},
      {"SIGTERM", [](HeadlessUiThread&) { kill(getpid(), SIGTERM); }, SIGTERM},
      {"SIGINT", [](HeadlessUiThread&) { kill(getpid(), SIGINT); }, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUiThread ui;
    int runResult = -2;
    std::thread loop([&] { runResult = ui.Run(); });

    // The UI thread is held in a procedure, so the calls below queue up.
    Gate entered, release;
    std::atomic<bool> heldFinished{false};
    EXPECT_TRUE(ui.Post([&] {
      entered.Open();
      EXPECT_TRUE(release.WaitFor(30s));
      heldFinished = true;
    }));
    EXPECT_TRUE(entered.WaitFor(30s));

    std::atomic<int> ranAfterStop{0};
    EXPECT_TRUE(ui.Post([&] { ++ranAfterStop; }));
    EXPECT_NE(ui.StartTimer(0ms, false, [&] { ++ranAfterStop; }), 0u);
    constexpr int kChannels = 3;
    std::atomic<int> released{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> channels;
    for (int i = 0; i < kChannels; ++i)
      channels.emplace_back([&] {
        if (!ui.Sync([&] { ++ranAfterStop; })) ++refused;
        ++released;
      });
    std::this_thread::sleep_for(50ms);  // lets the channels queue their calls
    EXPECT_EQ(released.load(), 0) << "a Sync returned while the UI thread was busy";

    c.stop(ui);
    for (auto& t : channels)
      t.join();  // released although the held procedure still runs
    EXPECT_EQ(refused.load(), kChannels);
    EXPECT_FALSE(heldFinished.load());
    EXPECT_FALSE(ui.Sync([&] { ++ranAfterStop; }));
    EXPECT_FALSE(ui.Post([&] { ++ranAfterStop; }));
    EXPECT_EQ(ui.StartTimer(0ms, false, [&] { ++ranAfterStop; }), 0u);

    release.Open();
    loop.join();
    EXPECT_TRUE(heldFinished.load()) << "Run returns after the running procedure ends";
    EXPECT_EQ(runResult, c.runResult);
    EXPECT_EQ(ranAfterStop.load(), 0);
    EXPECT_FALSE(ui.IsUiThread());
  }
}

TEST(HeadlessUiThread, StopsOnTerminationSignal) {
  // The signal is blocked in every thread and taken by the loop's watcher.
  HeadlessUiThread::BlockStopSignals();
  Watchdog watchdog(120s);
  HeadlessUiThread ui;
  std::thread sender([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(ui.Run(), SIGTERM);
  sender.join();
  EXPECT_FALSE(ui.Post([] {})) << "a stopped loop refuses new calls";
}

}  // namespace
}  // namespace tavo
