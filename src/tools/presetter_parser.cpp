/*
 * Maps presetter names to types and reads one measured tool from the text a presetter sends.
 * PresetterTypeOf looks a name up in a fixed table, and ReadPresetterType gets that name from a
 * channel section. PresetterText removes blanks and merges line ends into single blanks, so that
 * ValueAfter can find each type's prefixes. ParsePresetterText then picks, for the given type, the
 * prefixes for tool number, system, X and Z. Z is read only once X has been found; two types read
 * Z first and X after it. Tool and system numbers are rounded to long long through Rounded.
 */
#include "tools/presetter_parser.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/config.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "tools/read_back.h"

namespace tavo {
namespace {

using T = PresetterType;

struct TypeName {
  std::string_view name;
  PresetterType type;
};

// Searched front to back with exact comparison, so a name must already be upper-cased to match;
// PWB and TOOLMASTER3 both give kToolmaster3.
constexpr TypeName kTypes[] = {
    {"MICROSET", T::kMicroset},
    {"KOMEG", T::kKomeg},
    {"ZOLLER", T::kZoller},
    {"BODMER", T::kBodmer},
    {"KELCH", T::kKelch},
    {"TOOLMASTER3", T::kToolmaster3},
    {"PWB", T::kToolmaster3},
    {"ZOLLER6051", T::kZoller6051},
    {"MICROSETUNO", T::kMicrosetUno},
    {"TOOLSET", T::kToolset},
    {"ZOLLERZERO", T::kZollerZero},
    {"MESSMA-KELCH", T::kMessmaKelch},
    {"ZOLLER6051SYS", T::kZoller6051Sys},
    {"TOOLMASTER250", T::kToolmaster250},
    {"HEIDENHAIN720", T::kHeidenhain720},
    {"KELCHSIRIUSC", T::kKelchSiriusC},
    {"KELCHKALIMATC", T::kKelchKalimatC},
    {"MICROSETECO2", T::kMicrosetEco2},
};

// The value after the first of the prefixes that is there, and the index of
// the prefix that gave it.
bool First(const std::string& text, std::initializer_list<const char*> prefixes, double& v,
           int* used = nullptr) {
  // i is the position of the prefix being tried, so with {"X(R):", "X(D):"} and only X(D): in the
  // text, used becomes 1; a prefix that is present but has no value after it also falls through to
  // the next one.
  int i = 0;
  for (const char* p : prefixes) {
    if (ValueAfter(text, p, v)) {
      if (used) *used = i;
      return true;
    }
    ++i;
  }
  return false;
}

// NaN fails the comparison as well, so NaN and any magnitude from 9e15 up give 2^53, a number
// outside 32 bits, which the reading's tool field treats as a broken text.
long long Rounded(double v) {
  // Beyond 2^53 a double holds no exact integer; such a number is no tool.
  if (!(std::fabs(v) < 9.0e15)) return 1LL << 53;
  return std::llround(v);
}

// ValueAfter leaves v untouched when the prefix or its value is missing, so a missing field reads
// as 0.
double Value(const std::string& text, const char* prefix) {
  double v = 0;
  ValueAfter(text, prefix, v);
  return v;
}

// A plain, case-sensitive substring test: "D" matches a D anywhere in the text, including inside
// another prefix.
bool Has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

PresetterType PresetterTypeOf(std::string_view name) {
  for (const TypeName& t : kTypes)
    if (t.name == name) return t.type;
  return T::kNone;
}

PresetterType ReadPresetterType(std::string_view section) {
  std::string name = ReadIniUpper(section, "Forinnstiller", "INGEN");
  // Forinstiller wins whenever it is set, because its default is the value just read for
  // Forinnstiller.
  name = ReadIniUpper(section, "Forinstiller", name);
  PresetterType type = PresetterTypeOf(name);
  if (type == T::kNone) ShowWarning("Ugyldig forinnstiller", name);
  return type;
}

// The length test comes before each character, so the result never exceeds maxLength, and the
// blank for a line end counts toward it; e.g. "T: 12\r\nX: 3" gives "T:12 X:3", because the LF
// after the CR adds nothing.
std::string PresetterText(std::string_view received, std::size_t maxLength) {
  std::string text;
  bool lineEnd = false;
  for (char c : received) {
    if (text.size() >= maxLength) break;
    if (c == ' ' || c == '\t' || c == '\0') continue;
    if (c == '\r' || c == '\n') {
      if (!lineEnd) text += ' ';
      lineEnd = true;
      continue;
    }
    lineEnd = false;
    text += c;
  }
  return text;
}

PresetterReading ParsePresetterText(PresetterType type, const std::string& raw) {
  PresetterReading r;
  // Only Toolset text is upper-cased, so its prefixes TOOL: and REF match whatever letter case
  // arrived; every other type matches its prefixes' case exactly.
  const std::string text = type == PresetterType::kToolset ? AnsiUpper(raw) : raw;
  double v = 0;
  int used = -1;
  // The chain X then Z (or Z then X), each read only after the one before.
  auto xThenZ = [&](std::initializer_list<const char*> xs, std::initializer_list<const char*> zs,
                    int diameterIndex) {
    // Without an X, the reading stays invalid and diameter is left alone; diameterIndex is the
    // position of the diameter prefix in xs, and -1 leaves diameter to the case itself.
    if (!First(text, xs, r.x, &used)) return;
    // e.g. Microset with X(R): present gives used 0, so diameter is false; only X(D): gives used 1
    // and diameter true.
    if (diameterIndex >= 0) r.diameter = used == diameterIndex;
    r.valid = First(text, zs, r.z);
  };
  switch (type) {
    case PresetterType::kMicroset:
      r.tool = Rounded(Value(text, "T:"));
      r.system = Rounded(Value(text, "SY:"));
      xThenZ({"X(R):", "X(D):"}, {"Z(L):"}, 1);
      break;
    case PresetterType::kKomeg:
    case PresetterType::kBodmer: {
      const bool komeg = type == PresetterType::kKomeg;
      // Without a tool number nothing else is read, so the reading keeps tool 0 and stays invalid.
      if (!ValueAfter(text, komeg ? "T.#" : "T:", v)) break;
      r.tool = Rounded(v);
      // A Komeg text without Adapter-Nummer counts as system 98, a Bodmer text without PR: as
      // system 0.
      r.system = ValueAfter(text, komeg ? "Adapter-Nummer" : "PR:", v) ? Rounded(v)
                 : komeg                                               ? 98
                                                                       : 0;
      if (komeg)
        xThenZ({"RX", "DX"}, {"Z"}, 1);
      else
        xThenZ({"X/R:", "X/D:"}, {"Z/L:"}, 1);
      break;
    }
    case PresetterType::kZoller:
      r.tool = Rounded(Value(text, "T"));
      // The system comes from M, else from #, else 0.
      r.system = Rounded(First(text, {"M", "#"}, v) ? v : 0);
      // The longer prefixes come first, so X= and Z= are tried before the bare letters, which
      // would match the first X or Z anywhere.
      xThenZ({"X=", "X", "Q"}, {"Z=", "Z", "L"}, -1);
      r.diameter = Has(text, "D");
      break;
    case PresetterType::kKelch:
    case PresetterType::kMessmaKelch:
      r.tool = Rounded(Value(text, "T"));
      // Kelch takes the system after G, Messma-Kelch after #.
      r.system = Rounded(Value(text, type == PresetterType::kKelch ? "G" : "#"));
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = !Has(text, "RAD");
      break;
    case PresetterType::kToolmaster3:  // Z comes first
      r.tool = Rounded(Value(text, "TN:"));
      r.system = Rounded(Value(text, "SG:"));
      // X is looked for only once Z has been found, and valid needs both.
      if (First(text, {"Z=", "Z:"}, r.z)) r.valid = First(text, {"X=", "X:"}, r.x);
      r.diameter = Has(text, "D");
      break;
    case PresetterType::kZoller6051:
    case PresetterType::kZoller6051Sys:
      // Zoller6051 takes the tool from # and always uses system 1; Zoller6051Sys reads # as the
      // system and leaves the tool at 0.
      if (type == PresetterType::kZoller6051) {
        r.tool = Rounded(Value(text, "#"));
        r.system = 1;
      } else {
        r.system = Rounded(Value(text, "#"));
      }
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = Has(text, "D");
      break;
    case PresetterType::kMicrosetUno:  // no tool number
      // The value after T: is the system here, not the tool.
      r.system = Rounded(Value(text, "T:"));
      xThenZ({"X(R)=", "X(D)="}, {"Z=", "Z(L)="}, 1);
      break;
    case PresetterType::kToolset:
      r.tool = Rounded(Value(text, "TOOL:"));
      r.system = Rounded(Value(text, "REF"));
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = !Has(text, "RAD");
      break;
    case PresetterType::kZollerZero:  // Z comes first
      r.tool = Rounded(Value(text, "TNo."));
      r.system = Rounded(Value(text, "Ad."));
      if (First(text, {"ZAR"}, r.z)) r.valid = First(text, {"XAD", "XAR"}, r.x);
      // Set whenever XAD appears in the text, whichever prefix gave X.
      r.diameter = Has(text, "XAD");
      break;
    case PresetterType::kToolmaster250:
      r.tool = Rounded(Value(text, "TN:"));
      r.system = Rounded(Value(text, "SG:"));
      // A missing or zero SG: falls back to A:.
      if (r.system == 0) r.system = Rounded(Value(text, "A:"));
      xThenZ({"XR:", "XD:"}, {"Z:"}, 1);
      break;
    case PresetterType::kHeidenhain720: {
      r.tool = Rounded(Value(text, "Tool"));
      // A missing, zero or negative Sys gives system 1.
      r.system = std::max(1LL, Rounded(Value(text, "Sys")));
      // Y= is tried before Z= for the length.
      xThenZ({"X="}, {"Y=", "Z="}, -1);
      // Both searches find the first letter, which may be inside a prefix; e.g. "X=10Z=50R2" has Z
      // before R, so the reading is a diameter.
      const std::size_t rAt = text.find('R'), zAt = text.find('Z');
      // A missing Z counts as standing first.
      r.diameter = rAt == std::string::npos || zAt == std::string::npos || zAt < rAt;
      break;
    }
    case PresetterType::kKelchSiriusC:
      r.tool = Rounded(Value(text, "T-no:"));
      // A missing or zero T-no: falls back to the number after Identno:W.
      if (r.tool == 0) r.tool = Rounded(Value(text, "Identno:W"));
      r.system = Rounded(Value(text, "Ad:"));
      xThenZ({"XR", "XD"}, {"Z"}, 1);
      break;
    case PresetterType::kKelchKalimatC: {
      r.tool = Rounded(Value(text, "W"));
      if (r.tool == 0) r.tool = Rounded(Value(text, "T"));
      double system = 0;
      // The number the text begins with.
      if (!text.empty()) {
        std::string digits;
        for (char c : text) {
          if (c < '0' || c > '9') break;
          digits += c;
        }
        // The leading blank gives ValueAfter a prefix to find, since an empty prefix never
        // matches; e.g. "12X=5" gives digits "12" and system 12.
        if (!digits.empty() && ValueAfter(" " + digits, " ", system)) r.system = Rounded(system);
      }
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = Has(text, "DIA");
      break;
    }
    case PresetterType::kMicrosetEco2:
      r.tool = Rounded(Value(text, "T-NO.:"));
      r.system = Rounded(Value(text, "#"));
      xThenZ({"X"}, {"Z"}, -1);
      r.diameter = Has(text, "AbsD");
      break;
    // kNone and any other type leave the reading empty and invalid.
    default:
      break;
  }
  return r;
}

}  // namespace tavo
