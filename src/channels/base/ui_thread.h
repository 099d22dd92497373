#pragma once
// The user-interface thread as the channels see it. That single thread owns
// the machine status table and the status grid, plus console and timers.
// A channel hands it short procedures and waits for them (Sync), so these
// models are only ever touched on that thread and need no lock.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavo {

class UiThread {
 public:
  using TimerId = std::uint64_t;

  virtual ~UiThread() = default;

  // Runs fn on the UI thread between two of its events while the caller
  // waits. Called on the UI thread itself, fn runs at once. False when the
  // loop has stopped (or stops while the call waits): fn did not run.
  virtual bool Sync(std::function<void()> fn) = 0;
  // Queues fn to run on the UI thread; false when the loop has stopped.
  virtual bool Post(std::function<void()> fn) = 0;
  // Runs fn on the UI thread after the interval, once or every interval.
  virtual TimerId StartTimer(std::chrono::milliseconds interval, bool repeat,
                             std::function<void()> fn) = 0;
  // Stops a timer; a timer that already ran out (or an unknown id) is ignored.
  virtual void StopTimer(TimerId id) = 0;
  virtual bool IsUiThread() const = 0;
};

}  // namespace tavo
