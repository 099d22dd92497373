#include "programs/tool_protocol.h"

#include <algorithm>
#include <array>

#include "core/config.h"
#include "core/shared_routines.h"
#include "core/win1252.h"

namespace tavo {
namespace {

struct ProtocolEntry {
  std::string_view name;
  int number;
  std::string_view programNr;
  int pockets;  // -1: the default is left as it is
  int limit;
};

constexpr std::array<ProtocolEntry, 47> kProtocols{{
    {"MANDELLITCASE", 1, "", 0, 0},
    {"SIEMENS880", 2, "", -1, 700},
    {"HEIDENHAINSENTRAL", 3, "", -1, 99},
    {"FANUC6M", 4, ":5007", 20, 32},
    {"FANUC", 4, ":5007", 20, 32},
    {"STANDARD", 5, "", 0, 0},
    {"SCHIESS", 6, "", 0, 0},
    {"HESSAPP", 7, "", 0, 0},
    {"HEYNUMAT", 8, "", 0, 0},
    {"FISCHER", 8, "", 0, 0},
    {"MANDELLI", 9, "", 0, 0},
    {"SAJO", 10, "", 0, 0},
    {"SIEMENSFRES", 11, "", 0, 0},
    {"SIEMENSDREI", 12, "", 0, 0},
    {"TRAUB", 13, "", 0, 0},
    {"SIEMENSDREI32", 14, "", 32, 32},
    {"SIEMENSDREINULL", 14, "", 32, 32},
    {"FANUCLENGDE", 15, ":5007", 999, 999},
    {"KTM", 16, "", 0, 0},
    {"TOSNUC", 17, "", 0, 0},
    {"SIEMENS880FRES", 18, "% T O A  1", 0, 0},
    {"HEIDENHAIN", 19, "", 0, 0},
    {"EMCODREI", 20, "%T5007", 0, 0},
    {"EMCOFRES", 21, "%T5007", 0, 0},
    {"HEIDENHAIN407", 22, "", 0, 0},
    {"HEIDENHAIN426", 23, "", 0, 0},
    {"PHILIPSFRES", 24, "", -1, 100},
    {"OKUMAFRES", 25, "", 0, 0},
    {"OKUMADREI", 26, "", 0, 0},
    {"ECS", 27, "", 0, 0},
    {"HEIDENHAIN430", 28, "", 0, 0},
    {"FANUC15M", 29, "", 0, 0},
    {"NUM", 30, "", 0, 0},
    {"SIEMENS8M", 31, "", 60, 99},
    {"FANUCDREI", 32, ":5007", 0, 0},
    {"FANUCLOMME", 33, "", 0, 0},
    {"MAZATROLMPLUS", 34, "", 0, 0},
    {"ORIGINAL", 35, "", 0, 0},
    {"ORGINAL", 35, "", 0, 0},
    {"SIEMENS800FRES", 36, "% T O A  1", 0, 0},
    {"SIEMENS800DREI", 37, "% T O ", 0, 0},
    {"SIEMENS800", 38, "% T O A  1", 0, 0},
    {"SIEMENS840D", 39, "%_N_TO_TOA_INI", 0, 0},
    {"HEIDENHAIN415", 40, "", 0, 0},
    {"SIEMENS840DFRES", 41, "", 0, 0},
    {"DMG", 42, "", 0, 0},
    {"INGEN", 0, "", 0, 0},
}};

const ProtocolEntry* FindProtocol(std::string_view name) {
  for (const auto& e : kProtocols)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

bool ToolProtocol::Lathe() const {
  static constexpr std::array<int, 11> kLathe{2, 6, 7, 8, 12, 13, 14, 20, 26, 32, 37};
  return std::find(kLathe.begin(), kLathe.end(), number) != kLathe.end();
}

int ToolProtocolNumber(std::string_view name, bool* known) {
  const ProtocolEntry* e = name.empty() ? &kProtocols.back() : FindProtocol(name);
  if (known) *known = e != nullptr;
  return e ? e->number : 0;
}

ToolProtocol ReadToolProtocol(std::string_view section) {
  ToolProtocol p;
  p.deleteAfter = ReadIniBool(section, "SlettToolReg", false);
  p.expireAfter = ReadIniBool(section, "ToolRegUtgaar", false);
  p.name = ReadIniUpper(section, "ToolProtokoll", "Ingen");
  bool known = false;
  p.number = ToolProtocolNumber(p.name, &known);
  if (!known) ShowWarning(std::string(section), "Ugyldig verkt\xF8yprotokoll: " + p.name);
  const ProtocolEntry* e = FindProtocol(p.name);
  int mult = (p.number == 4 || p.number == 15) ? 1000 : 1;
  p.mult = ReadIniInt(section, "ToolMult", mult);
  if (p.mult <= 0) p.mult = 1;
  p.decimals = ReadIniInt(section, "ToolDesimaler", p.mult == 1 ? 3 : 0);
  p.programNr = ReadIniUpper(section, "ToolProgramNr", e ? std::string(e->programNr) : "", true);
  p.pockets = ReadIniInt(section, "Lommer", e && e->pockets >= 0 ? e->pockets : 0);
  p.limit = ReadIniInt(section, "ToolGrense", e ? e->limit : 0);
  p.limit = ReadIniInt(section, "MaksParm", p.limit);
  return p;
}

}  // namespace tavo
