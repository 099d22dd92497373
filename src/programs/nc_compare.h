#pragma once
// Two versions of an NC program compared as the blocks a control executes
// (the normal form of nc_blocks.h): typically the version sent to a machine
// and the one it punched back. Neither program is held in memory: each file
// is read once into a list of block hashes, the lists are compared
// (edit_script.h), and the files are read again to write the blocks that
// differ as a unified diff. With a tolerance, blocks that differ only in
// numbers that straddle a step of it are read a further time and compared
// by their values.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "programs/nc_blocks.h"

namespace tavo {

struct NcCompareOptions {
  NcBlockRules rules;
  // The names on the "---" and "+++" lines; the paths when empty.
  std::string labelA, labelB;
  // Equal blocks shown around each change.
  std::size_t context = 3;
  // Past this many blocks removed and added together the programs are
  // called too different to show.
  std::size_t maxEdits = 20000;
};

struct NcCompareResult {
  enum class Status { kEqual, kDifferent, kTooDifferent, kFailed };
  Status status = Status::kFailed;
  // Blocks changed, added or removed: a stretch of m blocks replaced by n
  // counts max(m, n).
  std::size_t changedBlocks = 0;
  // The bound that was passed (kTooDifferent).
  std::size_t maxEdits = 0;
  // Why the comparison failed (Norwegian).
  std::string error;
};

// One line of the diff, with its line end, in the system's text encoding.
using NcDiffOutput = std::function<void(std::string_view line)>;

// Compares program a with program b (path texts) and writes the unified
// diff of the blocks that differ to out: "--- a", "+++ b", then hunks
// "@@ -line,blocks +line,blocks @@" with the lines as they stand in the
// files, " " for a block both have (as a has it), "-" for one only a has
// and "+" for one only b has. Nothing is written when they are equal, too
// different, or cannot be read.
NcCompareResult CompareNcPrograms(std::string_view a, std::string_view b,
                                  const NcCompareOptions& options, const NcDiffOutput& out);

// The result in one line: "Ingen endringer", "1 blokk endret på
// maskinen", "3 blokker endret på maskinen", the bound passed, or the
// error.
std::string NcCompareSummary(const NcCompareResult& result);

}  // namespace tavo
