/*
 * Maps upper-cased protocol names to dialects and per-protocol defaults through one fixed table,
 * and builds a ToolProtocol from a section's ini keys. ReadToolProtocol reads the name, resolves
 * it with ToolDialectOf (warning when it is unknown), then looks up the same table entry again to
 * seed the defaults of program number, pockets and limit. Each of those, and the multiplier and
 * decimals, can be overridden by its own ini key.
 */
#include "programs/tool_protocol.h"

#include <algorithm>
#include <array>

#include "core/config.h"
#include "core/shared_routines.h"
#include "core/win1252.h"

namespace tavo {
namespace {

using D = ToolDialect;

// One row of the protocol table; several names may share a dialect.
struct ProtocolEntry {
  std::string_view name;
  ToolDialect dialect;
  std::string_view programNr;
  int pockets;  // -1: the default is left as it is
  // Default of ToolGrense and, through it, of MaksParm.
  int limit;
};

// ToolDialectOf takes the last entry for the empty name, so INGEN must stay last; the size 47 must
// equal the number of rows listed.
constexpr std::array<ProtocolEntry, 47> kProtocols{{
    {"MANDELLITCASE", D::kMandelliTcase, "", 0, 0},
    {"SIEMENS880", D::kSiemens880, "", -1, 700},
    {"HEIDENHAINSENTRAL", D::kHeidenhainSentral, "", -1, 99},
    {"FANUC6M", D::kFanuc, ":5007", 20, 32},
    {"FANUC", D::kFanuc, ":5007", 20, 32},
    {"STANDARD", D::kStandard, "", 0, 0},
    {"SCHIESS", D::kSchiess, "", 0, 0},
    {"HESSAPP", D::kHessApp, "", 0, 0},
    {"HEYNUMAT", D::kHeynumat, "", 0, 0},
    {"FISCHER", D::kHeynumat, "", 0, 0},
    {"MANDELLI", D::kMandelli, "", 0, 0},
    {"SAJO", D::kSajo, "", 0, 0},
    {"SIEMENSFRES", D::kSiemensFres, "", 0, 0},
    {"SIEMENSDREI", D::kSiemensDrei, "", 0, 0},
    {"TRAUB", D::kTraub, "", 0, 0},
    {"SIEMENSDREI32", D::kSiemensDrei32, "", 32, 32},
    {"SIEMENSDREINULL", D::kSiemensDrei32, "", 32, 32},
    {"FANUCLENGDE", D::kFanucLengde, ":5007", 999, 999},
    {"KTM", D::kKtm, "", 0, 0},
    {"TOSNUC", D::kTosnuc, "", 0, 0},
    {"SIEMENS880FRES", D::kSiemens880Fres, "% T O A  1", 0, 0},
    {"HEIDENHAIN", D::kHeidenhain, "", 0, 0},
    {"EMCODREI", D::kEmcoDrei, "%T5007", 0, 0},
    {"EMCOFRES", D::kEmcoFres, "%T5007", 0, 0},
    {"HEIDENHAIN407", D::kHeidenhain407, "", 0, 0},
    {"HEIDENHAIN426", D::kHeidenhain426, "", 0, 0},
    {"PHILIPSFRES", D::kPhilipsFres, "", -1, 100},
    {"OKUMAFRES", D::kOkumaFres, "", 0, 0},
    {"OKUMADREI", D::kOkumaDrei, "", 0, 0},
    {"ECS", D::kEcs, "", 0, 0},
    {"HEIDENHAIN430", D::kHeidenhain430, "", 0, 0},
    {"FANUC15M", D::kFanuc15M, "", 0, 0},
    {"NUM", D::kNum, "", 0, 0},
    {"SIEMENS8M", D::kSiemens8M, "", 60, 99},
    {"FANUCDREI", D::kFanucDrei, ":5007", 0, 0},
    {"FANUCLOMME", D::kFanucLomme, "", 0, 0},
    {"MAZATROLMPLUS", D::kMazatrolMPlus, "", 0, 0},
    {"ORIGINAL", D::kOriginal, "", 0, 0},
    {"ORGINAL", D::kOriginal, "", 0, 0},
    {"SIEMENS800FRES", D::kSiemens800Fres, "% T O A  1", 0, 0},
    {"SIEMENS800DREI", D::kSiemens800Drei, "% T O ", 0, 0},
    {"SIEMENS800", D::kSiemens800, "% T O A  1", 0, 0},
    {"SIEMENS840D", D::kSiemens840D, "%_N_TO_TOA_INI", 0, 0},
    {"HEIDENHAIN415", D::kHeidenhain415, "", 0, 0},
    {"SIEMENS840DFRES", D::kSiemens840DFres, "", 0, 0},
    {"DMG", D::kDmg, "", 0, 0},
    {"INGEN", D::kNone, "", 0, 0},
}};

// Linear search with exact, case-sensitive compare, so callers pass upper-cased names; null when
// no row matches, including the empty name.
const ProtocolEntry* FindProtocol(std::string_view name) {
  for (const auto& e : kProtocols)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

// Eleven dialects count as lathe protocols; every other dialect, kNone included, is not one.
bool ToolProtocol::Lathe() const {
  static constexpr std::array<D, 11> kLathe{
      D::kSiemens880,    D::kSchiess,  D::kHessApp,   D::kHeynumat,  D::kSiemensDrei,   D::kTraub,
      D::kSiemensDrei32, D::kEmcoDrei, D::kOkumaDrei, D::kFanucDrei, D::kSiemens800Drei};
  return std::find(kLathe.begin(), kLathe.end(), dialect) != kLathe.end();
}

ToolDialect ToolDialectOf(std::string_view name, bool* known) {
  // The empty name has no row of its own, so it is mapped to the INGEN row here and counts as
  // known.
  const ProtocolEntry* e = name.empty() ? &kProtocols.back() : FindProtocol(name);
  if (known) *known = e != nullptr;
  return e ? e->dialect : D::kNone;
}

ToolProtocol ReadToolProtocol(std::string_view section) {
  ToolProtocol p;
  p.deleteAfter = ReadIniBool(section, "SlettToolReg", false);
  p.expireAfter = ReadIniBool(section, "ToolRegUtgaar", false);
  p.name = ReadIniUpper(section, "ToolProtokoll", "Ingen");
  bool known = false;
  p.dialect = ToolDialectOf(p.name, &known);
  // An unknown name keeps its text in p.name but gives dialect kNone and, because FindProtocol
  // fails below, defaults "" for the program number and 0 for pockets and limit.
  if (!known) ShowWarning(std::string(section), "Ugyldig verkt\xF8yprotokoll: " + p.name);
  // For an empty name this is null, which yields the same zero defaults the INGEN row holds.
  const ProtocolEntry* e = FindProtocol(p.name);
  // For example FANUC or FANUCLENGDE gives ToolMult 1000 and so ToolDesimaler 0; any other dialect
  // gives 1 and 3.
  int mult = (p.dialect == D::kFanuc || p.dialect == D::kFanucLengde) ? 1000 : 1;
  p.mult = ReadIniInt(section, "ToolMult", mult);
  // A zero or negative ToolMult becomes 1 before decimals are read, so ToolMult=0 gives a default
  // of 3 decimals.
  if (p.mult <= 0) p.mult = 1;
  p.decimals = ReadIniInt(section, "ToolDesimaler", p.mult == 1 ? 3 : 0);
  p.programNr = ReadIniUpper(section, "ToolProgramNr", e ? std::string(e->programNr) : "", true);
  // A row's -1 pockets means no table default, so the default becomes 0.
  p.pockets = ReadIniInt(section, "Lommer", e && e->pockets >= 0 ? e->pockets : 0);
  p.limit = ReadIniInt(section, "ToolGrense", e ? e->limit : 0);
  // MaksParm wins when present; otherwise the ToolGrense value (or the row's limit, e.g. 32 for
  // FANUC) stays.
  p.limit = ReadIniInt(section, "MaksParm", p.limit);
  return p;
}

}  // namespace tavo
