/*
 * Carries calls and timers from any thread onto Qt's GUI thread. Sync and Post hand procedures to
 * the CallQueue under mutex_. The queue's callback is Wake, which queues one RunOne event on
 * context_, and RunOne lets the queue run its oldest call. Timers are entries in timers_ backed by
 * QTimer children of context_, created on the GUI thread. firingTimer_ and timerDone_ let
 * StopTimer wait for a callback that is running. After Stop sets stopped_, Sync, Post and
 * StartTimer refuse.
 */
#include "qt_ui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <exception>

namespace tavo {
// The constructing thread is recorded as the GUI thread. context_ is a parentless QObject owned by
// this object.
QtUiThread::QtUiThread() : guiThread_(std::this_thread::get_id()), context_(new QObject) {}

QtUiThread::~QtUiThread() {
  Stop();
  // After Stop nothing posts to the context any more; deleting it drops the
  // events still queued for it and the timers it owns.
  delete context_;
}

bool QtUiThread::Sync(std::function<void()> fn) {
  if (IsUiThread()) {
    if (Stopped()) return false;
    fn();
    return true;
  }
  std::unique_lock lock(mutex_);
  // stopped_ is tested under the mutex the queue uses, so no call can enter after Stop has cleared
  // the queue.
  if (stopped_) return false;
  return calls_.Sync(lock, fn);
}

bool QtUiThread::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  calls_.Post(std::move(fn));
  return true;
}

void QtUiThread::Wake() {
  // Called with the mutex held and not stopped, so the context is alive.
  QMetaObject::invokeMethod(
      context_, [this] { RunOne(); }, Qt::QueuedConnection);
}

void QtUiThread::RunOne() {
  std::unique_lock lock(mutex_);
  calls_.RunOne(lock);
}

UiThread::TimerId QtUiThread::StartTimer(std::chrono::milliseconds interval, bool repeat,
                                         std::function<void()> fn) {
  // Negative intervals are clamped to zero.
  if (interval.count() < 0) interval = std::chrono::milliseconds(0);
  // The callback is held by shared_ptr so that FireTimer can keep a repeating callback alive while
  // running it without the lock.
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  std::unique_lock lock(mutex_);
  if (stopped_) return 0;
  // Ids start at 1, so the 0 returned after Stop never names a timer.
  TimerId id = nextTimer_++;
  timers_.emplace(id, Timer{std::move(shared), repeat, nullptr});
  if (std::this_thread::get_id() == guiThread_) {
    // CreateTimer takes mutex_ itself, and std::mutex is not recursive, so the lock is released
    // first.
    lock.unlock();
    CreateTimer(id, interval, repeat);
  } else {
    // The QTimer must be made on the GUI thread, so creation is queued there. The entry already
    // exists, so a StopTimer before creation erases it and CreateTimer then finds nothing.
    QMetaObject::invokeMethod(
        context_, [this, id, interval, repeat] { CreateTimer(id, interval, repeat); },
        Qt::QueuedConnection);
  }
  return id;
}

void QtUiThread::CreateTimer(TimerId id, std::chrono::milliseconds interval, bool repeat) {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end() || stopped_) return;  // stopped before it was made
  auto* timer = new QTimer(context_);
  timer->setSingleShot(!repeat);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_, [this, id] { FireTimer(id); });
  timer->start(static_cast<int>(interval.count()));
  it->second.timer = timer;
}

void QtUiThread::FireTimer(TimerId id) {
  std::shared_ptr<std::function<void()>> fn;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end() || stopped_) return;
    if (it->second.repeat) {
      fn = it->second.fn;
    } else {
      fn = std::move(it->second.fn);
      // A one-shot entry is removed before the callback runs, so later lookups of this id find
      // nothing.
      it->second.timer->deleteLater();
      timers_.erase(it);
    }
    firingTimer_ = id;
  }
  try {
    (*fn)();
  } catch (...) {
    ReportUiFailure(std::current_exception());
  }
  // The reference is dropped before firingTimer_ is cleared. If StopTimer already dropped its own,
  // the callback is destroyed here before the waiting thread goes on.
  fn.reset();
  std::lock_guard lock(mutex_);
  firingTimer_ = 0;
  timerDone_.notify_all();
}

void QtUiThread::StopTimer(TimerId id) {
  std::shared_ptr<std::function<void()>> dropped;  // destroyed after the lock is released
  std::unique_lock lock(mutex_);
  if (auto it = timers_.find(id); it != timers_.end()) {
    dropped = std::move(it->second.fn);
    if (it->second.timer != nullptr) it->second.timer->deleteLater();
    timers_.erase(it);
  }
  // The wait is only off the GUI thread. On the GUI thread a running callback would be the caller
  // itself, and the wait would never end.
  if (id != 0 && std::this_thread::get_id() != guiThread_)
    timerDone_.wait(lock, [&] { return firingTimer_ != id; });
}

bool QtUiThread::IsUiThread() const {
  return std::this_thread::get_id() == guiThread_;
}

void QtUiThread::Stop() {
  std::deque<std::function<void()>> dropped;
  std::map<TimerId, Timer> timers;
  {
    std::lock_guard lock(mutex_);
    // A second Stop returns at once.
    if (stopped_) return;
    stopped_ = true;
    // Waiting callers are released; only posted procedures are dropped here.
    dropped = calls_.Clear();
    timers.swap(timers_);
    // The QTimers are deleted through deleteLater because Stop may run on a thread other than the
    // one that owns them.
    for (auto& [id, t] : timers)
      if (t.timer != nullptr) t.timer->deleteLater();
  }
  // Procedures and timer callbacks are destroyed outside the lock.
}

bool QtUiThread::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace tavo
