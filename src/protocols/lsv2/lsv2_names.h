#pragma once
// Texts an LSV2 channel derives for its telegrams: the program name a
// control knows a file by, the name a control's request gives, and the
// alarm text that remains once the shop's filter has taken out the alarms
// nobody needs to see.

#include <string>
#include <string_view>

namespace tavo {

// The program name for a file path: the file name without directory and
// extension, cut from the front to maxLength; a positive whole number gets
// "%" in front, a name starting with "L" gets "00" appended.
std::string Lsv2TelegramName(std::string_view path, int maxLength);

// The name a control gives from its text: trailing blanks and line ends
// dropped, a leading "%" dropped, at most maxLength characters.
std::string Lsv2NameFromControl(std::string_view text, int maxLength);

// The alarms of a report that the filter lets through, each followed by
// ";". Alarms are separated by LF or ";", blanks are ignored, and the
// filter lists the alarms to drop, separated by ";".
std::string Lsv2FilterAlarms(std::string_view alarms, std::string_view filter);

}  // namespace tavo
