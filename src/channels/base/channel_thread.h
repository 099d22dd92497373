#pragma once
// A channel is a thread: created with its settings read (not running yet),
// started, asked to terminate, and ending on its own when its Execute
// returns. Its end is reported on the UI thread. No exception leaves the
// thread: one that escapes Execute ends the channel like a normal return.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "channels/base/ui_thread.h"

namespace tavo {

class ChannelThread {
 public:
  using EndNotification = std::function<void(ChannelThread& channel)>;

  explicit ChannelThread(UiThread* ui) : ui_(ui) {}
  // Asks the thread to terminate and waits for it.
  virtual ~ChannelThread();
  ChannelThread(const ChannelThread&) = delete;
  ChannelThread& operator=(const ChannelThread&) = delete;

  // Set before Start: runs on the UI thread once Execute has returned.
  void SetEndNotification(EndNotification fn) { onEnd_ = std::move(fn); }
  // Set before Start: runs on the channel's own thread before Execute (the
  // factory sets the thread's priority there).
  void SetStartHook(std::function<void()> fn) { onStart_ = std::move(fn); }
  void Start();
  void Terminate() {
    terminated_ = true;
    std::lock_guard lock(wakeMutex_);
    wake_.notify_all();
  }
  bool Terminated() const { return terminated_; }
  bool Running() const { return running_; }
  // Waits for the thread to end (not from the thread itself).
  void Join();

 protected:
  // The channel's loop; it returns once Terminated() is true (or on its own).
  virtual void Execute() = 0;
  // Runs on the channel's thread once Execute has returned (or thrown).
  virtual void Finished() {}
  // Sleeps for the time given, or until the channel is asked to terminate,
  // in one wait.
  void PauseUnlessTerminated(std::chrono::microseconds time) {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, time, [this] { return terminated_.load(); });
  }
  // Like PauseUnlessTerminated, but ends on the next beat of a clock shared
  // by every channel (kBeat apart) at or before the time given, and never
  // before half of it: busy lines whose pauses end on the same beat are
  // woken together, so the processor wakes once for all of them rather than
  // once for each. Returns the time it was meant to sleep.
  static constexpr std::chrono::milliseconds kBeat{20};
  std::chrono::microseconds PauseUntilBeat(std::chrono::microseconds time);

 private:
  void Run();

  UiThread* ui_;
  EndNotification onEnd_;
  std::function<void()> onStart_;
  std::atomic<bool> terminated_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace tavo
