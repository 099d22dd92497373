/*
 * Keeps the machine rows and the event-log ring behind one mutex, numbering each row change and
 * each line from seq_ so that readers can ask for everything after a number. CellChanged and
 * AddLine are the writers; they number changes through Number or directly and notify changed_.
 * TakeSnapshot, ChangesSince and WaitBeyond are the readers; each first uses NumberHeldCounts to
 * number counts held back long enough. Reset must come before cell changes can reach any row,
 * because rows_ is empty until then and CellChanged ignores rows past its end.
 */
#include "servers/web/status_feed.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

namespace tavo {

StatusFeed::StatusFeed(Options options) : options_(options) {
  // A ring size of zero would drop each line as it is added, so one line is the least kept.
  if (options_.ringLines == 0) options_.ringLines = 1;
  std::random_device random;
  char text[17];
  // Two random values, each printed as eight hex digits, make the instance name that EventId puts
  // before every number.
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  instance_ = text;
}

std::string StatusFeed::Cut(const std::string& text) const {
  return text.size() > options_.maxText ? text.substr(0, options_.maxText) : text;
}

void StatusFeed::Reset(const StatusGrid& grid, int machines) {
  std::lock_guard lock(mutex_);
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    headings_[static_cast<size_t>(c)] = grid.Cell(0, c);
  // Row 0 of the grid is the heading row, so at most kRows - 1 machines fit; a negative count
  // gives no rows.
  rows_.assign(static_cast<size_t>(std::clamp(machines, 0, StatusGrid::kRows - 1)), Row{});
  // Every row takes the same single new number, so a reader whose number predates the reset gets
  // all rows again from ChangesSince.
  ++seq_;
  for (size_t i = 0; i < rows_.size(); ++i) {
    FeedRow& r = rows_[i].row;
    r.machine = static_cast<int>(i) + 1;
    for (int c = 0; c < StatusGrid::kColumns; ++c)
      r.cells[static_cast<size_t>(c)] = Cut(grid.Cell(r.machine, c));
    r.seq = seq_;
  }
  // The fresh rows hold no counts back, so the tally starts again at zero.
  heldCounts_ = 0;
  changed_.notify_all();
}

void StatusFeed::Number(Row& row, SteadyClock::time_point now) {
  row.row.seq = ++seq_;
  row.lastNumbered = now;
  if (row.countHeld) --heldCounts_;
  row.countHeld = false;
  changed_.notify_all();
}

void StatusFeed::CellChanged(int row, int column, const std::string& text) {
  if (column < 0 || column >= StatusGrid::kColumns) return;
  const auto now = SteadyClock::now();
  std::lock_guard lock(mutex_);
  // A heading is stored without a number or a wake-up; readers see it only in a snapshot.
  if (row == 0) {
    headings_[static_cast<size_t>(column)] = Cut(text);
    return;
  }
  if (row < 1 || static_cast<size_t>(row) > rows_.size()) return;
  Row& r = rows_[static_cast<size_t>(row) - 1];
  std::string& cell = r.row.cells[static_cast<size_t>(column)];
  // A count that goes on counting is progress: held back while the row was
  // numbered within the interval. A count that starts or is cleared goes out
  // at once, as does every other cell.
  const bool progress = column == StatusGrid::kCount && !cell.empty() && !text.empty();
  cell = Cut(text);
  if (progress && now - r.lastNumbered < options_.progressInterval) {
    if (!r.countHeld) ++heldCounts_;
    r.countHeld = true;
    return;
  }
  Number(r, now);
}

void StatusFeed::NumberHeldCounts(SteadyClock::time_point now) {
  // The tally spares the scan over every row when nothing is held.
  if (heldCounts_ == 0) return;
  for (Row& r : rows_)
    if (r.countHeld && now - r.lastNumbered >= options_.progressInterval) Number(r, now);
}

void StatusFeed::AddLine(int machine, const std::string& text) {
  std::lock_guard lock(mutex_);
  FeedLine line;
  line.seq = ++seq_;
  line.machine = machine;
  // The name is copied when the line arrives, so later renames leave earlier lines unchanged; a
  // machine outside the rows gets an empty name.
  if (machine >= 1 && static_cast<size_t>(machine) <= rows_.size())
    line.name = rows_[static_cast<size_t>(machine) - 1].row.cells[StatusGrid::kName];
  line.text = Cut(text);
  lines_.push_back(std::move(line));
  // Example with 512 lines: the 513th line pushes out the oldest one, and droppedThrough_ takes
  // that line's number.
  while (lines_.size() > options_.ringLines) {
    droppedThrough_ = lines_.front().seq;
    lines_.pop_front();
  }
  changed_.notify_all();
}

std::string StatusFeed::EventId(std::uint64_t seq) const {
  return instance_ + "-" + std::to_string(seq);
}

std::optional<std::uint64_t> StatusFeed::ParseEventId(std::string_view id) const {
  // Examples: "<instance>-42" gives 42, while "<instance>-", "<instance>-42x" and "<instance>-+42"
  // give nullopt, because from_chars takes no sign and must use every character.
  if (id.size() <= instance_.size() + 1 || !id.starts_with(instance_) ||
      id[instance_.size()] != '-')
    return std::nullopt;
  std::string_view digits = id.substr(instance_.size() + 1);
  std::uint64_t seq = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seq;
}

StatusFeed::Snapshot StatusFeed::TakeSnapshot() {
  std::lock_guard lock(mutex_);
  NumberHeldCounts(SteadyClock::now());
  Snapshot s;
  s.seq = seq_;
  s.headings = headings_;
  s.rows.reserve(rows_.size());
  for (const Row& r : rows_)
    s.rows.push_back(r.row);
  s.lines.assign(lines_.begin(), lines_.end());
  return s;
}

StatusFeed::Changes StatusFeed::ChangesSince(std::uint64_t after) {
  std::lock_guard lock(mutex_);
  NumberHeldCounts(SteadyClock::now());
  Changes c;
  c.seq = seq_;
  // A number from the future (another run of the server) or one whose lines
  // have partly left the ring cannot be caught up from here.
  c.resumable = after <= seq_ && after >= droppedThrough_;
  if (!c.resumable) return c;
  for (const Row& r : rows_)
    if (r.row.seq > after) c.rows.push_back(r.row);
  // Rows sit in machine order, so they are sorted by number to give the order in which they
  // changed.
  std::sort(c.rows.begin(), c.rows.end(),
            [](const FeedRow& a, const FeedRow& b) { return a.seq < b.seq; });
  // lines_ is already in ascending number order, since each line takes the next number under the
  // mutex as it is pushed; that is what lets a binary search find the first line after `after`.
  auto first = std::lower_bound(lines_.begin(), lines_.end(), after + 1,
                                [](const FeedLine& l, std::uint64_t s) { return l.seq < s; });
  c.lines.assign(first, lines_.end());
  return c;
}

bool StatusFeed::WaitBeyond(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  auto deadline = SteadyClock::now() + wait;
  // The loop checks again after every wake-up, spurious or not, and numbers any due counts each
  // time; the lock is released while waiting.
  for (;;) {
    const auto now = SteadyClock::now();
    NumberHeldCounts(now);
    if (seq_ > after) return true;
    if (now >= deadline) return false;
    auto until = deadline;
    // Wake up when a held count falls due.
    if (heldCounts_ > 0) until = std::min(until, now + options_.progressInterval);
    changed_.wait_until(lock, until);
  }
}

std::uint64_t StatusFeed::Seq() {
  std::lock_guard lock(mutex_);
  return seq_;
}

}  // namespace tavo
