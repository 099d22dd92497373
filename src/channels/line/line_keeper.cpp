#include "channels/line/line_keeper.h"

#include <algorithm>
#include <utility>

#include "channels/base/status_grid.h"

namespace tavo {

LineKeeper::LineKeeper(SerialPorts& channel, ComPort& port, std::string portName, Open open)
    : channel_(&channel), port_(&port), portName_(std::move(portName)), open_(std::move(open)) {}

void LineKeeper::Lost() {
  // No settings are applied to a line that is gone; it is only let go, so
  // that a re-plugged adapter can come back under the same device name.
  port_->line.reset();
  port_->lost = false;
  if (!gone_) {
    channel_->Context().ReportStatusNow(
        StatusGrid::kMessage, "Linjen er borte - pr\xF8ver \xE5 \xE5pne " + portName_ + " igjen");
    channel_->Context().LogNotice("Linjen er borte: " + portName_ + " (" + port_->device + ")");
  }
  gone_ = true;
  delay_ = kFirstDelayMs;
  nextTry_ = channel_->Context().ChannelClock().TickMs() + delay_;
}

void LineKeeper::NotYet(const std::string& why) {
  channel_->Context().ReportStatusNow(StatusGrid::kMessage,
                                      why + " - pr\xF8ver \xE5 \xE5pne " + portName_ + " igjen");
  gone_ = true;
  delay_ = kFirstDelayMs;
  nextTry_ = channel_->Context().ChannelClock().TickMs() + delay_;
}

bool LineKeeper::Wait() {
  if (!gone_) return true;
  std::int64_t wait =
      std::clamp<std::int64_t>(nextTry_ - channel_->Context().ChannelClock().TickMs(), 0, 1000);
  channel_->Context().SleepWhileRunning(wait);
  if (channel_->Context().Terminated() || channel_->Context().ChannelClock().TickMs() < nextTry_)
    return false;
  if (open_()) {
    gone_ = false;
    channel_->Context().ReportStatusNow(StatusGrid::kMessage,
                                        "Linjen er tilbake - " + portName_ + " er \xE5pnet igjen");
    channel_->Context().LogNotice("Linjen er tilbake: " + portName_ + " (" + port_->device + ")");
    return true;
  }
  // Each failed try doubles the pause before the next, up to a limit; the
  // row keeps the text shown when the line went.
  delay_ = std::min(delay_ * 2, kLastDelayMs);
  nextTry_ = channel_->Context().ChannelClock().TickMs() + delay_;
  return false;
}

}  // namespace tavo
