#pragma once
// Calls handed to the UI thread by other threads, run there one at a time in
// order of arrival. A Sync caller waits until its call has run (an exception
// from the call is rethrown to the caller) or has been refused; a posted call
// runs unobserved, and an exception from it is reported on standard error.
// Both UI threads (headless and Qt) queue their calls here; each decides
// itself when and on which event the queue is served.
//
// The queue has no lock of its own: its owner guards it with the mutex that
// also guards its stop flag and timers, and holds that mutex (the lock passed
// in) around every call here. No lock is held while a queued call runs.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace tavo {

class CallQueue {
 public:
  // wake runs with the owner's lock held each time a call has been queued;
  // it makes the UI thread look at the queue.
  explicit CallQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Not on the UI thread. Queues fn and waits (the lock released meanwhile)
  // until it has run (true) or has been refused (false: fn did not run). An
  // exception from fn is rethrown here, with the lock released. fn stays the
  // caller's: a refused call is never destroyed by the queue.
  bool Sync(std::unique_lock<std::mutex>& lock, std::function<void()>& fn);
  void Post(std::function<void()> fn);
  bool Empty() const { return calls_.empty(); }

  // On the UI thread: runs the oldest call with the lock released and takes
  // the lock again before returning. Nothing happens when the queue is empty.
  void RunOne(std::unique_lock<std::mutex>& lock);

  // Releases every waiting Sync caller with false; posted calls stay queued.
  void RefuseWaiting();
  // Refuses the waiting callers and takes the posted calls out of the queue,
  // so that the owner destroys them where it wants (outside the lock).
  std::deque<std::function<void()>> Clear();

 private:
  struct Waiter;
  struct Call {
    std::function<void()> fn;
    Waiter* waiter = nullptr;  // null for a posted call
  };

  std::function<void()> wake_;
  std::deque<Call> calls_;
};

// Reports on standard error the failure of a posted call or of a timer's
// callback, which have nobody to hand it to.
void ReportUiFailure(std::exception_ptr error);

}  // namespace tavo
