#pragma once
// The bookkeeping around moving tools between a magazine, its tool pallet
// and the tools' chips, apart from the telegrams that carry it out: what a
// chip read at a pallet place puts into the table, which tool an unload
// takes and where it goes, and what the table and the control learn once a
// control has confirmed an exchange.

#include <array>
#include <string>

#include "tools/magazine_planner.h"
#include "tools/pocket_table.h"
#include "tools/tool_records.h"

namespace tavo {

// What was read from the chip of the tool at a pallet place.
struct PalletSlot {
  MillToolRecord tool;
  MillNominalRecord nominal;
  int life = 0;  // the chip's life value
};
using PalletSlots = std::array<PalletSlot, kPalletPlaces>;

// The outcome of reading a chip at a pallet place.
enum class ChipRead { kGood, kFailed };

// Stores a chip read at the place (1..12) into its slot and its pallet
// entry: a good chip of tool 1 or more fills the entry (sister 0, large from
// nominal flag 116); a chip that could not be read blocks the place. False
// for a place outside the pallet.
bool StorePalletChip(PocketTable& t, PalletSlots& slots, int place, ChipRead outcome,
                     const PalletSlot& chip);

// The magazine pocket of the tool with that sister number; 0 when none.
int FindTool(const PocketTable& t, int tool, int sister);
// The pallet place an unloaded tool goes to, searched from 12 down: empty and
// no large tool beside it; 0 when none is free.
int FreeUnloadPlace(const PocketTable& t);
// The smallest sister number from 1 that no other magazine pocket gives the
// tool.
int FreeSisterNumber(const PocketTable& t, int tool, int exceptPocket);

// Once the control has confirmed the exchange: the pocket and the pallet
// entry change places, a tool that came in gets a free sister number, and
// recordD is the pocket as the control is to record it now (empty after a
// tool went out). False, with a Norwegian text and the table unchanged, for
// an action that does not fit the table or a record that cannot be written.
bool CompleteExchange(PocketTable& t, const PalletSlots& slots, const ExchangeAction& action,
                      std::string& recordD, std::string& error);

}  // namespace tavo
