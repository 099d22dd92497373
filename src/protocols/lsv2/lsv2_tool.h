#pragma once
// An LSV2 control with a tool magazine whose tools carry Bilz chips. The
// channel keeps the PC's copy of the magazine's pockets (read from the
// control on request and after every program sent). A tool the control
// reports as put in has its chip read and its data sent back; one taken
// out gets its remaining life written to its chip. The operator can have
// the control hand out a tool.
//
// The pockets live in the machine table (as blocks) so that windows and
// commands see them; the channel works on its own PocketTable and hands it
// over after each change.

#include <string>

#include "links/bilz_station.h"
#include "protocols/lsv2/lsv2.h"
#include "tools/pocket_table.h"

namespace tavo {

class Lsv2MagazineChannel : public Lsv2Channel {
 public:
  // The most telegrams one pocket list may take: a control that keeps
  // sending is cut off there, the list counted as broken off.
  static constexpr int kMaxListTelegrams = 2 * kMaxPocketEntries;

  Lsv2MagazineChannel(int machine, ChannelLinks links, std::string section = {});

 protected:
  bool HandleSlaveTelegram(const std::string& telegram, bool& ok) override;
  bool LoadMagazine(int parameter) override;
  bool UnloadTool(int tool, int parameter) override;

  // The control put a tool into the magazine: its chip is read and the
  // tool's data go back, or the tool is refused.
  virtual bool ToolIn();
  // The control took a tool out: the chip gets the life the control
  // reports in data (record A from the 7th character), then reply is sent.
  virtual bool ToolOut(const std::string& data, const std::string& reply);

  // The chip in front of the Bilz station.
  struct Chip {
    bool read = false;  // the station answered
    int status = 0;     // the station's status code
    BilzChipData data;  // filled when read and the status means no error
    bool Good() const;
  };
  Chip ReadChip();
  // Writes the chip's data block anew with this nominal record and life
  // value; false with the text to show.
  bool WriteChip(const Chip& chip, const MillNominalRecord& nominal, int life,
                 std::string& message);

  // Hands the pocket table over to the machine table.
  void PublishTable();
  // Shows "Ugyldig lomme: " and the number and pauses, as for every pocket
  // a control names that the magazine does not have.
  void InvalidPocket(int pocket);

  PocketTable table_;
  // The Bilz station's port (BilzPort), opened raw for each exchange.
  PortLineIo bilzLine_;
  BilzStation bilz_;
};

}  // namespace tavo
