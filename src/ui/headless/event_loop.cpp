/*
 * Runs posted calls in FIFO order on the caller's thread, while a watcher thread waits for SIGINT
 * or SIGTERM with sigtimedwait and turns the first one into a stop. Both threads share the queue,
 * stopped_ and signal_ under one mutex. The watcher wakes every 200 ms to check quit_, which is
 * how the destructor ends it.
 */
#include "event_loop.h"

#include <pthread.h>
#include <signal.h>

namespace tavo {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void EventLoop::BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EventLoop::EventLoop() {
  watcher_ = std::thread([this] {
    sigset_t set = StopSignals();
    // sigtimedwait only takes signals that are blocked in the waiting thread, so the watcher
    // blocks them itself as well.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const timespec tick{0, 200'000'000};
    while (!quit_) {
      int sig = sigtimedwait(&set, nullptr, &tick);
      // A timeout or error returns -1, and the loop goes round to check quit_.
      if (sig <= 0) continue;
      std::lock_guard lock(mutex_);
      // Only the first stop is recorded: a later signal, or one after Stop(), leaves signal_
      // unchanged.
      if (!stopped_) signal_ = sig;
      stopped_ = true;
      wake_.notify_all();
    }
  });
}

EventLoop::~EventLoop() {
  // Stop first ends a running Run; quit_ then lets the watcher leave within one 200 ms tick, so
  // the join does not wait long.
  Stop();
  quit_ = true;
  watcher_.join();
}

bool EventLoop::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(std::move(fn));
  wake_.notify_all();
  return true;
}

int EventLoop::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (stopped_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while fn runs, so fn can itself call Post or Stop without deadlocking.
    lock.unlock();
    fn();
    lock.lock();
  }
  queue_.clear();  // calls left behind are refused, not run after the stop
  return signal_;
}

void EventLoop::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

}  // namespace tavo
