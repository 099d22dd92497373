#pragma once
// The machine channels of the operator window: one slot per machine, filled
// from the configuration through the protocol table, started, restarted (by
// hand or by the restart timer) and stopped for shutdown. The manager lives
// on the UI thread: every member is called there, and every end of a channel
// is reported there.
//
// Waits (a restart waiting for the old channel to end, the shutdown waiting
// for every channel) never block the UI thread: they are steps on UI timers
// or callbacks run when the last channel has ended, so the UI loop keeps
// serving the synchronised calls of the channels that are ending.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/base/channel.h"
#include "channels/base/channel_links.h"
#include "channels/base/channel_slot.h"
#include "channels/base/machine_records.h"

namespace tavo {

// The pauses of the channel table.
struct ChannelTiming {
  // Each pause of a restart (the spacing of the checks while the old
  // channel ends, and the pauses before the new one is created).
  std::chrono::milliseconds restartStep{1000};
  // Checks before a restart gives up on a channel that does not end.
  int restartTries = 20;
  // Replaces the restart timer's interval (key Restart of Program, in
  // minutes) when above zero; the timer still runs only when the key is
  // above zero.
  // For tests, which cannot wait minutes.
  std::chrono::milliseconds restartInterval{0};
};

class ChannelManager {
 public:
  using Timing = ChannelTiming;
  // Creates the channel of a table number for a machine; null when the
  // protocol has no channel class.
  using Factory = std::function<std::unique_ptr<tavo::Channel>(int protocol, int machine,
                                                               const ChannelLinks& links)>;

  // links.ui is required; the grid may be null (nothing is shown then).
  explicit ChannelManager(ChannelLinks links, Timing timing = {});
  // Call on the UI thread once every channel has ended (StopAll has called
  // back), or after the UI loop has stopped: channels still running are
  // asked to terminate and waited for.
  ~ChannelManager();
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // The class table in use (the default creates every protocol that has a
  // class); tests put channels of their own in its place.
  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  static std::unique_ptr<tavo::Channel> DefaultFactory(int protocol, int machine,
                                                       const ChannelLinks& links);

  // Called when the last running channel has ended on its own (no restart
  // or shutdown was stopping channels and the restart timer is off): the
  // front end closes, which normally means StopAll and the end of the loop.
  void SetCloseRequest(std::function<void()> fn) { closeRequest_ = std::move(fn); }

  // Key Maskiner of Program: default 1 (also for a value that is no
  // number), at most 100; 0 for a value below 1.
  static int ReadMachineCount();
  // What is wrong with key Maskiner, for a warning: a value that is no
  // number (1 is used) or one below 1 (no machine runs). Empty when nothing
  // is wrong; a missing or empty key means 1.
  static std::string MachineCountProblem();

  // Creates and starts the channel of machine n (1..100). False when no
  // channel was created (the row then says why), when a channel still
  // occupies the slot, or during shutdown.
  bool CreateChannel(int n);
  // Reads the machine count and creates every machine's channel; starts the
  // restart timer when one is configured. A Maskiner key that is wrong is
  // shown once as a warning. Only the first call does anything.
  void StartAllChannels();
  // Stops machine n's channel and creates it anew. The restart runs in steps
  // on UI timers; done (optional) gets whether a channel creation was
  // attempted (false: the old channel did not end in time, a restart of the
  // machine was already under way, the machine is out of range, or shutdown
  // began). Returns false when the restart was refused at once.
  bool RestartChannel(int n, std::function<void(bool restarted)> done = {});
  // The two halves of a restart for callers that do something in between:
  // StopChannel ends the channel (done(false) when it did not end in time);
  // RecreateChannel shows "Restarter", empties the message cell (and the
  // count cell when clearCount), pauses and creates the channel.
  bool StopChannel(int n, std::function<void(bool stopped)> done);
  bool RecreateChannel(int n, bool clearCount, std::function<void(bool created)> done = {});

  // Shutdown: every channel is asked to terminate, the stop-in-progress flag
  // is set for good, and stopped runs once the running count is zero (at
  // once when no channel runs or the channels were never started). No
  // channel is created afterwards.
  void StopAll(std::function<void()> stopped);

  // The end notification of every channel (UI thread).
  void ChannelEnded(int n, ChannelLoop& channel);

  int MachineCount() const { return machineCount_; }
  int RunningCount() const { return running_; }
  bool Started() const { return started_; }
  bool StopInProgress() const { return shuttingDown_ || stopping_ > 0; }
  bool ShuttingDown() const { return shuttingDown_; }
  bool ChannelRunning(int n) const { return Valid(n) && static_cast<bool>(slots_[n]); }
  bool ChannelActive(int n) const { return Valid(n) && active_[n]; }
  bool InTwoWaySet(int n) const { return Valid(n) && twoWay_[n]; }
  bool InCommandSet(int n) const { return Valid(n) && command_[n]; }
  bool RestartTimerOn() const { return restartTimer_ != 0; }
  tavo::Channel* Channel(int n) { return Valid(n) ? slots_[n].get() : nullptr; }
  // The Linux thread id of machine n's channel once it has started (0
  // before); readable from any thread.
  int ChannelThreadId(int n) const { return Valid(n) ? threadIds_[n].load() : 0; }

 private:
  struct Restart {
    bool pending = false;
    bool recreate = false;  // a full restart (false: StopChannel only)
    bool clearCount = true;
    int tries = 0;
    UiThread::TimerId timer = 0;
    std::function<void(bool)> done;
  };

  static bool Valid(int n) { return n >= 1 && n <= kMaxMachines; }
  void SetCell(int n, int column, const std::string& text);
  void ShowNoChannel(int n, const std::string& name);
  void RestartTick();
  void RetireSlot(int n);
  bool BeginStop(int n, bool recreate, std::function<void(bool)> done);
  void StopDone(int n, bool stopped);
  void BeginRecreate(int n);
  void Finish(int n, bool ok);
  // One step timer per machine at a time, of the restart step's length.
  void StartStep(int n, bool repeat, std::function<void()> fn);
  void StopStep(int n);
  void FireStopped();

  ChannelLinks links_;
  Timing timing_;
  Factory factory_;
  std::unique_ptr<MachineTable> ownRecords_;
  std::function<void()> closeRequest_;
  std::vector<std::function<void()>> stoppedCallbacks_;

  int machineCount_ = 1;
  int running_ = 0;
  bool started_ = false;
  bool shuttingDown_ = false;
  int stopping_ = 0;  // restarts waiting for a channel to end
  std::array<ChannelSlot<tavo::Channel>, kMaxMachines + 1> slots_;
  std::array<bool, kMaxMachines + 1> active_{}, twoWay_{}, command_{};
  std::array<Restart, kMaxMachines + 1> restarts_;
  std::array<std::atomic<int>, kMaxMachines + 1> threadIds_{};
  UiThread::TimerId restartTimer_ = 0;
  // Ended channels whose destruction could not be handed to the UI loop.
  std::vector<std::shared_ptr<ChannelSlot<tavo::Channel>>> retired_;
  // Cleared by the destructor, so that an end notification still queued
  // does not reach a manager that is gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Sets the calling thread's scheduling for a Prioritet value: 0 idle,
// 1 lowest .. 3 normal .. 6 time-critical; other values change nothing.
// False when the system refused (raising a priority needs privileges).
bool ApplyChannelPriority(int prioritet);

}  // namespace tavo
