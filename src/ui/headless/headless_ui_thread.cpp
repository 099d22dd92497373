#include "headless_ui_thread.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <system_error>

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

void HeadlessUiThread::BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HeadlessUiThread::HeadlessUiThread() {
  sigset_t set = StopSignals();
  quitFd_ = eventfd(0, EFD_CLOEXEC);
  if (quitFd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0) {
    int err = errno;
    close(quitFd_);
    throw std::system_error(err, std::system_category(), "signalfd");
  }
  // The watcher starts with the signals blocked, so none reaches it as a
  // plain signal before it begins to read them from the descriptor.
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  watcher_ = std::thread([this] {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info;
      if (read(signalFd_, &info, sizeof info) != sizeof info) continue;
      std::lock_guard lock(mutex_);
      const int signo = static_cast<int>(info.ssi_signo);
      if (stopRequest_ && !stopped_) {
        if (requestedSignal_ == 0) requestedSignal_ = signo;
        calls_.Post([handler = stopRequest_, signo] { (*handler)(signo); });
      } else {
        StopLocked(signo);
      }
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

HeadlessUiThread::~HeadlessUiThread() {
  Stop();
  std::uint64_t one = 1;
  while (write(quitFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_.join();
  close(signalFd_);
  close(quitFd_);
}

bool HeadlessUiThread::Sync(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  if (uiThread_ == std::this_thread::get_id()) {
    lock.unlock();
    fn();
    return true;
  }
  return calls_.Sync(lock, fn);
}

bool HeadlessUiThread::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  calls_.Post(std::move(fn));
  return true;
}

UiThread::TimerId HeadlessUiThread::StartTimer(std::chrono::milliseconds interval, bool repeat,
                                               std::function<void()> fn) {
  if (interval.count() < 0) interval = std::chrono::milliseconds(0);
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  std::lock_guard lock(mutex_);
  if (stopped_) return 0;
  TimerId id = nextTimer_++;
  timers_.emplace(
      id, Timer{std::chrono::steady_clock::now() + interval, interval, repeat, std::move(shared)});
  wake_.notify_one();
  return id;
}

void HeadlessUiThread::StopTimer(TimerId id) {
  std::shared_ptr<std::function<void()>> dropped;  // destroyed after the lock is released
  std::unique_lock lock(mutex_);
  if (auto it = timers_.find(id); it != timers_.end()) {
    dropped = std::move(it->second.fn);
    timers_.erase(it);
  }
  // Another thread waits for a callback already under way, so that once this
  // returns the callback is neither running nor about to run.
  if (id != 0 && uiThread_ != std::this_thread::get_id())
    timerDone_.wait(lock, [&] { return firingTimer_ != id; });
}

bool HeadlessUiThread::IsUiThread() const {
  std::lock_guard lock(mutex_);
  return uiThread_ == std::this_thread::get_id();
}

int HeadlessUiThread::Run() {
  std::deque<std::function<void()>> leftCalls;
  std::map<TimerId, Timer> leftTimers;
  std::unique_lock lock(mutex_);
  if (started_) return -1;
  started_ = true;
  uiThread_ = std::this_thread::get_id();
  while (!stopped_) {
    // At most one timer and one call a round, so neither can starve the other.
    bool busy = FireDueTimer(lock);
    if (stopped_) break;
    if (!calls_.Empty()) {
      calls_.RunOne(lock);
      busy = true;
    }
    if (busy) continue;
    auto next = NextTimer();
    if (next == timers_.end()) {
      wake_.wait(lock);
    } else {
      // A copy: the timer may be stopped, and its entry freed, while we wait.
      auto due = next->second.due;
      wake_.wait_until(lock, due);
    }
  }
  // Posted calls and timers left behind are dropped here, on the UI thread
  // that owns whatever they hold, and outside the lock.
  leftCalls = calls_.Clear();
  leftTimers.swap(timers_);
  int signal = signal_;
  lock.unlock();
  leftCalls.clear();
  leftTimers.clear();
  lock.lock();
  uiThread_ = std::thread::id();
  return signal;
}

void HeadlessUiThread::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked(0);
}

void HeadlessUiThread::SetStopRequestHandler(std::function<void(int signal)> handler) {
  std::lock_guard lock(mutex_);
  if (handler)
    stopRequest_ = std::make_shared<std::function<void(int)>>(std::move(handler));
  else
    stopRequest_.reset();
}

void HeadlessUiThread::StopLocked(int signal) {
  if (!stopped_) signal_ = signal != 0 ? signal : requestedSignal_;
  stopped_ = true;
  // Waiting Sync callers are released at once; posted calls stay until Run()
  // drops them on the UI thread.
  calls_.RefuseWaiting();
  wake_.notify_all();
}

std::map<UiThread::TimerId, HeadlessUiThread::Timer>::iterator HeadlessUiThread::NextTimer() {
  auto next = timers_.begin();
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.due < next->second.due) next = it;
  return next;
}

bool HeadlessUiThread::FireDueTimer(std::unique_lock<std::mutex>& lock) {
  auto now = std::chrono::steady_clock::now();
  auto it = NextTimer();
  if (it == timers_.end() || it->second.due > now) return false;
  TimerId id = it->first;
  std::shared_ptr<std::function<void()>> fn;
  if (it->second.repeat) {
    fn = it->second.fn;
    it->second.due += it->second.interval;
    if (it->second.due <= now) it->second.due = now + it->second.interval;
  } else {
    fn = std::move(it->second.fn);
    timers_.erase(it);
  }
  firingTimer_ = id;
  lock.unlock();
  try {
    (*fn)();
  } catch (...) {
    ReportUiFailure(std::current_exception());
  }
  fn.reset();  // a stopped or one-shot timer's procedure ends here, outside the lock
  lock.lock();
  firingTimer_ = 0;
  timerDone_.notify_all();
  return true;
}

}  // namespace tavo
