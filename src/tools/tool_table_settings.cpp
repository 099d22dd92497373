#include <string_view>

#include "core/config.h"
#include "tools/tool_table.h"

namespace tavo {

ToolTableJob ReadToolTableSettings(std::string_view section) {
  ToolTableJob job;
  job.templates.first = ReadIniUpper(section, "FirstToolLine", "%", true);
  job.templates.line = ReadIniUpper(section, "ToolLine", "T#T3!T L#L4,3!L R#D4,3,0.5!D", true);
  job.templates.last = ReadIniUpper(section, "LastToolLine", "%", true);
  job.templates.empty = ReadIniUpper(section, "EmptyToolLine", "%\r\n(INGEN DATA)\n\r%", true);
  job.toolDiv = ReadIniInt(section, "ToolDiv", 1);
  if (job.toolDiv <= 0) job.toolDiv = 1;
  job.protocol = ReadToolProtocol(section);
  // The radius offset has three names and the length offset two; the later
  // name wins when both are set.
  job.radiusOffset = ReadIniReal(section, "DOffset", 0);
  job.radiusOffset = ReadIniReal(section, "ROffset", job.radiusOffset);
  job.radiusOffset = ReadIniReal(section, "XOffset", job.radiusOffset);
  job.lengthOffset = ReadIniReal(section, "LOffset", 0);
  job.lengthOffset = ReadIniReal(section, "ZOffset", job.lengthOffset);
  return job;
}

}  // namespace tavo
