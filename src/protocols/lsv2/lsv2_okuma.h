#pragma once
// An Okuma control that speaks LSV2 telegrams with its own command set. The
// link, the channel loop, the queue of the control's reports and the
// program blocks are those of Lsv2Channel; this class adds what the control asks
// for on its own:
//
//   "PTCM"  the start of an exchange: the PC answers with its directory
//   "LIPM"  a directory listing (pattern, first entry, count)
//   "PTPM"  a program fetched by the control
//   "PRPM"  a program offered by the control
//   "MCPM"  a file-name sequence, acknowledged
//
// and watches the control's ready line: when it comes up the PC contacts
// the control with ENQ (the setting Reset instead contacts it once when
// the channel starts).
//
// Names and patterns the control gives are confined to the machine's
// directory before anything is read or stored; a listing is cut to what
// one telegram can carry.

#include <string>

#include "protocols/lsv2/lsv2.h"

namespace tavo {

class OkumaLsv2Channel : public Lsv2Channel {
 public:
  // The two-character code of the program blocks sent for "PTPM": the same
  // the control uses in the blocks it sends for "PRPM".
  static constexpr char kProgramCode[] = "PM";
  // ENQ attempts to contact the control, and the pause between two.
  static constexpr int kContactAttempts = 8;
  static constexpr int kContactPauseSeconds = 17;

  OkumaLsv2Channel(int machine, ChannelLinks links, std::string section = {});

 protected:
  void LoopPass() override;
  bool HandleSlaveTelegram(const std::string& telegram, bool& ok) override;
  bool ResetNc() override;

 private:
  bool StartSequence();
  bool Listing(const std::string& telegram);
  bool ProgramFetch(const std::string& telegram);
  bool ProgramOffer(const std::string& telegram);
  // Refuses a name or pattern of the control's: shown and logged.
  void Refuse(const std::string& name, const std::string& why);

  bool reset_ = false;
  bool ready_ = false;  // the ready line at the last pass
};

}  // namespace tavo
