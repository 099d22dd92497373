/*
 * Copies the measured values of a tool from a tool register onto a chip record and leaves every
 * other field of the record as it was. Each of the three ApplyToolRecord overloads sets the tool
 * number and passes its lengths and radii to Mill or Turn. These two helpers write only certain
 * slots of an edge's values array and bring the edge's tool type in line with milling or turning.
 * ApplyRegisterTool finds the register kind from the file and refuses nominal registers and
 * missing files. It then reads a record of the matching type through one generic lambda and
 * applies it.
 */
#include "tools/chip_tool_register.h"

#include "core/host_fs.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Indexes into ChipEdge::values; Length3 (slot 2) and the slots after CornerRadius are never
// written here, so they keep the record's values.
enum Value : std::size_t { kLength1 = 0, kLength2 = 1, kRadius1 = 3, kCornerRadius = 4 };
constexpr int kTurningType = 500;

void Mill(double length, double radius, double corner, ChipEdge& edge) {
  edge.values[kLength1] = length;
  edge.values[kRadius1] = radius;
  edge.values[kCornerRadius] = corner;
  // A milling edge drops any turning type (500..599) to 0; other types stay as the record has
  // them.
  if (edge.toolType >= kTurningType && edge.toolType < kTurningType + 100) edge.toolType = 0;
}

void Turn(double x, double z, double nose, int position, ChipEdge& edge) {
  edge.values[kLength1] = x;
  edge.values[kLength2] = z;
  edge.values[kCornerRadius] = nose;
  edge.nosePosition = position;
  // A type outside 500..599 becomes 500, e.g. 0 gives 500, while 512 stays 512.
  if (edge.toolType < kTurningType || edge.toolType >= kTurningType + 100)
    edge.toolType = kTurningType;
}

}  // namespace

void ApplyToolRecord(const MillToolRecord& tool, ChipToolData& data) {
  data.toolNumber = tool.number;
  Mill(tool.length, tool.radius, tool.cornerN1, data.edge[0]);
  // The second edge is filled only when length2 or radius2 is not zero; otherwise edge[1] is left
  // alone and edges is only raised to 1, so a record that already had edges = 2 keeps 2.
  if (tool.length2 != 0 || tool.radius2 != 0) {
    Mill(tool.length2, tool.radius2, tool.cornerN2, data.edge[1]);
    data.edges = 2;
  } else if (data.edges < 1) {
    data.edges = 1;
  }
}

void ApplyToolRecord(const LatheToolRecord& tool, ChipToolData& data) {
  data.toolNumber = tool.number;
  Turn(tool.x, tool.z, tool.noseRadius, tool.cuttingPosition, data.edge[0]);
  if (data.edges < 1) data.edges = 1;
}

void ApplyToolRecord(const TotalToolRecord& tool, ChipToolData& data) {
  data.toolNumber = tool.number;
  // A total-register milling tool has no corner radius of its own, so CornerRadius is set to 0.
  if (tool.milling)
    Mill(tool.millLength, tool.millRadius, 0, data.edge[0]);
  else
    Turn(tool.turnX, tool.turnZ, tool.noseRadius, tool.cuttingPosition, data.edge[0]);
  if (data.edges < 1) data.edges = 1;
}

bool ApplyRegisterTool(const std::string& file, std::int32_t tool, ChipToolData& data,
                       std::string& error) {
  RegisterKind kind{};
  // The file's kind is checked before its existence, so a nominal register is refused even when it
  // exists.
  if (!RegisterKindOfFile(file, kind) || kind == RegisterKind::kMillNominal ||
      kind == RegisterKind::kLatheNominal) {
    error = "Ikke et verkt\xF8yregister: " + file;
    return false;
  }
  if (!HostFs::FileExists(file)) {
    error = "Finner ikke " + file;
    return false;
  }
  // The record is taken by value, so each call fills its own fresh record of the register's type.
  auto apply = [&](auto record) {
    if (!GetToolRecord(file, tool, record)) {
      error = "Verkt\xF8y " + std::to_string(tool) + " finnes ikke i " + file;
      return false;
    }
    ApplyToolRecord(record, data);
    error.clear();
    return true;
  };
  if (kind == RegisterKind::kMillTool) return apply(MillToolRecord{});
  if (kind == RegisterKind::kLatheTool) return apply(LatheToolRecord{});
  // Any other kind that passed the check above is read as a total register.
  return apply(TotalToolRecord{});
}

}  // namespace tavo
