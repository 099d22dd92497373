#pragma once
// A presetter channel with an operator terminal on a second serial port: the
// terminal shows the channel's messages and lets the operator key in the
// file name of the next tools or the tool number for readings that carry
// none.

#include <string>

#include "protocols/presetter/for_inst.h"

namespace tavo {

class TerminalPresetterChannel : public PresetterChannel {
 public:
  TerminalPresetterChannel(int machine, ChannelLinks links, std::string section = {});

  void ShowPresetterMessage(bool error, int system, const std::string& first,
                            const std::string& second) override;

 protected:
  void ChannelStarted() override;
  void ChannelStopped() override;
  void EveryPass(bool busy) override;

 private:
  enum class Input { kNone, kFileName, kTool };
  // Four lines on the terminal's screen, with a bell for an error.
  void ShowScreen(const std::string& l1, const std::string& l2, const std::string& l3,
                  const std::string& l4, bool error);
  void ShowIdleScreen();
  void StartInput(Input mode, const std::string& prompt, std::string first);
  void Key(unsigned char byte);
  void ShowInputLine();

  std::string termPortName_;
  bool digitsOnly_ = false;
  ComPort term_;
  bool termOpen_ = false;
  Input input_ = Input::kNone;
  std::string typed_;
  int quietPasses_ = 0;
};

}  // namespace tavo
