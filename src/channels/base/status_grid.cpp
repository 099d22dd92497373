/*
 * Stores the grid's texts and tags and tells the listener and then each follower about changes;
 * rows or columns outside the grid are ignored.
 */
#include "status_grid.h"

namespace tavo {

void StatusGrid::SetCell(int row, int column, const std::string& text) {
  if (!Valid(row, column)) return;
  std::string& cell = cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  // Setting the same text again calls no listener or follower.
  if (cell == text) return;
  cell = text;
  if (cellListener_) cellListener_(row, column, cell);
  for (const auto& f : followers_)
    f.second(row, column, cell);
}

int StatusGrid::AddCellFollower(CellListener listener) {
  followers_.emplace_back(nextFollower_, std::move(listener));
  // Ids start at 1 and only grow, so a removed follower's id is never handed out again.
  return nextFollower_++;
}

void StatusGrid::RemoveCellFollower(int id) {
  // An unknown id removes nothing.
  std::erase_if(followers_, [id](const auto& f) { return f.first == id; });
}

std::string StatusGrid::Cell(int row, int column) const {
  return Valid(row, column) ? cells_[static_cast<size_t>(row)][static_cast<size_t>(column)]
                            : std::string();
}

void StatusGrid::SetTag(int row, int column, int tag) {
  if (!Valid(row, column)) return;
  tags_[static_cast<size_t>(row)][static_cast<size_t>(column)] = tag;
  // Unlike SetCell, every call reaches the tag listener, even when the tag is unchanged.
  if (tagListener_) tagListener_(row, column, tag);
}

int StatusGrid::Tag(int row, int column) const {
  return Valid(row, column) ? tags_[static_cast<size_t>(row)][static_cast<size_t>(column)] : 0;
}

}  // namespace tavo
