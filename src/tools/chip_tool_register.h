#pragma once
// A tool of a tool register put onto a chip record: the measured lengths
// and radii (and, for a turning tool, the nose radius and cutting position)
// replace those of the record; everything else the chip carries (holder
// life, description, base lengths, ...) stays as the record has it.
//
// Milling tools fill Length1, Radius1 and CornerRadius of the first edge
// (a second length or radius gives the second edge); turning tools fill
// Length1 with X and Length2 with Z, CornerRadius with the nose radius and
// NosePosition with the cutting position, and are typed 500 when the record
// names no turning type.

#include <cstdint>
#include <string>

#include "tools/chip_tool_data.h"
#include "tools/tool_records.h"

namespace tavo {

void ApplyToolRecord(const MillToolRecord& tool, ChipToolData& data);
void ApplyToolRecord(const LatheToolRecord& tool, ChipToolData& data);
void ApplyToolRecord(const TotalToolRecord& tool, ChipToolData& data);

// Looks the tool up in the register file (kind from its extension) and
// applies it. False with a Norwegian text when the file is not a tool
// register or the tool is not in it.
bool ApplyRegisterTool(const std::string& file, std::int32_t tool, ChipToolData& data,
                       std::string& error);

}  // namespace tavo
