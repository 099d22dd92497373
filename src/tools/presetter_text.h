#pragma once
// A presetter's text file of measured tools turned into a mill tool
// register: groups of three lines "#TN" (tool number), "#I1" (radius) and
// "#I2" (length).

#include <string>

namespace tavo {

// Deletes the register, then stores one record per complete group. A line
// that does not begin with the prefix expected next is skipped. A store
// that fails (a number that is no tool number or a value the register
// cannot hold, or a register that cannot be written) shows "Feil ved
// lagring" with the register's name as caption and ends the conversion.
// The result is that of the last store (false when there was none to make
// and the text could not be read).
bool ConvertPresetterText(const std::string& textFile, const std::string& registerFile);

}  // namespace tavo
