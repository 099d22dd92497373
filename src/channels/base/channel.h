#pragma once
// The root of every channel: a loop that runs on the thread of the channel
// manager's slot, and the context the channel works in (its row, console,
// logs, services and settings). What a channel needs besides (program
// files, serial ports, links) it holds as members of its own.

#include <string>

#include "channels/base/channel_context.h"
#include "channels/base/channel_links.h"
#include "channels/base/channel_loop.h"

namespace tavo {

class Channel : public ChannelLoop {
 public:
  // Runs on the UI thread (the factory creates channels there); section: the
  // settings section ("Maskin" + N unless the channel names another).
  Channel(int machine, ChannelLinks links, std::string section = {})
      : ChannelLoop(links.ui), ctx_(*this, machine, std::move(links), std::move(section)) {}

  ChannelContext& Context() { return ctx_; }
  const ChannelContext& Context() const { return ctx_; }
  int Machine() const { return ctx_.Machine(); }

  // Called once after the loop has ended, before the line is closed; a
  // channel that holds more (a display, a chip head) lets it go here too.
  virtual void ChannelStopped() { ctx_.StopLogging(); }

 protected:
  void Finished() override { ctx_.Finished(); }

  ChannelContext ctx_;
};

}  // namespace tavo
