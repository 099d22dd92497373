/*
 * Builds file names with a replaced extension, and maps a register file to its record kind by
 * comparing its extension with the extensions set in the [Program] section.
 */
#include "tools/tool_register.h"

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/path_text.h"
#include "core/win1252.h"

namespace tavo {

std::string WithExtension(const std::string& file, const std::string& ext) {
  std::size_t dot = ExtPos(file);
  // As used here, ExtPos gives 0 when there is no extension and otherwise one past the dot's
  // index. So for "T1.TDM" (dot at index 2) it gives 3, and the result is "T1" + ext.
  return (dot == 0 ? file : file.substr(0, dot - 1)) + ext;
}

bool RegisterKindOfFile(const std::string& file, RegisterKind& kind) {
  const std::string upper = AnsiUpper(file);
  std::size_t dot = ExtPos(upper);
  // The extension keeps its dot and is upper-cased, matching the upper-cased setting read for each
  // entry.
  const std::string ext = dot == 0 ? std::string() : upper.substr(dot - 1);
  struct Entry {
    const char* key;
    const char* def;
    RegisterKind kind;
  } entries[] = {{"MillExt", ".TDM", RegisterKind::kMillTool},
                 {"TurnExt", ".TDT", RegisterKind::kLatheTool},
                 {"ToolExt", ".TD", RegisterKind::kTotalTool},
                 {"NomMillExt", ".MIL", RegisterKind::kMillNominal},
                 {"NomTurnExt", ".TRN", RegisterKind::kLatheNominal}};
  // Entries are tried in order and the first equal extension wins. Because the test is equality,
  // ".TDM" and ".TDT" never match the ".TD" entry.
  for (const Entry& e : entries) {
    if (ReadIniUpper(kProgramSection, e.key, e.def) == ext) {
      kind = e.kind;
      return true;
    }
  }
  return false;
}

}  // namespace tavo
