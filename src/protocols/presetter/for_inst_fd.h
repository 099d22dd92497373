#pragma once
// Presetter channels of one kind of tool each: MillPresetterChannel takes milling tools
// into the machine's mill tool register, LathePresetterChannel turning tools into its
// lathe tool register. A tool whose nominal record asks for it is read twice
// (milling: the second reading gives the length or the radius) and may carry
// a second data set, checked against the record's second band.

#include <string>

#include "protocols/standard/standard.h"
#include "tools/presetter_parser.h"

namespace tavo {

class ToolKindPresetterChannel : public TapeChannel {
 public:
  ToolKindPresetterChannel(int machine, ChannelLinks links, bool milling, std::string section = {});

 protected:
  ReceptionReply Receive() override;

 private:
  // One text from the presetter. With waitForFirst the channel first waits
  // a while for its first byte (false when none comes); `prompt` goes to the
  // message window once the text is coming.
  bool ReadText(bool waitForFirst, const std::string& prompt, std::string& raw);
  // The reading of a text, invalid when the site's layout test refuses it.
  PresetterReading Parse(const std::string& raw);
  // A further reading of the same system, its values adjusted by the
  // system's settings; false when nothing usable came.
  bool ReadAgain(const std::string& prompt, int system, double& x, double& z);
  // Status column 3 and the message window (as an error) with one text.
  void Refuse(const std::string& text);
  void Handle(const PresetterReading& reading);

  bool milling_;
  PresetterType type_ = PresetterType::kNone;
  int receptions_ = 0;
};

class MillPresetterChannel : public ToolKindPresetterChannel {
 public:
  MillPresetterChannel(int machine, ChannelLinks links, std::string section = {})
      : ToolKindPresetterChannel(machine, std::move(links), true, std::move(section)) {}
};

class LathePresetterChannel : public ToolKindPresetterChannel {
 public:
  LathePresetterChannel(int machine, ChannelLinks links, std::string section = {})
      : ToolKindPresetterChannel(machine, std::move(links), false, std::move(section)) {}
};

// The layout a site's presetter texts must have: longer than 64 characters,
// "M" at position 32, "." at 45 and 60 ("D" at 65 for a diameter), and only
// blanks, signs, points or digits at 3-6, 34-35, 41-48 and 56-63 (positions
// from 1).
bool SiteLayoutFits(const std::string& raw, bool diameter);

}  // namespace tavo
