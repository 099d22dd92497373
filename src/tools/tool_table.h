#pragma once
// Tool tables: the text file a machine control gets its tool offsets in,
// written in the dialect of the machine's tool protocol from its registers,
// and the read-back of a table a machine sends.

#include <string>
#include <string_view>
#include <vector>

#include "programs/register_file.h"
#include "programs/tool_protocol.h"

namespace tavo {

// The user's own table layout (protocol STANDARD).
struct ToolTemplates {
  std::string first = "%";
  std::string line = "T#T3!T L#L4,3!L R#D4,3,0.5!D";
  std::string last = "%";
  std::string empty = "%\r\n(INGEN DATA)\n\r%";
};

// What one table is written from.
struct ToolTableJob {
  ToolProtocol protocol;
  std::string registerFile;  // the tool register of the protocol's kind
  std::string nominalFile;   // its nominal register (mill or lathe)
  std::string tableFile;     // where the table goes
  double lengthOffset = 0;   // Lo, added to lengths
  double radiusOffset = 0;   // Ro, added to radii and X values
  int toolDiv = 1;
  ToolTemplates templates;
  std::string programFile;  // the machine's current program
};

struct ToolTableResult {
  bool ok = false;
  std::string message;
  // The tool records the table was written from, as they were read: what
  // a later expiry or deletion may touch.
  std::vector<RegisterRecord> sent;
  // The file to send: the table, or for a protocol that sends the
  // machine's program or register instead, that file.
  std::string sendFile;
};

// Writes the table of the job's protocol. The nominal list is imported
// first. The table goes to a temporary file beside its target and is renamed
// into place once complete, so a machine never reads half a table and two
// writers of one table never mix their lines.
ToolTableResult WriteToolTable(const ToolTableJob& job);

// The line of the template for a tool: the fields "#T format !T" (tool
// number), "#L format !L" (length) and "#D format !D" (radius), each
// replaced once by the value, format being "width,decimals,factor".
std::string ExpandToolLine(const std::string& tmpl, int number, double length, double radius);

// The settings of a machine's (or presetter system's) section that every
// table of it is written with: the tool protocol, the templates, ToolDiv and
// the length and radius offsets. The file names are left to the caller.
ToolTableJob ReadToolTableSettings(std::string_view section);

}  // namespace tavo
