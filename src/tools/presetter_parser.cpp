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

struct TypeName {
  std::string_view name;
  int type;
};

constexpr TypeName kTypes[] = {
    {"MICROSET", 1},
    {"KOMEG", 2},
    {"ZOLLER", 3},
    {"BODMER", 4},
    {"KELCH", 5},
    {"TOOLMASTER3", 6},
    {"PWB", 6},
    {"ZOLLER6051", 7},
    {"MICROSETUNO", 8},
    {"TOOLSET", 9},
    {"ZOLLERZERO", 10},
    {"MESSMA-KELCH", 11},
    {"ZOLLER6051SYS", 12},
    {"TOOLMASTER250", 13},
    {"HEIDENHAIN720", 14},
    {"KELCHSIRIUSC", 15},
    {"KELCHKALIMATC", 16},
    {"MICROSETECO2", 17},
};

// The value after the first of the prefixes that is there, and the index of
// the prefix that gave it.
bool First(const std::string& text, std::initializer_list<const char*> prefixes, double& v,
           int* used = nullptr) {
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

long long Rounded(double v) {
  // Beyond 2^53 a double holds no exact integer; such a number is no tool.
  if (!(std::fabs(v) < 9.0e15)) return 1LL << 53;
  return std::llround(v);
}

double Value(const std::string& text, const char* prefix) {
  double v = 0;
  ValueAfter(text, prefix, v);
  return v;
}

bool Has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

int PresetterTypeNumber(std::string_view name) {
  for (const TypeName& t : kTypes)
    if (t.name == name) return t.type;
  return 0;
}

int ReadPresetterType(std::string_view section) {
  std::string name = ReadIniUpper(section, "Forinnstiller", "INGEN");
  name = ReadIniUpper(section, "Forinstiller", name);
  int type = PresetterTypeNumber(name);
  if (type == 0) ShowWarning("Ugyldig forinnstiller", name);
  return type;
}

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

PresetterReading ParsePresetterText(int type, const std::string& raw) {
  PresetterReading r;
  const std::string text = type == 9 ? AnsiUpper(raw) : raw;
  double v = 0;
  int used = -1;
  // The chain X then Z (or Z then X), each read only after the one before.
  auto xThenZ = [&](std::initializer_list<const char*> xs, std::initializer_list<const char*> zs,
                    int diameterIndex) {
    if (!First(text, xs, r.x, &used)) return;
    if (diameterIndex >= 0) r.diameter = used == diameterIndex;
    r.valid = First(text, zs, r.z);
  };
  switch (type) {
    case 1:  // MICROSET
      r.tool = Rounded(Value(text, "T:"));
      r.system = Rounded(Value(text, "SY:"));
      xThenZ({"X(R):", "X(D):"}, {"Z(L):"}, 1);
      break;
    case 2:  // KOMEG
    case 4:  // BODMER
      if (!ValueAfter(text, type == 2 ? "T.#" : "T:", v)) break;
      r.tool = Rounded(v);
      r.system = ValueAfter(text, type == 2 ? "Adapter-Nummer" : "PR:", v) ? Rounded(v)
                 : type == 2                                               ? 98
                                                                           : 0;
      if (type == 2)
        xThenZ({"RX", "DX"}, {"Z"}, 1);
      else
        xThenZ({"X/R:", "X/D:"}, {"Z/L:"}, 1);
      break;
    case 3:  // ZOLLER
      r.tool = Rounded(Value(text, "T"));
      r.system = Rounded(First(text, {"M", "#"}, v) ? v : 0);
      xThenZ({"X=", "X", "Q"}, {"Z=", "Z", "L"}, -1);
      r.diameter = Has(text, "D");
      break;
    case 5:   // KELCH
    case 11:  // MESSMA-KELCH
      r.tool = Rounded(Value(text, "T"));
      r.system = Rounded(Value(text, type == 5 ? "G" : "#"));
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = !Has(text, "RAD");
      break;
    case 6:  // TOOLMASTER3, PWB: Z comes first
      r.tool = Rounded(Value(text, "TN:"));
      r.system = Rounded(Value(text, "SG:"));
      if (First(text, {"Z=", "Z:"}, r.z)) r.valid = First(text, {"X=", "X:"}, r.x);
      r.diameter = Has(text, "D");
      break;
    case 7:   // ZOLLER6051
    case 12:  // ZOLLER6051SYS
      if (type == 7) {
        r.tool = Rounded(Value(text, "#"));
        r.system = 1;
      } else {
        r.system = Rounded(Value(text, "#"));
      }
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = Has(text, "D");
      break;
    case 8:  // MICROSETUNO: no tool number
      r.system = Rounded(Value(text, "T:"));
      xThenZ({"X(R)=", "X(D)="}, {"Z=", "Z(L)="}, 1);
      break;
    case 9:  // TOOLSET
      r.tool = Rounded(Value(text, "TOOL:"));
      r.system = Rounded(Value(text, "REF"));
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = !Has(text, "RAD");
      break;
    case 10:  // ZOLLERZERO: Z comes first
      r.tool = Rounded(Value(text, "TNo."));
      r.system = Rounded(Value(text, "Ad."));
      if (First(text, {"ZAR"}, r.z)) r.valid = First(text, {"XAD", "XAR"}, r.x);
      r.diameter = Has(text, "XAD");
      break;
    case 13:  // TOOLMASTER250
      r.tool = Rounded(Value(text, "TN:"));
      r.system = Rounded(Value(text, "SG:"));
      if (r.system == 0) r.system = Rounded(Value(text, "A:"));
      xThenZ({"XR:", "XD:"}, {"Z:"}, 1);
      break;
    case 14: {  // HEIDENHAIN720
      r.tool = Rounded(Value(text, "Tool"));
      r.system = std::max(1LL, Rounded(Value(text, "Sys")));
      xThenZ({"X="}, {"Y=", "Z="}, -1);
      const std::size_t rAt = text.find('R'), zAt = text.find('Z');
      // A missing Z counts as standing first.
      r.diameter = rAt == std::string::npos || zAt == std::string::npos || zAt < rAt;
      break;
    }
    case 15:  // KELCHSIRIUSC
      r.tool = Rounded(Value(text, "T-no:"));
      if (r.tool == 0) r.tool = Rounded(Value(text, "Identno:W"));
      r.system = Rounded(Value(text, "Ad:"));
      xThenZ({"XR", "XD"}, {"Z"}, 1);
      break;
    case 16: {  // KELCHKALIMATC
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
        if (!digits.empty() && ValueAfter(" " + digits, " ", system)) r.system = Rounded(system);
      }
      xThenZ({"X="}, {"Z="}, -1);
      r.diameter = Has(text, "DIA");
      break;
    }
    case 17:  // MICROSETECO2
      r.tool = Rounded(Value(text, "T-NO.:"));
      r.system = Rounded(Value(text, "#"));
      xThenZ({"X"}, {"Z"}, -1);
      r.diameter = Has(text, "AbsD");
      break;
    default:
      break;
  }
  return r;
}

}  // namespace tavo
