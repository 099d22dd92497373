#pragma once
// A channel's loop, without the thread that runs it: its start hook, the
// loop itself (Execute), the end reported on the UI thread, and the flag that
// tells the loop to end, with the pauses that wake on it. The thread belongs
// to a ChannelSlot, which also owns the channel and stops and joins the
// thread before the channel is destroyed. No exception leaves the loop: one
// that escapes Execute ends the channel like a normal return.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "channels/base/ui_thread.h"

namespace tavo {

class ChannelLoop {
 public:
  using EndNotification = std::function<void(ChannelLoop& channel)>;

  explicit ChannelLoop(UiThread* ui) : ui_(ui) {}
  virtual ~ChannelLoop() = default;
  ChannelLoop(const ChannelLoop&) = delete;
  ChannelLoop& operator=(const ChannelLoop&) = delete;

  // Set before the slot starts the loop: runs on the UI thread once Execute
  // has returned.
  void SetEndNotification(EndNotification fn) { onEnd_ = std::move(fn); }
  // Set before the slot starts the loop: runs on the channel's own thread
  // before Execute (the factory sets the thread's priority there).
  void SetStartHook(std::function<void()> fn) { onStart_ = std::move(fn); }
  void Terminate() {
    terminated_ = true;
    std::lock_guard lock(wakeMutex_);
    wake_.notify_all();
  }
  bool Terminated() const { return terminated_; }
  bool Running() const { return running_; }

  // The whole life of the loop on the calling thread (the slot's): the
  // start hook, Execute and the end notification.
  void Run();
  // Marks the loop as running before its thread is made, so that Running()
  // is true from the moment the slot starts it.
  void MarkStarting() { running_ = true; }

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

 protected:
  // The channel's loop; it returns once Terminated() is true (or on its own).
  virtual void Execute() = 0;
  // Runs on the channel's thread once Execute has returned (or thrown).
  virtual void Finished() {}

 private:
  UiThread* ui_;
  EndNotification onEnd_;
  std::function<void()> onStart_;
  std::atomic<bool> terminated_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
};

}  // namespace tavo
