#pragma once
// An LSV2 control whose tool magazine is fed from a 12-place tool pallet
// handled by the machine's PLC. When the control reports that a pallet has
// arrived ("R DT I1"), the channel reads the magazine, has the PLC bring
// each pallet place to the chip reader and reads the chips, plans which
// tools go out of the magazine and which come in, and carries out the
// exchanges one by one, telling the control each new pocket. The pallet's
// progress is handed to the machine table as the magazine state. The
// channel also starts programs, follows the control's program-end bit and
// keeps the PLC's tool-wear messages in a file per machine.

#include <string>

#include "protocols/lsv2/lsv2_tool.h"
#include "tools/magazine_exchange.h"
#include "tools/magazine_planner.h"

namespace tavo {

class Lsv2PalletChannel : public Lsv2MagazineChannel {
 public:
  // The magazine state as the machine table gets it.
  enum State : std::uint8_t {
    kOperator = 0,    // the pallet is in the operator's area
    kReading = 2,     // the pallet is being read
    kExchanging = 3,  // tools are being exchanged
    kFinished = 4,    // the exchange is finished
  };

  Lsv2PalletChannel(int machine, ChannelLinks links, std::string section = {});

 protected:
  bool HandleSlaveTelegram(const std::string& telegram, bool& ok) override;
  bool LoadMagazine(int parameter) override;
  bool UnloadTool(int tool, int parameter) override;
  bool StartProgram() override;

  // One exchange between magazine pocket and pallet place (kind: the
  // planner's ExchangeKind).
  bool ExchangeTool(int kind, int pocket, int place);

 private:
  bool ReadPocketList();
  bool ReleaseMagazine();
  // The pockets the control changed since the list was read.
  bool ReadChanges();
  // Stores the records C of a telegram; false when it carried none.
  bool StoreRecordsC(const std::string& telegram);
  bool ReadPallet();
  bool PlanAndExchange();
  bool PalletCycle();
  // Sends the chip the outgoing tool carries its life, at the reader.
  bool WriteOutgoingChip(int place);
  void OperatingMessage(const std::string& telegram);
  void ToolWear(const std::string& telegram);
  void HandOverState(State state);

  std::string wearDir_;
  PalletSlots slots_{};
  bool programEnd_ = true;
};

}  // namespace tavo
