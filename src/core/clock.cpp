/*
 * Implements the real clock over std::chrono and a manual clock whose tick moves only forward,
 * when told to or on sleep, under its own mutex. A mutex-guarded shared pointer holds the clock
 * that CurrentClock hands out.
 */
#include "clock.h"

#include <thread>

namespace tavo {

std::int64_t SystemClock::TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Clock::TimePoint SystemClock::Now() {
  return std::chrono::system_clock::now();
}

void SystemClock::SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ManualClock::ManualClock(TimePoint start) : start_(start) {}

std::int64_t ManualClock::TickMs() {
  std::lock_guard lock(mutex_);
  return tick_;
}

Clock::TimePoint ManualClock::Now() {
  std::lock_guard lock(mutex_);
  return start_ + std::chrono::milliseconds(tick_);
}

void ManualClock::SleepMs(std::int64_t ms) {
  AdvanceMs(ms);
}

void ManualClock::AdvanceMs(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  // Non-positive steps are ignored, so the tick never goes backwards.
  if (ms > 0) tick_ += ms;
}

namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gClock = std::make_shared<SystemClock>();
}  // namespace

Clock& CurrentClock() {
  std::lock_guard lock(gClockMutex);
  return *gClock;
}

void SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(gClockMutex);
  // Passing null restores a fresh system clock.
  gClock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

}  // namespace tavo
