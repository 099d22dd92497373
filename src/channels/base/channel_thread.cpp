/*
 * Runs a ChannelThread's life cycle: Start launches Run once, Run calls the start hook and
 * Execute, writes any escaping exception to the console as an error, clears the running flag and
 * posts the end notification to the UI thread.
 */
#include "channel_thread.h"

#include <cstdio>
#include <exception>
#include <string>

#include "core/console_line.h"

namespace tavo {

ChannelThread::~ChannelThread() {
  Terminate();
  Join();
}

void ChannelThread::Start() {
  if (thread_.joinable()) return;
  // Set before the thread exists, so Running() is already true when Start returns.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void ChannelThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ChannelThread::Run() {
  try {
    if (onStart_) onStart_();
    Execute();
  } catch (const std::exception& e) {
    WriteConsoleLine(stderr, ConsolePriority::kError,
                     std::string("Kanal stoppet etter uventet feil: ") + e.what());
  } catch (...) {
    WriteConsoleLine(stderr, ConsolePriority::kError, "Kanal stoppet etter uventet feil");
  }
  running_ = false;
  // Without a UI thread the end notification is skipped.
  if (onEnd_ && ui_) ui_->Post([this] { onEnd_(*this); });
}

}  // namespace tavo
