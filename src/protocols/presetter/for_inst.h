#pragma once
// A tool presetter's line: each reception is one measured tool (or a special
// text). The text is read by the presetter's type, checked against the
// system's settings and nominal data, stored in the system's tool register,
// and the system's tool table is written anew for the next machine that
// asks for it.

#include <string>

#include "protocols/standard/standard.h"
#include "tools/presetter_parser.h"

namespace tavo {

// The text with the Norwegian letters written plainly (Æ as A, ø as o, ...),
// for displays and terminals without them.
std::string PlainLetters(std::string text);

class PresetterChannel : public TapeChannel {
 public:
  PresetterChannel(int machine, ChannelLinks links, std::string section = {});

  // A message for the operator at the presetter: the channel's message
  // window (Display 1) or the text display on its own line (Display > 1).
  virtual void ShowPresetterMessage(bool error, int system, const std::string& first,
                                    const std::string& second);

 protected:
  void ChannelStarted() override;
  void ChannelStopped() override;
  void SendRequested() override;
  void IdlePass() override;
  ReceptionReply Receive() override;

  // Brings a system's nominal register up to date before a tool is checked
  // against it; nothing here, the tool database channel fills it.
  virtual void PrepareNominal(bool milling, int system, const std::string& nominalFile);

  // The tool number an operator asked for, used by readings that carry
  // none (0: none asked for). It stays until another request replaces it.
  int RequestedTool() const { return requestedTool_; }
  void SetRequestedTool(int tool);
  // The file name the display shows for a system (-1: none).
  std::string DisplayFileName(int system);
  int DisplayWidth() const { return display_; }

 private:
  // The received number of a special system: a file number for the next
  // tool.
  void TakeFileNumber(int system, int number);
  // The system's tool register (with extension).
  std::string RegisterName(const std::string& toolReg, bool milling, bool total);
  void DeleteRegister(int system, const std::string& file);

  PresetterType type_ = PresetterType::kNone;
  int specialSystem_ = 99;
  bool wholeNumberIsFile_ = false;
  int deleteTool_ = -1;
  int display_ = 1;
  int displayLines_ = 2;
  bool printOnly_ = false;
  bool printer_ = false;
  int pendingFile_ = 0;
  int receptions_ = 0;
  int requestedTool_ = 0;
};

}  // namespace tavo
