// HEIDENHAIN: no table of its own; the machine's current program is sent
// with the lengths and radii of its TOOL DEF lines taken from the register.

#include <algorithm>

#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/text_format.h"
#include "tools/table_output.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

std::string ProgramStem(const std::string& program) {
  std::string name = ExtractFileName(program);
  std::size_t dot = ExtPos(name);
  // ExtPos giving 0 keeps the whole name; otherwise the name is cut to dot - 1 characters.
  return dot == 0 ? name : name.substr(0, dot - 1);
}

// How far after the tool number the letters L and R are looked for.
constexpr std::size_t kDefReach = 50;

}  // namespace

bool WriteHeidenhainProgram(TableOutput& out) {
  TextFile program;
  bool opened = true;
  OpenTextRead(out.job.programFile, program, opened);
  // A program that cannot be opened is replaced by an empty program of the same name.
  if (!opened) {
    const std::string name = ProgramStem(out.job.programFile);
    out.Line("0 BEGIN PGM " + name + " MM");
    out.Line("1 END PGM " + name + " MM");
    return out.ok;
  }
  std::string line;
  for (bool more = true; more && out.ok;) {
    ReadTextLine(program, line, more);
    if (!more) break;
    if (line.empty()) continue;
    std::size_t def = line.find("TOOL DEF");
    if (def != std::string::npos) {
      // The loop takes in digits and spaces after TOOL DEF and stops at the first other character.
      // In "TOOL DEF 12 L+0 R+3", digits is "12", end stands at 'L' and lastDigit at '2'.
      std::size_t at = def + 8, end = at, lastDigit = std::string::npos;
      std::string digits;
      for (; end < line.size() && (line[end] == ' ' || (line[end] >= '0' && line[end] <= '9'));
           ++end) {
        if (line[end] != ' ') {
          digits += line[end];
          lastDigit = end;
        }
      }
      int tool = 0;
      MillToolRecord r;
      if (!digits.empty() && ParseIntText(digits, tool) &&
          GetToolRecord(out.job.registerFile, tool, r)) {
        const std::string after = line.substr(end, kDefReach);
        // Any L or R in the next 50 characters counts, and only the values found there are
        // written.
        const bool hasL = after.find('L') != std::string::npos;
        const bool hasR = after.find('R') != std::string::npos;
        if (hasL || hasR) {
          // The record counts as sent only when its values replaced something in the line.
          out.result.sent.push_back(r.raw);
          std::string values;
          if (hasL) values += " L" + SignedZeroPadReal(0, 3, r.length + out.Lo());
          if (hasR) values += " R" + SignedZeroPadReal(0, 3, r.radius + out.Ro());
          std::replace(values.begin(), values.end(), '.', ',');
          // Everything after the tool number is dropped and replaced by the new values with
          // decimal commas.
          line = line.substr(0, lastDigit + 1) + values;
        }
      }
    }
    out.Line(line);
  }
  bool closed = true;
  CloseText(program, closed);
  return out.ok && closed;
}

}  // namespace tavo
