#include "qt_ui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace tavo {
namespace {

// A posted call or a timer has nobody to hand its failure to.
void ReportFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr,
                 "tavo: Uventet feil p\xC3\xA5 brukerflatetr\xC3\xA5"
                 "den: %s\n",
                 e.what());
  } catch (...) {
    std::fprintf(stderr,
                 "tavo: Uventet feil p\xC3\xA5 brukerflatetr\xC3\xA5"
                 "den\n");
  }
}

}  // namespace

struct QtUiThread::Waiter {
  enum class State { kQueued, kRan, kRefused };
  explicit Waiter(std::function<void()>* f) : fn(f) {}
  std::function<void()>* fn;  // owned by the caller
  State state = State::kQueued;
  std::exception_ptr error;
  std::condition_variable done;  // notified with the mutex held
};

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
  if (stopped_) return false;
  Waiter waiter(&fn);
  queue_.push_back(Call{nullptr, &waiter});
  Wake();
  waiter.done.wait(lock, [&] { return waiter.state != Waiter::State::kQueued; });
  if (waiter.state == Waiter::State::kRefused) return false;
  if (waiter.error) {
    lock.unlock();
    std::rethrow_exception(waiter.error);
  }
  return true;
}

bool QtUiThread::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(Call{std::move(fn), nullptr});
  Wake();
  return true;
}

void QtUiThread::Wake() {
  // Called with the mutex held and not stopped, so the context is alive.
  QMetaObject::invokeMethod(
      context_, [this] { RunOne(); }, Qt::QueuedConnection);
}

void QtUiThread::RunOne() {
  std::unique_lock lock(mutex_);
  if (queue_.empty()) return;
  Call call = std::move(queue_.front());
  queue_.pop_front();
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
  call.fn = nullptr;
  if (call.waiter == nullptr) {
    if (error) ReportFailure(error);
    return;
  }
  lock.lock();
  call.waiter->error = error;
  call.waiter->state = Waiter::State::kRan;
  call.waiter->done.notify_one();
}

UiThread::TimerId QtUiThread::StartTimer(std::chrono::milliseconds interval, bool repeat,
                                         std::function<void()> fn) {
  if (interval.count() < 0) interval = std::chrono::milliseconds(0);
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  std::unique_lock lock(mutex_);
  if (stopped_) return 0;
  TimerId id = nextTimer_++;
  timers_.emplace(id, Timer{std::move(shared), repeat, nullptr});
  if (std::this_thread::get_id() == guiThread_) {
    lock.unlock();
    CreateTimer(id, interval, repeat);
  } else {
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
      it->second.timer->deleteLater();
      timers_.erase(it);
    }
    firingTimer_ = id;
  }
  try {
    (*fn)();
  } catch (...) {
    ReportFailure(std::current_exception());
  }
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
  if (id != 0 && std::this_thread::get_id() != guiThread_)
    timerDone_.wait(lock, [&] { return firingTimer_ != id; });
}

bool QtUiThread::IsUiThread() const {
  return std::this_thread::get_id() == guiThread_;
}

void QtUiThread::Stop() {
  std::deque<Call> dropped;
  std::map<TimerId, Timer> timers;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& call : queue_) {
      if (call.waiter == nullptr) continue;
      call.waiter->state = Waiter::State::kRefused;
      call.waiter->done.notify_one();
    }
    // Waiting callers own their procedures; only posted ones are dropped here.
    for (auto& call : queue_)
      if (call.waiter == nullptr) dropped.push_back(std::move(call));
    queue_.clear();
    timers.swap(timers_);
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
