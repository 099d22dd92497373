/*
 * Reads the presetter settings of one system from a channel section, splits received numbers into
 * file and tool numbers, and writes a system's tool table. ReadSystemSettings adjusts a reading's
 * X and Z to the System + n kind and decides whether the reading fits. SplitFileNumber divides by
 * ProgDiv + n. WriteSystemToolTable combines the protocol of section System + n with the channel's
 * templates and ToolDiv, and passes the job to WriteToolTable.
 */
#include "tools/presetter_system.h"

#include "core/config.h"
#include "core/path_text.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo {

PresetterSystem ReadSystemSettings(std::string_view section, int n, bool diameter, double x,
                                   double z) {
  PresetterSystem s;
  const std::string nr = std::to_string(n);
  std::string kind = ReadIniUpper(section, "System" + nr, "");
  // Only DREI marks turning tools; any other kind, an empty one included, counts as milling.
  s.milling = kind != "DREI";
  // DIV2 becomes RADIUS, and a diameter reading is halved first, e.g. X 20 becomes radius 10, so
  // it then fits.
  if (s.milling && kind == "DIV2") {
    kind = "RADIUS";
    if (diameter) {
      diameter = false;
      x /= 2;
    }
  }
  s.radius = kind == "RADIUS";
  if (ReadIniBool(section, "SnuL" + nr, false)) z = -z;
  // A turning reading always fits; a milling reading fits only when its diameter flag matches a
  // DIAMETER or RADIUS kind, unless OK or FRES below accepts it anyway.
  if (!s.milling)
    s.valid = true;
  else
    s.valid = (diameter && kind == "DIAMETER") || (!diameter && kind == "RADIUS");
  if (kind == "OK") s.valid = true;
  if (kind == "FRES") {
    s.valid = true;
    x = 0;
  }
  s.x = x;
  s.z = z;
  // ToolReg + n falls back to the section's plain ToolReg, then to an empty name; NomReg works the
  // same way.
  s.toolReg = ReadIniUpper(section, "ToolReg" + nr, ReadIniUpper(section, "ToolReg", ""));
  s.nomReg = ReadIniUpper(section, "NomReg" + nr, ReadIniUpper(section, "NomReg", ""));
  s.offset = ReadIniInt(section, "Offset" + nr, 0);
  s.maxTool = ReadIniInt(section, "MaxTool" + nr, 0);
  s.total = ReadIniBool(section, "Total" + nr, false);
  s.nomCheck = ReadIniInt(section, "NomSjekk" + nr, 0);
  return s;
}

void SplitFileNumber(std::string_view section, int n, bool wholeNumberIsFile, int number,
                     int& fileNumber, int& toolNumber) {
  const int d = ReadIniInt(section, "ProgDiv" + std::to_string(n), 1);
  // e.g. ProgDiv 100 and number 1234 give file 12 and tool 34, or file 1234 and tool 0 when
  // wholeNumberIsFile is set; number 50, or a ProgDiv below 2, gives file 0 and tool 50.
  if (d < 2 || number < d) {
    fileNumber = 0;
    toolNumber = number;
  } else if (wholeNumberIsFile) {
    fileNumber = number;
    toolNumber = 0;
  } else {
    fileNumber = number / d;
    toolNumber = number % d;
  }
}

bool WriteSystemToolTable(std::string_view channelSection, int n, const std::string& toolRegister,
                          const std::string& nominalRegister, const std::string& programName) {
  const std::string systemSection = "System" + std::to_string(n);
  ToolTableJob channel = ReadToolTableSettings(channelSection);
  ToolTableJob job;
  job.protocol = ReadToolProtocol(systemSection);
  if (job.protocol.None()) return true;
  // Without a table name of its own the table goes beside the register.
  job.tableFile = ReadIniUpper(systemSection, "ToolNavn", WithExtension(toolRegister, ".NC"));
  // The templates and ToolDiv come from the channel section, while the protocol and table name
  // come from System + n.
  job.templates = channel.templates;
  job.toolDiv = channel.toolDiv;
  job.registerFile = toolRegister;
  job.nominalFile = nominalRegister;
  job.programFile = programName;
  return WriteToolTable(job).ok;
}

}  // namespace tavo
