/*
 * Implements the queue of calls handed to the UI thread. Sync and Post append a Call under the
 * owner's lock and wake the UI thread. RunOne takes the front call, runs it unlocked, relocks, and
 * for a Sync caller records the outcome and notifies it. A Sync call's Waiter lives on the
 * caller's stack, so it must be marked and notified before that caller can return; RefuseWaiting
 * and Clear do this for calls that will not run.
 */
#include "channels/base/call_queue.h"

#include <cstdio>
#include <string>

#include "core/console_line.h"

namespace tavo {

struct CallQueue::Waiter {
  enum class State { kQueued, kRan, kRefused };
  explicit Waiter(std::function<void()>* f) : fn(f) {}
  std::function<void()>* fn;  // owned by the caller
  State state = State::kQueued;
  std::exception_ptr error;
  std::condition_variable done;  // notified with the owner's lock held
};

bool CallQueue::Sync(std::unique_lock<std::mutex>& lock, std::function<void()>& fn) {
  Waiter waiter(&fn);
  calls_.push_back(Call{nullptr, &waiter});
  wake_();
  // wait releases the lock while blocked and retakes it before the predicate is checked, so a
  // spurious wakeup cannot end the wait while the call is still queued.
  waiter.done.wait(lock, [&] { return waiter.state != Waiter::State::kQueued; });
  if (waiter.state == Waiter::State::kRefused) return false;
  if (waiter.error) {
    lock.unlock();
    std::rethrow_exception(waiter.error);
  }
  return true;
}

void CallQueue::Post(std::function<void()> fn) {
  calls_.push_back(Call{std::move(fn), nullptr});
  wake_();
}

void CallQueue::RunOne(std::unique_lock<std::mutex>& lock) {
  if (calls_.empty()) return;
  Call call = std::move(calls_.front());
  calls_.pop_front();
  lock.unlock();
  std::exception_ptr error;
  try {
    if (call.waiter != nullptr)
      (*call.waiter->fn)();
    else
      call.fn();
  } catch (...) {
    error = std::current_exception();
  }
  call.fn = nullptr;  // a posted procedure ends here, outside the lock
  if (call.waiter == nullptr && error) ReportUiFailure(error);
  lock.lock();
  // Only a Sync call gets here with a waiter; its error and state are set together after
  // relocking, so the waking caller reads both consistently.
  if (call.waiter == nullptr) return;
  call.waiter->error = error;
  call.waiter->state = Waiter::State::kRan;
  call.waiter->done.notify_one();
}

void CallQueue::RefuseWaiting() {
  // Waiting callers own their procedures, so nothing is destroyed here.
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->waiter == nullptr) {
      ++it;
      continue;
    }
    it->waiter->state = Waiter::State::kRefused;
    it->waiter->done.notify_one();
    // erase removes the Call that points to this Waiter, so RunOne can no longer reach the
    // caller's stack object once the caller has been released.
    it = calls_.erase(it);
  }
}

std::deque<std::function<void()>> CallQueue::Clear() {
  RefuseWaiting();
  std::deque<std::function<void()>> posted;
  for (auto& call : calls_)
    posted.push_back(std::move(call.fn));
  calls_.clear();
  return posted;
}

void ReportUiFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    WriteConsoleLine(stderr, ConsolePriority::kError,
                     std::string("tavo: Uventet feil på brukerflatetråden: ") + e.what());
  } catch (...) {
    WriteConsoleLine(stderr, ConsolePriority::kError, "tavo: Uventet feil på brukerflatetråden");
  }
}

}  // namespace tavo
