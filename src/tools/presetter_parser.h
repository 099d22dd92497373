#pragma once
// The texts tool presetters send: one measured tool with its number, the
// system (group of machines) it belongs to, X (radius or diameter) and Z
// (length), each after a prefix of the presetter's own.

#include <string>
#include <string_view>

namespace tavo {

// The presetter types a Forinnstiller name stands for, each named after its
// name; where two names mean the same type, the comment gives both. Each
// value is the type's number.
enum class PresetterType : int {
  kNone = 0,  // no presetter: INGEN or a name that is none
  kMicroset = 1,
  kKomeg = 2,
  kZoller = 3,
  kBodmer = 4,
  kKelch = 5,
  kToolmaster3 = 6,  // TOOLMASTER3 and PWB
  kZoller6051 = 7,
  kMicrosetUno = 8,
  kToolset = 9,
  kZollerZero = 10,
  kMessmaKelch = 11,
  kZoller6051Sys = 12,
  kToolmaster250 = 13,
  kHeidenhain720 = 14,
  kKelchSiriusC = 15,
  kKelchKalimatC = 16,
  kMicrosetEco2 = 17,
};

struct PresetterReading {
  long long tool = 0;    // rounded; outside 32 bits means a broken text
  long long system = 0;  // rounded
  bool valid = false;    // the last field of the type's chain was found
  bool diameter = false;
  double x = 0, z = 0;
};

// The type of a presetter name (upper-cased), kNone for an unknown one.
PresetterType PresetterTypeOf(std::string_view name);
// The type of a channel's section (keys Forinnstiller, then Forinstiller);
// an unknown name warns with "Ugyldig forinnstiller" and gives kNone.
PresetterType ReadPresetterType(std::string_view section);

// The text as parsed: blanks, tabulators and NUL left out, each run of CR
// and LF made one blank, at most maxLength characters, letter case kept.
std::string PresetterText(std::string_view received, std::size_t maxLength);

// Reads a text of the type.
PresetterReading ParsePresetterText(PresetterType type, const std::string& text);

}  // namespace tavo
