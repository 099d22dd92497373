/*
 * Keeps one channel slot per machine, creating each through a factory from the protocol named in
 * the machine's section and tracking how many are running. Manual restarts and stops are state
 * machines on per-machine UI timers: BeginStop terminates the channel and polls until its end
 * notification empties the slot, then BeginRecreate pauses and creates it again, and Finish
 * reports through the caller's done. A repeating restart timer recreates channels that have ended.
 * ChannelEnded counts channels down and, when the last one ends, runs the shutdown callbacks or
 * asks the front end to close.
 */
#include "engine/channel_manager.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/console_line.h"
#include "core/derived_settings.h"
#include "core/operator.h"
#include "core/text_format.h"
#include "protocols/protocol_registry.h"
#include "protocols/standard/standard.h"

namespace tavo {

bool ApplyChannelPriority(int prioritet) {
  // Values outside 0..6 leave scheduling alone and report success, so no warning is printed for
  // them.
  if (prioritet < 0 || prioritet > 6) return true;
  if (prioritet == 0) {
    sched_param param{};
    return sched_setscheduler(0, SCHED_IDLE, &param) == 0;  // 0: the calling thread
  }
  // lowest, lower, normal, higher, highest, time-critical as nice values
  static constexpr int kNice[] = {0, 10, 5, 0, -5, -10, -20};
  // The nice value is set for the calling thread's id only; for example Prioritet 6 maps to -20,
  // which the system may refuse without privileges. Index 0 is never used because 0 returns above.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice[prioritet]) == 0;
}

namespace {

// A refused priority is worth one line, not one per channel.
std::atomic<bool> priorityRefusalReported{false};

}  // namespace

std::unique_ptr<tavo::Channel> ChannelManager::DefaultFactory(int protocol, int machine,
                                                              const ChannelLinks& links) {
  return tavo::CreateChannel(protocol, machine, links);
}

// Keeps the manager's own table only when the links bring none, so links_.records is never null
// afterwards.
ChannelManager::ChannelManager(ChannelLinks links, Timing timing)
    : links_(std::move(links)), timing_(timing), factory_(&ChannelManager::DefaultFactory) {
  // Links without a machine table get one of the manager's own.
  if (!links_.records) {
    ownRecords_ = std::make_unique<MachineTable>();
    links_.records = ownRecords_.get();
  }
}

ChannelManager::~ChannelManager() {
  *alive_ = false;
  // Clearing alive_ first makes any end notification still queued do nothing once the manager is
  // gone.
  UiThread* ui = links_.ui;
  if (ui && restartTimer_ != 0) ui->StopTimer(restartTimer_);
  for (int n = 1; n <= kMaxMachines; ++n) {
    if (ui && restarts_[n].timer != 0) ui->StopTimer(restarts_[n].timer);
    if (slots_[n]) slots_[n]->Terminate();
  }
  // All channels are asked to terminate before any is joined, so they end in parallel rather than
  // one after another.
  for (int n = 1; n <= kMaxMachines; ++n)
    slots_[n].Join();
  for (auto& slot : slots_)
    slot.Reset();
  retired_.clear();
  // Extras are released only for machines whose channels were created, which requires
  // StartAllChannels to have run.
  if (started_)
    for (int n = 1; n <= machineCount_; ++n)
      (*links_.records)[static_cast<size_t>(n)].ReleaseExtras();
}

int ChannelManager::ReadMachineCount() {
  // Out-of-range values are clamped: "150" gives 100 and "-3" gives 0.
  return std::clamp(ReadIniInt(kProgramSection, "Maskiner", 1), 0, kMaxMachines);
}

std::string ChannelManager::MachineCountProblem() {
  std::string text = ReadIniString(kProgramSection, "Maskiner", "");
  // A missing or blank key is not a problem; counts above the maximum are clamped silently rather
  // than reported here.
  if (text.find_first_not_of(" \t") == std::string::npos) return {};
  int count = 0;
  if (!ParseIntText(text, count))
    return "Maskiner=" + text + " i [Program] er ikke et tall; 1 maskin brukes.";
  if (count < 1)
    return "Maskiner=" + text +
           " i [Program]: ingen maskiner \xE5 kj\xF8re (antallet m\xE5 v\xE6re fra 1 til " +
           std::to_string(kMaxMachines) + ").";
  return {};
}

void ChannelManager::SetCell(int n, int column, const std::string& text) {
  if (links_.grid) links_.grid->SetCell(n, column, text);
}

bool ChannelManager::CreateChannel(int n) {
  if (!Valid(n) || shuttingDown_ || slots_[n]) return false;
  MesgType& entry = (*links_.records)[static_cast<size_t>(n)];
  // Requests and buffers left by a previous channel of this machine are cleared before the
  // protocol's own buffers are allocated.
  entry.ClearRequests();
  entry.ReleaseExtras();

  const std::string section = MachineSection(n);
  const std::string name = ReadIniUpper(section, "Protokoll", "Standard");
  const int number = ProtocolNumber(name);
  // An unknown name warns and then falls through to ShowNoChannel, as does a deliberate no-channel
  // name without the warning.
  if (number < 0 && !IsNoChannelName(name))
    CurrentOperator().ShowMessage("Maskin" + std::to_string(n), "Ugyldig protokoll: " + name);

  ProtocolExtras extras = ExtrasOf(name);
  if (extras.magazine) entry.AllocateMagazine();
  if (extras.messageBuffer) entry.AllocateMessageBuffer();
  if (extras.presetterBuffer) entry.AllocatePresetterBuffer();
  if (extras.chipBuffer) entry.AllocateChipBuffer();
  // These flags are only set here and cleared only in StartAllChannels, so they stay set across
  // restarts.
  if (IsTwoWayProtocol(number)) twoWay_[n] = true;
  if (IsCommandProtocol(number)) command_[n] = true;

  std::unique_ptr<tavo::Channel> channel;
  if (number >= 0) {
    channel = factory_(number, n, links_);
    if (!channel) SetCell(n, StatusGrid::kMessage, "Protokoll ikke tilgjengelig: " + name);
  }
  if (!channel) {
    ShowNoChannel(n, name);
    return false;
  }

  // active_ marks machines that got a channel; RestartTick recreates only those.
  active_[n] = true;
  ++running_;
  threadIds_[n] = 0;
  // A missing key gives -1, which ApplyChannelPriority leaves unchanged.
  const int prioritet = ReadIniInt(section, "Prioritet", -1);
  channel->SetStartHook([this, n, prioritet] {
    // Stored once the channel has started, so ChannelThreadId reads 0 until then.
    threadIds_[n] = static_cast<int>(gettid());
    // exchange lets only the first refused priority of any channel print a warning.
    if (!ApplyChannelPriority(prioritet) && !priorityRefusalReported.exchange(true))
      WriteConsoleLine(stderr, ConsolePriority::kWarning,
                       "tavo: Prioritet " + std::to_string(prioritet) + " for Maskin" +
                           std::to_string(n) + " ble ikke satt: " + std::strerror(errno));
  });
  // The notification holds its own share of alive_, so it still runs safely after the manager is
  // destroyed but calls nothing.
  channel->SetEndNotification([this, n, alive = alive_](ChannelLoop& ended) {
    if (*alive) ChannelEnded(n, ended);
  });
  slots_[n] = std::move(channel);
  // Started only after the move, so ChannelEnded can compare the ended channel with the slot's
  // contents.
  slots_[n].Start();
  return true;
}

void ChannelManager::ShowNoChannel(int n, const std::string& name) {
  std::string ext = ReadIniUpper(MachineSection(n), "Ext", NcExt());
  if (IsFtpName(name)) {
    // An FTP name takes FtpExt, which defaults to the machine's Ext.
    ext = ReadIniUpper(MachineSection(n), "FtpExt", ext);
    SetCell(n, StatusGrid::kStatus, "FTP Server");
  } else {
    SetCell(n, StatusGrid::kStatus, "Maskin ikke aktiv");
  }
  SetCell(n, StatusGrid::kFileName, "0000" + ext);
}

void ChannelManager::StartAllChannels() {
  if (started_ || shuttingDown_) return;  // once: the slots are filled already
  running_ = 0;
  active_.fill(false);
  twoWay_.fill(false);
  command_.fill(false);
  machineCount_ = ReadMachineCount();
  if (std::string problem = MachineCountProblem(); !problem.empty())
    CurrentOperator().ShowMessage("Maskiner", problem);
  for (int n = 1; n <= machineCount_; ++n)
    CreateChannel(n);
  started_ = true;

  // The timer runs only when Restart is above zero; timing_.restartInterval replaces the minutes
  // as the period when positive. For example, Restart=5 with no override repeats every five
  // minutes.
  const int minutes = ReadIniInt(kProgramSection, "Restart", 0);
  std::chrono::milliseconds interval = timing_.restartInterval;
  if (interval.count() <= 0 && minutes > 0) interval = std::chrono::minutes(minutes);
  if (interval.count() > 0 && minutes > 0 && restartTimer_ == 0 && links_.ui)
    restartTimer_ = links_.ui->StartTimer(interval, true, [this] { RestartTick(); });
}

void ChannelManager::RestartTick() {
  if (StopInProgress()) return;
  for (int n = 1; n <= machineCount_; ++n) {
    // Skips machines whose channel still runs, that never got one, or that a manual restart is
    // handling.
    if (slots_[n] || !active_[n] || restarts_[n].pending) continue;
    SetCell(n, StatusGrid::kStatus, "Restarter");
    SetCell(n, StatusGrid::kMessage, "");
    SetCell(n, StatusGrid::kCount, "<R>");
    std::this_thread::yield();
    CreateChannel(n);
  }
}

void ChannelManager::ChannelEnded(int n, ChannelLoop& channel) {
  if (!Valid(n)) return;
  // A notification from a channel that no longer occupies the slot leaves the slot alone but still
  // counts down running_.
  if (slots_[n].get() == &channel) RetireSlot(n);
  if (running_ > 0) --running_;
  if (running_ != 0) return;
  // The last channel ending during shutdown runs the stop callbacks; outside shutdown it requests
  // a close only when no restart is stopping a channel and the restart timer is off, since a
  // restart would otherwise replace it.
  if (shuttingDown_) {
    FireStopped();
  } else if (stopping_ == 0 && restartTimer_ == 0 && closeRequest_) {
    closeRequest_();
  }
}

void ChannelManager::RetireSlot(int n) {
  // The end notification runs inside the channel object, so the channel is
  // destroyed by a call of its own once the notification has returned.
  auto holder = std::make_shared<ChannelSlot<tavo::Channel>>(std::move(slots_[n]));
  // When the UI thread is missing or refuses the post, the slot is kept in retired_ until the
  // destructor clears it.
  if (!links_.ui || !links_.ui->Post([holder] { holder->Reset(); }))
    retired_.push_back(std::move(holder));
}

bool ChannelManager::StopChannel(int n, std::function<void(bool stopped)> done) {
  return BeginStop(n, false, std::move(done));
}

bool ChannelManager::RestartChannel(int n, std::function<void(bool restarted)> done) {
  return BeginStop(n, true, std::move(done));
}

bool ChannelManager::BeginStop(int n, bool recreate, std::function<void(bool)> done) {
  if (n < 1 || n > machineCount_ || shuttingDown_ || restarts_[n].pending || !links_.ui)
    return false;
  Restart& r = restarts_[n];
  r = Restart{};
  r.pending = true;
  r.recreate = recreate;
  r.done = std::move(done);
  // With no channel to stop, the stop counts as done at once, and a restart goes straight to its
  // recreate pause.
  if (!slots_[n]) {
    StopDone(n, true);
    return true;
  }
  // stopping_ keeps StopInProgress true, so RestartTick and the close request stay out while the
  // old channel ends.
  ++stopping_;
  slots_[n]->Terminate();
  // Checked once a step until the slot is empty (the end notification
  // empties it) or the tries are used up.
  StartStep(n, true, [this, n] {
    // With the defaults (1000 ms steps, 20 tries), the check repeats about 20 seconds before
    // giving up on a channel that does not end.
    if (slots_[n] && ++restarts_[n].tries < timing_.restartTries) return;
    StopStep(n);
    --stopping_;
    // A pause before the slot is looked at for the last time.
    StartStep(n, false, [this, n] {
      restarts_[n].timer = 0;
      // The slot's state after the final pause decides whether the stop succeeded.
      StopDone(n, !slots_[n]);
    });
  });
  return true;
}

void ChannelManager::StopDone(int n, bool stopped) {
  // A recreate follows only a successful stop outside shutdown; otherwise done gets whether the
  // stop succeeded, false during shutdown.
  if (stopped && !shuttingDown_ && restarts_[n].recreate) {
    BeginRecreate(n);
    return;
  }
  Finish(n, stopped && !shuttingDown_);
}

bool ChannelManager::RecreateChannel(int n, bool clearCount,
                                     std::function<void(bool created)> done) {
  if (n < 1 || n > machineCount_ || shuttingDown_ || restarts_[n].pending || slots_[n] ||
      !links_.ui)
    return false;
  Restart& r = restarts_[n];
  r = Restart{};
  r.pending = true;
  r.clearCount = clearCount;
  r.done = std::move(done);
  BeginRecreate(n);
  return true;
}

void ChannelManager::BeginRecreate(int n) {
  SetCell(n, StatusGrid::kStatus, "Restarter");
  SetCell(n, StatusGrid::kMessage, "");
  if (restarts_[n].clearCount) SetCell(n, StatusGrid::kCount, "");
  StartStep(n, false, [this, n] {
    restarts_[n].timer = 0;
    if (shuttingDown_) {
      Finish(n, false);
      return;
    }
    CreateChannel(n);
    // done gets true once creation was attempted, whatever CreateChannel returned.
    Finish(n, true);
  });
}

void ChannelManager::Finish(int n, bool ok) {
  // The restart state is cleared before done runs, so done may begin a new stop or restart of the
  // same machine without being refused as pending.
  auto done = std::move(restarts_[n].done);
  restarts_[n] = Restart{};
  if (done) done(ok);
}

void ChannelManager::StartStep(int n, bool repeat, std::function<void()> fn) {
  // Overwrites the machine's timer id; callers stop or clear the previous timer first.
  restarts_[n].timer = links_.ui->StartTimer(timing_.restartStep, repeat, std::move(fn));
}

void ChannelManager::StopStep(int n) {
  if (restarts_[n].timer != 0) links_.ui->StopTimer(restarts_[n].timer);
  restarts_[n].timer = 0;
}

void ChannelManager::StopAll(std::function<void()> stopped) {
  // Each call's callback is queued, so repeated StopAll calls are all answered when the channels
  // have ended.
  if (stopped) stoppedCallbacks_.push_back(std::move(stopped));
  if (!shuttingDown_) {
    shuttingDown_ = true;
    if (restartTimer_ != 0 && links_.ui) links_.ui->StopTimer(restartTimer_);
    restartTimer_ = 0;
    // Every channel, also while a restart is stopping one of them: the wait
    // below ends only when all have ended.
    for (int n = 1; n <= kMaxMachines; ++n)
      if (slots_[n]) slots_[n]->Terminate();
  }
  // With nothing running, or nothing ever started, no end notification would come, so the
  // callbacks run now.
  if (running_ == 0 || !started_) FireStopped();
}

void ChannelManager::FireStopped() {
  // Moved out first so every callback runs only once, even if one calls StopAll again.
  auto callbacks = std::move(stoppedCallbacks_);
  stoppedCallbacks_.clear();
  for (auto& fn : callbacks)
    fn();
}

}  // namespace tavo
