#pragma once
// The data block of a Bilz tool chip in the five text layouts the stations
// are set up with, to and from a mill tool record and its mill nominal
// record. Each layout is a row of fixed columns: a value that needs more
// columns than its field has is refused with a text naming it, never cut
// (a cut value would run into the next field or read back as another
// number). Reading never looks past the end of the text: a short chip text
// leaves the missing fields at their defaults.

#include <string>
#include <string_view>

#include "tools/tool_records.h"

namespace tavo {

enum class BilzFormat { kNone = 0, kM1942 = 1, kXcase = 2, kMsupv = 3, kM5081 = 4, kM5101 = 5 };

// "INGEN", "M1942", "XCASE", "MSUPV", "M5081", "M5101".
const char* BilzFormatName(BilzFormat format);
// The layout of an upper-case name; false (format untouched) for a name
// that is none of them.
bool BilzFormatFromName(std::string_view name, BilzFormat& format);

// The data block text (block "0") for the tool and its nominal record.
// life is the caller's count for the layouts that carry one (MSUPV, M5081,
// M5101); argument is the digit in column 9 of XCASE. False with a
// Norwegian text when a value does not fit its columns; text is then empty.
bool BilzChipText(BilzFormat format, const MillToolRecord& tool, const MillNominalRecord& nominal,
                  int life, int argument, std::string& text, std::string& error);

struct BilzChipData {
  MillToolRecord tool;
  MillNominalRecord nominal;
  int count = 0;  // the count the layout carries (0 where it has none)
};
// Reads a data block text into fresh records (tool and nominal key both
// set). At most the first 64 characters count; a field that is not a
// number reads as 0.
BilzChipData BilzChipTextToRecords(BilzFormat format, std::string_view text);

}  // namespace tavo
