#pragma once
// Lines the server prints for whoever watches it: a terminal, or the system
// journal when it runs as a service. Off a terminal each line starts with its
// syslog priority ("<3>" error, "<4>" warning, "<6>" status) so that the
// journal files it at that priority and `journalctl -p err` shows only the
// failures; on a terminal the lines are printed as they are.

#include <cstdio>
#include <string>
#include <string_view>

namespace tavo {

enum class ConsolePriority { kError = 3, kWarning = 4, kInfo = 6 };

// text (UTF-8, possibly several lines) as it goes to the stream: every line
// ends with a newline, and every line carries the prefix when prefixed.
std::string ConsoleText(ConsolePriority priority, std::string_view text, bool prefixed);

// Whether lines written to stream carry the priority: when it is not a
// terminal. TAVO_PRIORITY_PREFIX=0 turns the prefixes off (output piped on
// to a terminal), =1 on.
bool ConsolePrefixed(std::FILE* stream);

// Writes text to stream in one write and flushes it.
void WriteConsoleLine(std::FILE* stream, ConsolePriority priority, std::string_view text);

}  // namespace tavo
