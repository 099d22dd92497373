/*
 * Runs a channel's whole life on the slot's thread and gives it a pause aligned to a shared beat.
 * Run catches any exception from the start hook or Execute and prints it as an error line. It
 * still calls Finished, clears running_, and only then posts the end notification to the UI
 * thread.
 */
#include "channels/base/channel_loop.h"

#include <cstdio>
#include <exception>
#include <string>

#include "core/console_line.h"

namespace tavo {

void ChannelLoop::Run() {
  running_ = true;
  try {
    if (onStart_) onStart_();
    Execute();
  } catch (const std::exception& e) {
    WriteConsoleLine(stderr, ConsolePriority::kError,
                     std::string("Kanal stoppet etter uventet feil: ") + e.what());
  } catch (...) {
    WriteConsoleLine(stderr, ConsolePriority::kError, "Kanal stoppet etter uventet feil");
  }
  try {
    Finished();
  } catch (...) {
  }
  running_ = false;
  if (onEnd_ && ui_) ui_->Post([this] { onEnd_(*this); });
}

std::chrono::microseconds ChannelLoop::PauseUntilBeat(std::chrono::microseconds time) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  auto end = now + time;
  // Rounds the intended end down to a multiple of kBeat on the steady clock. For example, with
  // time 50 ms and now at 987 ms, end is 1037 and beat is 1020; 1020 is at least 987 + 25, so the
  // pause ends at 1020 and returns 33 ms.
  auto beat = steady_clock::time_point(floor<milliseconds>(end.time_since_epoch()) / kBeat * kBeat);
  if (beat >= now + time / 2) end = beat;
  std::unique_lock lock(wakeMutex_);
  wake_.wait_until(lock, end, [this] { return terminated_.load(); });
  return duration_cast<microseconds>(end - now);
}

}  // namespace tavo
