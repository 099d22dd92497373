#pragma once
// The key tables of the manual page tavo.ini(5), written from the settings
// tables in scdoc markup, so that the manual lists what the code reads.

#include <string>

namespace tavo {

// Every table: its section heading, the protocols that read it, and per key
// its name, type, bounds, default and meaning (UTF-8 scdoc text).
std::string SettingsManualText();

}  // namespace tavo
