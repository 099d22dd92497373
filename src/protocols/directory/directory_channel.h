#pragma once
// The skeleton of a channel without a line of its own, served through
// directories: a loop of ticks in which the operator's send requests are
// taken, a look at the directories every few ticks, a tidy-up every few
// looks and a last one when the channel stops. The protocol says what a
// send, a look and a tidy-up are.

#include <string>

#include "channels/base/channel.h"

namespace tavo {

class DirectoryChannel : public Channel {
 public:
  static constexpr int kTicksPerPass = 15;
  static constexpr int kPassesPerCleanUp = 11;

  DirectoryChannel(int machine, ChannelLinks links, std::string section = {})
      : Channel(machine, std::move(links), std::move(section)) {}

 protected:
  void Execute() final;

  // What the row says while the channel waits.
  virtual std::string WaitingText() const { return "Venter p\xE5 filer"; }
  // Once, before the first tick.
  virtual void Started() {}
  // The operator asked to send the program of the file-name cell; the
  // result goes back to the operator.
  virtual bool Send() = 0;
  // A look at the directories; true when something was taken (the row
  // shows the waiting text again).
  virtual bool Look() = 0;
  // Every kPassesPerCleanUp looks (all: false) and once at the end (true).
  virtual void Tidy(bool all) { (void)all; }

  int tickMs_ = 1000;

 private:
  void TakeRequests();
};

}  // namespace tavo
