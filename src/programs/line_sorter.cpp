/*
 * Sorts any number of text lines in listing order while holding at most batch_ of them in memory.
 * Each full batch is written as a sorted run file, and Emit merges the runs through a heap. Add
 * must come before Emit. A failed run write sets failed_, after which Add and Emit refuse, and the
 * destructor deletes every path in runs_.
 */
#include "programs/line_sorter.h"

#include <algorithm>
#include <cstdio>
#include <queue>
#include <utility>

#include "core/host_fs.h"
#include "core/win1252.h"

namespace tavo {
namespace {

// At most this many runs are merged at once; more are merged in rounds.
constexpr std::size_t kMergeWidth = 32;

// Reads one line (without its '\n'); false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

bool ListingLess(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(AnsiUpperChar(a[i]));
    auto y = static_cast<unsigned char>(AnsiUpperChar(b[i]));
    if (x != y) return x < y;
  }
  // When the lines are equal ignoring case over the shorter length, the shorter one comes first.
  // When the lengths are also equal, byte order breaks the tie, so "AB" sorts before "ab".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

LineSorter::LineSorter(std::string runPrefix, std::size_t batchLines)
    : prefix_(std::move(runPrefix)), batch_(std::max<std::size_t>(batchLines, 1)) {}

LineSorter::~LineSorter() {
  for (const std::string& run : runs_)
    HostFs::DeleteFile(run);
}

std::string LineSorter::NewRunPath() {
  return prefix_ + std::to_string(nextRun_++);
}

bool LineSorter::Add(std::string line) {
  if (failed_) return false;
  held_.push_back(std::move(line));
  ++count_;
  peak_ = std::max(peak_, held_.size());
  // Reaching the batch size writes held_ out as a run; peak_ keeps the most lines held at once.
  if (held_.size() >= batch_) return Spill();
  return true;
}

bool LineSorter::Spill() {
  std::sort(held_.begin(), held_.end(), ListingLess);
  std::string path = NewRunPath();
  std::FILE* f = HostFs::OpenFile(path, "wb");
  if (!f) {
    failed_ = true;
    return false;
  }
  runs_.push_back(path);
  bool ok = true;
  for (const std::string& line : held_) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
         std::fputc('\n', f) != EOF;
  }
  ok = std::fclose(f) == 0 && ok;
  held_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool LineSorter::MergeRuns(std::size_t first, std::size_t last,
                           const std::function<bool(std::string_view)>& out) {
  struct Head {
    std::string line;
    std::size_t source;
  };
  // priority_queue pops its greatest element, so reversing the comparison puts the line that sorts
  // first on top.
  auto later = [](const Head& a, const Head& b) { return ListingLess(b.line, a.line); };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  std::vector<std::FILE*> files;
  bool ok = true;
  for (std::size_t i = first; i < last && ok; ++i) {
    std::FILE* f = HostFs::OpenFile(runs_[i], "rb");
    if (!f) {
      ok = false;
      break;
    }
    files.push_back(f);
    Head h{{}, files.size() - 1};
    if (ReadLine(f, h.line)) heads.push(std::move(h));
  }
  while (ok && !heads.empty()) {
    Head h = heads.top();
    heads.pop();
    ok = out(h.line);
    // The popped head is refilled from its own run, so each unexhausted run keeps one line in the
    // heap; out returning false ends the merge.
    if (ReadLine(files[h.source], h.line)) heads.push(std::move(h));
  }
  for (std::FILE* f : files) {
    // ReadLine treats a read error like EOF, so ferror is what tells a damaged run from a finished
    // one.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
  }
  return ok;
}

bool LineSorter::Emit(const std::function<bool(std::string_view)>& out) {
  if (failed_) return false;
  if (runs_.empty()) {
    std::sort(held_.begin(), held_.end(), ListingLess);
    for (const std::string& line : held_)
      if (!out(line)) return false;
    return true;
  }
  if (!held_.empty() && !Spill()) return false;
  // Merge in rounds until one merge can take every run.
  std::size_t done = 0;
  // Example: with 70 runs, runs 0–31 merge into run 70 and runs 32–63 into run 71, leaving 8 runs
  // for the final merge.
  while (runs_.size() - done > kMergeWidth) {
    std::string path = NewRunPath();
    std::FILE* f = HostFs::OpenFile(path, "wb");
    if (!f) return false;
    bool ok = MergeRuns(done, done + kMergeWidth, [&](std::string_view line) {
      return std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
             std::fputc('\n', f) != EOF;
    });
    ok = std::fclose(f) == 0 && ok;
    runs_.push_back(path);
    // The merged inputs are deleted now; done skips past them, and the new run at the end is
    // merged in a later round.
    for (std::size_t i = done; i < done + kMergeWidth; ++i)
      HostFs::DeleteFile(runs_[i]);
    done += kMergeWidth;
    if (!ok) return false;
  }
  return MergeRuns(done, runs_.size(), out);
}

}  // namespace tavo
