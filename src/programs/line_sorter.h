#pragma once
// Sorts text lines in bounded memory. Lines are collected up to a fixed
// number; a full batch is sorted and written to a run file beside the
// output, and Emit merges the runs. A directory of any size can so be
// listed in order while only one batch is held.
//
// Lines are ordered without regard to letter case (Windows-1252 aware), equal
// ones by their bytes, so the order is total and repeatable.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// Case-insensitive text order, ties broken by the bytes.
bool ListingLess(std::string_view a, std::string_view b);

class LineSorter {
 public:
  // Run files are named runPrefix followed by a number (path text).
  explicit LineSorter(std::string runPrefix, std::size_t batchLines = 4096);
  ~LineSorter();
  LineSorter(const LineSorter&) = delete;
  LineSorter& operator=(const LineSorter&) = delete;

  // Adds one line (no line end inside). False when a run file could not be
  // written; the sorter is then unusable.
  bool Add(std::string line);
  // Hands every line to out in order; stops (false) when out returns false
  // or a run file fails.
  bool Emit(const std::function<bool(std::string_view)>& out);

  std::size_t Count() const { return count_; }
  // Most lines held in memory at one time.
  std::size_t PeakHeld() const { return peak_; }

 private:
  bool Spill();
  bool MergeRuns(std::size_t first, std::size_t last,
                 const std::function<bool(std::string_view)>& out);
  std::string NewRunPath();

  std::string prefix_;
  std::size_t batch_;
  std::vector<std::string> held_;
  std::vector<std::string> runs_;
  std::size_t count_ = 0, peak_ = 0, nextRun_ = 0;
  bool failed_ = false;
};

}  // namespace tavo
