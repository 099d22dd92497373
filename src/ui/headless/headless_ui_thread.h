#pragma once
// The UI thread of the headless front end: an event loop on whichever thread
// calls Run() (the main thread in the server). It runs the calls handed to it
// one at a time in order of arrival, fires timers between them, and stops on
// Stop() or on SIGINT/SIGTERM (unless a stop-request handler takes the
// signals, so that the server can stop its channels first).
//
// No lock is held while a procedure or timer runs, so a procedure may call
// back into this object (Sync, Post, timers, Stop) freely.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channels/base/call_queue.h"
#include "channels/base/ui_thread.h"

namespace tavo {

class HeadlessUiThread final : public UiThread {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, so that threads started
  // afterwards inherit the mask and only the signal watcher sees them.
  // Call before any other thread is started.
  static void BlockStopSignals();

  // Starts the signal watcher; throws std::system_error when it cannot.
  HeadlessUiThread();
  // Stops the loop (refusing whatever is still queued) and ends the watcher.
  // Run() must have returned, or never be called, by then.
  ~HeadlessUiThread() override;
  HeadlessUiThread(const HeadlessUiThread&) = delete;
  HeadlessUiThread& operator=(const HeadlessUiThread&) = delete;

  // From another thread: waits until fn has run on the UI thread and returns
  // true, or returns false without running fn once the loop stops. Calls
  // queued before Run() wait for it. If fn throws, the exception is caught on
  // the UI thread and rethrown here, as if fn had been called directly.
  // On the UI thread fn runs at once (exceptions pass straight through).
  bool Sync(std::function<void()> fn) override;
  // An exception from a posted call is reported on stderr; the loop goes on.
  bool Post(std::function<void()> fn) override;
  // Returns 0 (no timer) once the loop has stopped. An exception from the
  // callback is reported on stderr; a repeating timer keeps running.
  // A repeating timer that falls behind skips the missed ticks.
  TimerId StartTimer(std::chrono::milliseconds interval, bool repeat,
                     std::function<void()> fn) override;
  // Any thread, also the timer's own callback. From another thread it waits
  // for a callback of this timer that is already running, so once it returns
  // the callback neither runs nor will run again (the callback must not wait
  // for the thread that stops it).
  void StopTimer(TimerId id) override;
  // True only on the thread currently inside Run().
  bool IsUiThread() const override;

  // Makes the calling thread the UI thread until Stop() or a stop signal;
  // returns the signal number, or 0 for Stop(). Returns after the procedure
  // that is running when the stop comes has ended. Only the first call runs
  // the loop; any later call returns -1 at once.
  int Run();
  // Any thread. Everything still queued is refused (waiting Sync callers get
  // false) and nothing runs after the current procedure.
  void Stop();

  // With a handler set, SIGINT and SIGTERM no longer stop the loop: each one
  // queues a call of the handler (with the signal number) on the UI thread,
  // and the handler decides when to call Stop(). Run() then returns the
  // first such signal. Set it before Run().
  void SetStopRequestHandler(std::function<void(int signal)> handler);

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds interval;
    bool repeat;
    std::shared_ptr<std::function<void()>> fn;  // shared so StopTimer may drop it mid-call
  };

  // Marks the loop stopped and releases every waiting Sync caller with false.
  // Posted calls stay queued until Run() drops them on the UI thread.
  void StopLocked(int signal);
  std::map<TimerId, Timer>::iterator NextTimer();  // the earliest due, or end()
  // Runs the earliest due timer's callback with the lock released; false
  // when no timer is due.
  bool FireDueTimer(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the loop waits here for calls, timers and the stop
  CallQueue calls_{[this] { wake_.notify_one(); }};  // guarded by mutex_
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  TimerId firingTimer_ = 0;            // the timer whose callback is running
  std::condition_variable timerDone_;  // notified when that callback ends
  bool started_ = false;
  bool stopped_ = false;
  int signal_ = 0;
  int requestedSignal_ = 0;  // the first signal handed to the stop-request handler
  std::shared_ptr<std::function<void(int)>> stopRequest_;
  std::thread::id uiThread_;  // set while Run() is active

  int quitFd_ = -1;    // eventfd that ends the watcher
  int signalFd_ = -1;  // signalfd for SIGINT and SIGTERM
  std::thread watcher_;
};

}  // namespace tavo
