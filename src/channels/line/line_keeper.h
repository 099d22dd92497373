#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "channels/line/com_port.h"
#include "channels/line/serial_ports.h"

namespace tavo {

// Keeps a channel's line once it has been opened. A line that goes away (an
// adapter pulled out, a device server that went down) is let go and shown
// once in the row and the event log; it is tried again after a second, then
// after twice the pause each time, up to half a minute, and shown once more
// when it is back. Every channel on a serial line uses one, so the texts and
// the pace are the same whatever the protocol.
class LineKeeper {
 public:
  // Opens the line again with the channel's settings; false when it is
  // still not there.
  using Open = std::function<bool()>;

  static constexpr std::int64_t kFirstDelayMs = 1000, kLastDelayMs = 30000;

  // port is the channel's line, named portName in its settings.
  LineKeeper(SerialPorts& channel, ComPort& port, std::string portName, Open open);

  // Whether the line is away and not yet back.
  bool Gone() const { return gone_; }
  // The line went: lets it go, says so (once until it is back) and plans
  // the first try.
  void Lost();
  // The line is not there when the channel starts (a device server not yet
  // switched on): shown with why, and tried as a lost line is.
  void NotYet(const std::string& why);
  // Stands in for the idle read while the line is away: waits until the
  // next try is due, at most a second and no longer than the channel runs,
  // and tries then. True once the line is back.
  bool Wait();

 private:
  SerialPorts* channel_;
  ComPort* port_;
  std::string portName_;
  Open open_;
  bool gone_ = false;
  std::int64_t delay_ = kFirstDelayMs;
  std::int64_t nextTry_ = 0;  // clock tick of the next try
};

}  // namespace tavo
