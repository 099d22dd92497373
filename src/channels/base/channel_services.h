#pragma once
// What a channel uses beyond its models: who answers its boxes, its clock,
// and the hooks the tool layer fills. The engine gives every channel one set
// through its links, and a test builds its own. A service left empty falls
// back to the process's default (SetOperator, SetClock), which plain
// functions and the one-off commands that build no engine use.

#include <functional>
#include <string>

#include "core/clock.h"
#include "core/operator.h"
#include "programs/tool_protocol.h"

namespace tavo {

struct ChannelServices {
  Operator* op = nullptr;
  Clock* clock = nullptr;
  // Writes a tool table for a machine's tool protocol from its registers.
  using ToolTableWriter = std::function<bool(
      const ToolProtocol& protocol, const std::string& registerFile, const std::string& nominalFile,
      const std::string& tableFile, std::string& message)>;
  ToolTableWriter toolTableWriter;
  // Merges received tool data (a file) into the registers.
  using ToolDataMerger =
      std::function<bool(const ToolProtocol& protocol, const std::string& data,
                         const std::string& registerFile, const std::string& nominalFile)>;
  ToolDataMerger toolDataMerger;
};

}  // namespace tavo
