#pragma once
// The tool protocol of a machine or presetter system: which dialect its tool
// tables are written in, and the settings that go with it.

#include <string>
#include <string_view>

namespace tavo {

// The dialects a ToolProtokoll name stands for. Each is named after its
// ToolProtokoll name; where two names mean the same dialect, the comment
// gives both. Each value is the dialect's number.
enum class ToolDialect : int {
  kNone = 0,  // INGEN: no tool tables
  kMandelliTcase = 1,
  kSiemens880 = 2,
  kHeidenhainSentral = 3,
  kFanuc = 4,  // FANUC6M and FANUC
  kStandard = 5,
  kSchiess = 6,
  kHessApp = 7,
  kHeynumat = 8,  // HEYNUMAT and FISCHER
  kMandelli = 9,
  kSajo = 10,
  kSiemensFres = 11,
  kSiemensDrei = 12,
  kTraub = 13,
  kSiemensDrei32 = 14,  // SIEMENSDREI32 and SIEMENSDREINULL
  kFanucLengde = 15,
  kKtm = 16,
  kTosnuc = 17,
  kSiemens880Fres = 18,
  kHeidenhain = 19,
  kEmcoDrei = 20,
  kEmcoFres = 21,
  kHeidenhain407 = 22,
  kHeidenhain426 = 23,
  kPhilipsFres = 24,
  kOkumaFres = 25,
  kOkumaDrei = 26,
  kEcs = 27,
  kHeidenhain430 = 28,
  kFanuc15M = 29,
  kNum = 30,
  kSiemens8M = 31,
  kFanucDrei = 32,
  kFanucLomme = 33,
  kMazatrolMPlus = 34,
  kOriginal = 35,  // ORIGINAL and ORGINAL: the machine's own table, kept as received
  kSiemens800Fres = 36,
  kSiemens800Drei = 37,
  kSiemens800 = 38,
  kSiemens840D = 39,
  kHeidenhain415 = 40,
  kSiemens840DFres = 41,
  kDmg = 42,
};

struct ToolProtocol {
  ToolDialect dialect = ToolDialect::kNone;
  std::string name;          // ToolProtokoll as read
  bool deleteAfter = false;  // SlettToolReg
  bool expireAfter = false;  // ToolRegUtgaar
  std::string programNr;     // ToolProgramNr: header line of the table
  int pockets = 0;           // Lommer
  int limit = 0;             // ToolGrense (or MaksParm)
  int mult = 1;              // ToolMult
  int decimals = 3;          // ToolDesimaler

  bool None() const { return dialect == ToolDialect::kNone; }
  // SIEMENS880 and HEIDENHAIN read their tool data without a tool-name request.
  bool NeedsNoNameRequest() const {
    return dialect == ToolDialect::kSiemens880 || dialect == ToolDialect::kHeidenhain;
  }
  // Lathe protocols use the lathe registers, total protocols the total one.
  bool Lathe() const;
  bool Total() const {
    return dialect == ToolDialect::kSiemens800 || dialect == ToolDialect::kSiemens840D;
  }
};

// The dialect of an upper-cased protocol name; kNone for "INGEN", the empty
// text and names that are no protocol (known is then false, except for
// "INGEN" and the empty text).
ToolDialect ToolDialectOf(std::string_view name, bool* known = nullptr);

// Reads the tool protocol settings of a section. An unknown name warns with
// the section as caption and gives no protocol.
ToolProtocol ReadToolProtocol(std::string_view section);

}  // namespace tavo
