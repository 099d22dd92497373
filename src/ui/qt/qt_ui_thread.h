#pragma once
// The UI thread of the window front end: Qt's GUI thread. Calls handed over
// from channel threads are queued here and each is run from one queued event
// of the GUI thread's event loop, so they run between the window's own events
// (also inside the nested loop of a modal box). Timers are QTimers on the GUI
// thread.
//
// Stop() (the window has closed and every channel has ended, or the program
// is going down) refuses everything from then on: waiting Sync callers are
// released with false, queued calls are dropped and timers no longer fire.
// No lock is held while a procedure or timer runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channels/base/call_queue.h"
#include "channels/base/ui_thread.h"

class QObject;
class QTimer;

namespace tavo {

class QtUiThread final : public UiThread {
 public:
  // Create on the GUI thread once the QApplication exists; that thread is
  // the UI thread for the object's lifetime.
  QtUiThread();
  ~QtUiThread() override;
  QtUiThread(const QtUiThread&) = delete;
  QtUiThread& operator=(const QtUiThread&) = delete;

  // From another thread: waits until fn has run on the GUI thread (true) or
  // the UI thread stops first (false, fn did not run). An exception from fn
  // is rethrown here. On the GUI thread fn runs at once.
  bool Sync(std::function<void()> fn) override;
  // Queues fn; an exception from it is reported on stderr.
  bool Post(std::function<void()> fn) override;
  // Any thread. 0 once stopped.
  TimerId StartTimer(std::chrono::milliseconds interval, bool repeat,
                     std::function<void()> fn) override;
  // Any thread. From another thread it also waits for a callback of this
  // timer that is running, so afterwards the callback neither runs nor will.
  void StopTimer(TimerId id) override;
  bool IsUiThread() const override;

  // Any thread; see above.
  void Stop();
  bool Stopped() const;

 private:
  struct Timer {
    std::shared_ptr<std::function<void()>> fn;
    bool repeat = false;
    QTimer* timer = nullptr;  // null until created on the GUI thread
  };

  void Wake();    // queues one RunOne on the GUI thread (with the mutex held)
  void RunOne();  // GUI thread: runs the oldest queued call
  void CreateTimer(TimerId id, std::chrono::milliseconds interval, bool repeat);
  void FireTimer(TimerId id);  // GUI thread

  std::thread::id guiThread_;
  QObject* context_;  // receiver of the queued events; owns the QTimers

  mutable std::mutex mutex_;
  CallQueue calls_{[this] { Wake(); }};  // guarded by mutex_
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  TimerId firingTimer_ = 0;
  std::condition_variable timerDone_;
  bool stopped_ = false;
};

}  // namespace tavo
