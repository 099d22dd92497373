#pragma once
// The texts tool presetters send: one measured tool with its number, the
// system (group of machines) it belongs to, X (radius or diameter) and Z
// (length), each after a prefix of the presetter's own.

#include <string>
#include <string_view>

namespace tavo {

struct PresetterReading {
  long long tool = 0;    // rounded; outside 32 bits means a broken text
  long long system = 0;  // rounded
  bool valid = false;    // the last field of the type's chain was found
  bool diameter = false;
  double x = 0, z = 0;
};

// The type of a presetter name (upper-cased), 0 for an unknown one.
int PresetterTypeNumber(std::string_view name);
// The type of a channel's section (keys Forinnstiller, then Forinstiller);
// an unknown name warns with "Ugyldig forinnstiller" and gives 0.
int ReadPresetterType(std::string_view section);

// The text as parsed: blanks, tabulators and NUL left out, each run of CR
// and LF made one blank, at most maxLength characters, letter case kept.
std::string PresetterText(std::string_view received, std::size_t maxLength);

// Reads a text of the type.
PresetterReading ParsePresetterText(int type, const std::string& text);

}  // namespace tavo
