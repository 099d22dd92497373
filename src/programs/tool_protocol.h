#pragma once
// The tool protocol of a machine or presetter system: which dialect its tool
// tables are written in, and the settings that go with it.

#include <string>
#include <string_view>

namespace tavo {

struct ToolProtocol {
  int number = 0;            // 0: no tool protocol
  std::string name;          // ToolProtokoll as read
  bool deleteAfter = false;  // SlettToolReg
  bool expireAfter = false;  // ToolRegUtgaar
  std::string programNr;     // ToolProgramNr: header line of the table
  int pockets = 0;           // Lommer
  int limit = 0;             // ToolGrense (or MaksParm)
  int mult = 1;              // ToolMult
  int decimals = 3;          // ToolDesimaler

  bool None() const { return number == 0; }
  // SIEMENS880 and HEIDENHAIN read their tool data without a tool-name request.
  bool NeedsNoNameRequest() const { return number == 2 || number == 19; }
  // Lathe protocols use the lathe registers, total protocols the total one.
  bool Lathe() const;
  bool Total() const { return number == 38 || number == 39; }
};

// The number of an upper-cased protocol name; 0 for "INGEN", the empty text
// and names that are no protocol (known is then false, except for "INGEN").
int ToolProtocolNumber(std::string_view name, bool* known = nullptr);

// Reads the tool protocol settings of a section. An unknown name warns with
// the section as caption and gives protocol 0.
ToolProtocol ReadToolProtocol(std::string_view section);

}  // namespace tavo
