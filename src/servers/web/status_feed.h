#pragma once
// What the status page shows, kept beside the status grid for the web
// server's connection threads: every machine's row (the cells of the grid)
// and the latest event-log lines, each change numbered from one counter.
//
// The UI thread reports cell changes (cheap: a lock, a copy of the text, a
// wake-up; no I/O); channel threads report event-log lines. A reader asks
// for what changed after the number it has seen and gets each changed row
// once, in its latest state, and every line since, so a reader that fell
// behind catches up in one step and nothing queues up for it. Lines are
// kept in a ring of fixed size; a reader whose number lies before the ring
// (or before this feed began) gets a fresh snapshot instead.
//
// A running transfer's count changes many times a second; a row whose only
// change is its count takes a new number at most once per progress interval
// (the last count is never lost: it goes out with the next change or when
// the interval has passed).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base/status_grid.h"

namespace tavo {

struct FeedRow {
  int machine = 0;
  // The grid's cells: name, file name, status, message, count (as the grid
  // holds them, in Windows-1252).
  std::array<std::string, StatusGrid::kColumns> cells;
  std::uint64_t seq = 0;  // the change that made this state
};

struct FeedLine {
  std::uint64_t seq = 0;
  int machine = 0;
  std::string name;  // the machine's name when the line came
  std::string text;  // the line as written to the event log
};

class StatusFeed {
 public:
  using SteadyClock = std::chrono::steady_clock;
  struct Options {
    std::size_t ringLines = 512;
    std::chrono::milliseconds progressInterval{250};
    std::size_t maxText = 1024;  // longer cells and lines are cut
  };

  StatusFeed() : StatusFeed(Options{}) {}
  explicit StatusFeed(Options options);

  // Takes the heading row and machines 1..machines from the grid (on the UI
  // thread); follow the grid's changes with CellChanged from then on.
  void Reset(const StatusGrid& grid, int machines);
  void CellChanged(int row, int column, const std::string& text);
  // An event-log line of a machine (any thread).
  void AddLine(int machine, const std::string& text);

  // Names this feed among the feeds of earlier starts; an event id carries it.
  const std::string& Instance() const { return instance_; }
  // "<instance>-<seq>", and back (nullopt for an id of another feed or none).
  std::string EventId(std::uint64_t seq) const;
  std::optional<std::uint64_t> ParseEventId(std::string_view id) const;

  struct Snapshot {
    std::uint64_t seq = 0;
    std::array<std::string, StatusGrid::kColumns> headings;
    std::vector<FeedRow> rows;
    std::vector<FeedLine> lines;  // the ring, oldest first
  };
  Snapshot TakeSnapshot();

  struct Changes {
    bool resumable = false;  // false: the reader needs a snapshot
    std::uint64_t seq = 0;   // the newest change now
    std::vector<FeedRow> rows;
    std::vector<FeedLine> lines;
  };
  // Everything numbered after `after`, rows and lines each in order.
  Changes ChangesSince(std::uint64_t after);

  // Waits up to `wait` for a change numbered after `after`; true when there
  // is one. Counts held back past their interval are numbered first.
  bool WaitBeyond(std::uint64_t after, std::chrono::milliseconds wait);
  std::uint64_t Seq();

 private:
  struct Row {
    FeedRow row;
    SteadyClock::time_point lastNumbered{};
    bool countHeld = false;
  };
  void Number(Row& row, SteadyClock::time_point now);
  void NumberHeldCounts(SteadyClock::time_point now);
  std::string Cut(const std::string& text) const;

  Options options_;
  std::string instance_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t seq_ = 0;
  std::uint64_t droppedThrough_ = 0;  // the newest line that left the ring
  std::array<std::string, StatusGrid::kColumns> headings_;
  std::vector<Row> rows_;  // machine n at n - 1
  std::deque<FeedLine> lines_;
  std::size_t heldCounts_ = 0;
};

}  // namespace tavo
