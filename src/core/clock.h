#pragma once
// Time as the channels see it: a millisecond tick for pauses, the wall-clock
// time for log texts, and sleeping. Tests put a manual clock in its place so
// that operator-scale waits take no real time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tavo {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start, never going backwards.
  virtual std::int64_t TickMs() = 0;
  // The current local wall-clock time.
  virtual TimePoint Now() = 0;
  virtual void SleepMs(std::int64_t ms) = 0;
};

// The real clock (steady tick, system time, real sleeping).
class SystemClock : public Clock {
 public:
  std::int64_t TickMs() override;
  TimePoint Now() override;
  void SleepMs(std::int64_t ms) override;
};

// A clock that moves only when told; sleeping advances it at once.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50));
  std::int64_t TickMs() override;
  TimePoint Now() override;
  void SleepMs(std::int64_t ms) override;
  void AdvanceMs(std::int64_t ms);

 private:
  std::mutex mutex_;
  std::int64_t tick_ = 0;
  TimePoint start_;
};

// The clock in use (the system clock unless a test installed another).
Clock& CurrentClock();
void SetClock(std::shared_ptr<Clock> clock);

}  // namespace tavo
