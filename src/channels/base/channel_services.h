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
#include "tools/read_back.h"
#include "tools/tool_table.h"

namespace tavo {

struct ChannelServices {
  Operator* op = nullptr;
  Clock* clock = nullptr;
  // Writes a tool table for a machine's tool protocol from its registers.
  using ToolTableWriter = std::function<ToolTableResult(const ToolTableJob& job)>;
  ToolTableWriter toolTableWriter;
  // Merges received tool data (a table a machine sent) into its register.
  using ToolDataMerger = std::function<ReadBackResult(const ReadBackJob& job)>;
  ToolDataMerger toolDataMerger;
};

}  // namespace tavo
