#include "programs/nc_compare.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/host_fs.h"
#include "programs/edit_script.h"

namespace tavo {
namespace {

using Status = NcCompareResult::Status;

// A stretch where the programs differ: m blocks of a from block a on,
// replaced by n blocks of b from block b on.
struct Change {
  std::size_t a, m, b, n;
};

std::vector<Change> Changes(const std::vector<EditRun>& script) {
  std::vector<Change> changes;
  std::size_t a = 0, b = 0;
  for (const EditRun& run : script) {
    if (run.kind == EditRun::kEqual) {
      a += run.count;
      b += run.count;
      continue;
    }
    if (changes.empty() || changes.back().a + changes.back().m != a ||
        changes.back().b + changes.back().n != b)
      changes.push_back({a, 0, b, 0});
    if (run.kind == EditRun::kDelete) {
      changes.back().m += run.count;
      a += run.count;
    } else {
      changes.back().n += run.count;
      b += run.count;
    }
  }
  return changes;
}

// The hashes of a file's blocks, and their shapes when asked for.
bool HashBlocks(std::string_view path, const NcBlockRules& rules,
                std::vector<std::uint64_t>& hashes, std::vector<std::uint64_t>* shapes,
                std::string& error) {
  NcBlockReader reader(rules);
  if (!reader.Open(path)) {
    error = reader.Error();
    return false;
  }
  NcBlock block;
  std::size_t trailingMarks = 0;
  while (reader.Next(block)) {
    hashes.push_back(block.hash);
    if (shapes) shapes->push_back(block.shape);
    trailingMarks = block.mark ? trailingMarks + 1 : 0;
  }
  // The marks after the last block of code are the trailer; read again,
  // the file is never read that far.
  hashes.resize(hashes.size() - trailingMarks);
  if (shapes) shapes->resize(hashes.size());
  error = reader.Error();
  return error.empty();
}

// A file read again block by block, in step with the script.
class Cursor {
 public:
  Cursor(const NcBlockRules& rules, bool withText) : reader_(rules, withText) {}

  bool Open(std::string_view path, std::string& error) {
    path_ = HostFs::ShownPath(path);
    if (reader_.Open(path)) return true;
    error = reader_.Error();
    return false;
  }

  // The next block, without taking it; null past the end.
  const NcBlock* Peek() {
    if (!have_) have_ = reader_.Next(block_);
    return have_ ? &block_ : nullptr;
  }
  const NcBlock* Take() {
    if (!Peek()) return nullptr;
    have_ = false;
    ++index_;
    lastLine_ = block_.line;
    return &block_;
  }
  bool SkipTo(std::size_t index) {
    while (index_ < index)
      if (!Take()) return false;
    return true;
  }

  // The line of the last block taken; 0 before the first.
  std::uint64_t LastLine() const { return lastLine_; }
  // Why the file ran out before the block the script expects.
  std::string Lost() const {
    if (!reader_.Error().empty()) return reader_.Error();
    return path_ + " ble endret under sammenligningen";
  }

 private:
  NcBlockReader reader_;
  std::string path_;
  NcBlock block_;
  bool have_ = false;
  std::size_t index_ = 0;
  std::uint64_t lastLine_ = 0;
};

// Blocks in the same place of a change whose hashes differ but whose shapes
// agree may still be equal within the tolerance: reads them again and
// turns those that are into equal blocks of the script. False (error set)
// when a file cannot be read again.
bool SettleTolerance(std::string_view pathA, std::string_view pathB, const NcBlockRules& rules,
                     const std::vector<std::uint64_t>& shapesA,
                     const std::vector<std::uint64_t>& shapesB, std::vector<EditRun>& script,
                     std::string& error) {
  const std::vector<Change> changes = Changes(script);
  std::vector<std::pair<std::size_t, std::size_t>> candidates;
  for (const Change& c : changes)
    for (std::size_t k = 0; k < std::min(c.m, c.n); ++k)
      if (shapesA[c.a + k] == shapesB[c.b + k]) candidates.push_back({c.a + k, c.b + k});
  if (candidates.empty()) return true;

  Cursor a(rules, false), b(rules, false);
  if (!a.Open(pathA, error) || !b.Open(pathB, error)) return false;
  std::vector<bool> equal(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const NcBlock *x = nullptr, *y = nullptr;
    if (!a.SkipTo(candidates[i].first) || !(x = a.Take())) {
      error = a.Lost();
      return false;
    }
    // x stays valid while b reads: the cursors are apart.
    if (!b.SkipTo(candidates[i].second) || !(y = b.Take())) {
      error = b.Lost();
      return false;
    }
    equal[i] = NcBlocksEquivalent(*x, *y, rules.tolerance);
  }

  std::vector<EditRun> settled;
  std::size_t a0 = 0, next = 0;
  for (const Change& c : changes) {
    if (c.a > a0) settled.push_back({EditRun::kEqual, c.a - a0});
    for (std::size_t k = 0; k < std::min(c.m, c.n); ++k) {
      if (next < candidates.size() && candidates[next].first == c.a + k) {
        if (equal[next++]) {
          settled.push_back({EditRun::kEqual, 1});
          continue;
        }
      }
      settled.push_back({EditRun::kDelete, 1});
      settled.push_back({EditRun::kInsert, 1});
    }
    const std::size_t paired = std::min(c.m, c.n);
    if (c.m > paired) settled.push_back({EditRun::kDelete, c.m - paired});
    if (c.n > paired) settled.push_back({EditRun::kInsert, c.n - paired});
    a0 = c.a + c.m;
  }
  std::size_t total = 0;
  for (const EditRun& r : script)
    if (r.kind != EditRun::kInsert) total += r.count;
  if (total > a0) settled.push_back({EditRun::kEqual, total - a0});
  GroupEdits(settled);
  script.swap(settled);
  return true;
}

// Writes the hunks of the changes, reading both files once more.
bool WriteDiff(std::string_view pathA, std::string_view pathB, const NcCompareOptions& options,
               const std::vector<Change>& changes, std::size_t blocksA, const NcDiffOutput& out,
               std::string& error) {
  Cursor a(options.rules, true), b(options.rules, true);
  if (!a.Open(pathA, error) || !b.Open(pathB, error)) return false;
  std::string line;
  auto write = [&](char mark, const std::string& text) {
    line.assign(1, mark);
    line += text;
    line += '\n';
    out(line);
  };
  // Equal blocks, shown as a has them.
  auto same = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const NcBlock* x = a.Take();
      if (!x) return (error = a.Lost()), false;
      write(' ', x->text);
      if (!b.Take()) return (error = b.Lost()), false;
    }
    return true;
  };
  auto only = [&](Cursor& cursor, char mark, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const NcBlock* x = cursor.Take();
      if (!x) return (error = cursor.Lost()), false;
      write(mark, x->text);
    }
    return true;
  };

  out("--- " + (options.labelA.empty() ? std::string(pathA) : options.labelA) + "\n");
  out("+++ " + (options.labelB.empty() ? std::string(pathB) : options.labelB) + "\n");
  const std::size_t context = options.context;
  for (std::size_t i = 0; i < changes.size();) {
    // Changes closer than twice the context share a hunk.
    std::size_t j = i;
    while (j + 1 < changes.size() &&
           changes[j + 1].a - (changes[j].a + changes[j].m) <= 2 * context)
      ++j;
    const std::size_t before =
        std::min(context, changes[i].a - (i > 0 ? changes[i - 1].a + changes[i - 1].m : 0));
    const std::size_t endA = changes[j].a + changes[j].m;
    const std::size_t after = std::min(context, blocksA - endA);
    const std::size_t startA = changes[i].a - before, startB = changes[i].b - before;
    const std::size_t countA = endA + after - startA;
    const std::size_t countB = changes[j].b + changes[j].n + after - startB;

    if (!a.SkipTo(startA)) return (error = a.Lost()), false;
    if (!b.SkipTo(startB)) return (error = b.Lost()), false;
    // A side without blocks in the hunk names the line before it.
    std::uint64_t lineA = a.LastLine(), lineB = b.LastLine();
    if (countA) {
      const NcBlock* x = a.Peek();
      if (!x) return (error = a.Lost()), false;
      lineA = x->line;
    }
    if (countB) {
      const NcBlock* y = b.Peek();
      if (!y) return (error = b.Lost()), false;
      lineB = y->line;
    }
    out("@@ -" + std::to_string(lineA) + "," + std::to_string(countA) + " +" +
        std::to_string(lineB) + "," + std::to_string(countB) + " @@\n");

    std::size_t at = startA;
    for (std::size_t k = i; k <= j; ++k) {
      if (!same(changes[k].a - at) || !only(a, '-', changes[k].m) || !only(b, '+', changes[k].n))
        return false;
      at = changes[k].a + changes[k].m;
    }
    if (!same(after)) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

NcCompareResult CompareNcPrograms(std::string_view pathA, std::string_view pathB,
                                  const NcCompareOptions& options, const NcDiffOutput& out) {
  NcCompareResult result;
  result.maxEdits = options.maxEdits;
  const bool tolerance = options.rules.tolerance > 0;
  std::vector<std::uint64_t> hashesA, hashesB, shapesA, shapesB;
  if (!HashBlocks(pathA, options.rules, hashesA, tolerance ? &shapesA : nullptr, result.error) ||
      !HashBlocks(pathB, options.rules, hashesB, tolerance ? &shapesB : nullptr, result.error))
    return result;

  std::vector<EditRun> script;
  if (!ShortestEditScript(hashesA, hashesB, options.maxEdits, script)) {
    result.status = Status::kTooDifferent;
    return result;
  }
  const std::size_t blocksA = hashesA.size();
  std::vector<std::uint64_t>().swap(hashesA);
  std::vector<std::uint64_t>().swap(hashesB);
  if (tolerance &&
      !SettleTolerance(pathA, pathB, options.rules, shapesA, shapesB, script, result.error))
    return result;
  std::vector<std::uint64_t>().swap(shapesA);
  std::vector<std::uint64_t>().swap(shapesB);

  const std::vector<Change> changes = Changes(script);
  for (const Change& c : changes)
    result.changedBlocks += std::max(c.m, c.n);
  if (changes.empty()) {
    result.status = Status::kEqual;
    return result;
  }
  if (!WriteDiff(pathA, pathB, options, changes, blocksA, out, result.error)) return result;
  result.status = Status::kDifferent;
  return result;
}

std::string NcCompareSummary(const NcCompareResult& result) {
  switch (result.status) {
    case Status::kEqual:
      return "Ingen endringer";
    case Status::kDifferent:
      return std::to_string(result.changedBlocks) +
             (result.changedBlocks == 1 ? " blokk" : " blokker") + " endret p\xE5 maskinen";
    case Status::kTooDifferent:
      return "Programmene er for ulike til \xE5 sammenlignes blokk for blokk (over " +
             std::to_string(result.maxEdits) + " blokker fjernet og lagt til)";
    case Status::kFailed:
      break;
  }
  return result.error;
}

}  // namespace tavo
