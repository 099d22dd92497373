#include "status_grid.h"

namespace tavo {

void StatusGrid::SetCell(int row, int column, const std::string& text) {
  if (!Valid(row, column)) return;
  std::string& cell = cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  if (cell == text) return;
  cell = text;
  if (cellListener_) cellListener_(row, column, cell);
}

std::string StatusGrid::Cell(int row, int column) const {
  return Valid(row, column) ? cells_[static_cast<size_t>(row)][static_cast<size_t>(column)]
                            : std::string();
}

void StatusGrid::SetTag(int row, int column, int tag) {
  if (!Valid(row, column)) return;
  tags_[static_cast<size_t>(row)][static_cast<size_t>(column)] = tag;
  if (tagListener_) tagListener_(row, column, tag);
}

int StatusGrid::Tag(int row, int column) const {
  return Valid(row, column) ? tags_[static_cast<size_t>(row)][static_cast<size_t>(column)] : 0;
}

}  // namespace tavo
