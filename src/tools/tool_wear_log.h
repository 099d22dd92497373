#pragma once
// The tool-wear log of a pallet-fed magazine: the wear messages its PLC
// sends are kept as lines of a CSV file per machine, named by the machine's
// log name in the wear-log directory.

#include <string>
#include <string_view>

namespace tavo {

// The text a wear message carries: from its 8th character, spaces taken out.
std::string ToolWearText(std::string_view telegram);

// Appends the line and CR LF to logName + ".CSV" in the directory (path
// text). The name must name a file in that directory and nowhere else; the
// file is created when missing and held exclusively while the line is
// written, as several channels may log into one file. False, with a
// Norwegian text, when the name is refused or the line cannot be written.
bool AppendToolWear(std::string_view dirText, std::string_view logName, std::string_view line,
                    std::string& error);

}  // namespace tavo
