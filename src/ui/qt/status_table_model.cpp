/*
 * Presents a StatusGrid as a Qt table model. Grid rows 1 to count map to model rows 0 to count -
 * 1, and grid row 0 supplies the column headings. The constructor registers grid listeners that
 * refresh a whole model row, and the destructor removes them. Each row's background comes from the
 * line-state tag of its name column. The file-name column becomes editable when editable_ is set,
 * and edits are written back to the grid.
 */
#include "status_table_model.h"

#include "platform/serial_line.h"
#include "qt_operator.h"

namespace tavo {

StatusTableModel::StatusTableModel(StatusGrid& grid, int machineCount, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), count_(machineCount) {
  // The listeners ignore column and value and refresh the whole row, since the colour of every
  // cell depends on the name column's tag.
  grid_.SetCellListener([this](int row, int, const std::string&) { CellChanged(row); });
  grid_.SetTagListener([this](int row, int, int) { CellChanged(row); });
}

StatusTableModel::~StatusTableModel() {
  // Clearing the listeners stops the grid from calling into a destroyed model.
  grid_.SetCellListener(nullptr);
  grid_.SetTagListener(nullptr);
}

void StatusTableModel::CellChanged(int row) {
  // Grid rows outside 1 to count_, including the heading row 0, are ignored. Grid row 3 refreshes
  // model row 2 across all columns.
  if (row < 1 || row > count_) return;
  emit dataChanged(index(row - 1, 0), index(row - 1, StatusGrid::kColumns - 1));
}

int StatusTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent has no children.
  return parent.isValid() ? 0 : count_;
}

int StatusTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : StatusGrid::kColumns;
}

QColor StatusTableModel::RowColour(int tag, bool colours) {
  // Colours are used only when switched on and a line state is known. DSR off gives red, DSR with
  // CTS gives green, and DSR alone gives yellow.
  if (!colours || tag == kNoLineState) return Qt::white;
  const bool dsr = (tag & kDsrOn) != 0;
  const bool cts = (tag & kCtsOn) != 0;
  if (!dsr) return Qt::red;
  return cts ? QColor(0, 255, 0) : QColor(Qt::yellow);
}

QColor StatusTableModel::HeadingColour() {
  return QColor(192, 192, 192);
}

void StatusTableModel::SetColours(bool on) {
  colours_ = on;
  // The whole table is refreshed; with no rows, index(-1, ...) would be invalid, so nothing is
  // emitted.
  if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, StatusGrid::kColumns - 1));
}

QVariant StatusTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  // Model row 0 is machine 1, since grid row 0 holds the headings.
  const int machine = index.row() + 1;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQt(grid_.Cell(machine, index.column()));
    case Qt::BackgroundRole:
      return RowColour(grid_.Tag(machine, StatusGrid::kName), colours_);
    case Qt::ForegroundRole:
      return QColor(Qt::black);
    case Qt::ToolTipRole:
      // Tooltips come from the optional hint_ callback, with the grid's machine and column.
      return hint_ ? hint_(machine, index.column()) : QVariant();
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant StatusTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal headers are given; rows get no header text.
  if (orientation != Qt::Horizontal || section < 0 || section >= StatusGrid::kColumns) return {};
  switch (role) {
    case Qt::DisplayRole:
      return ToQt(grid_.Cell(0, section));
    case Qt::ToolTipRole:
      // The heading row gives the hint of the name column.
      return hint_ ? hint_(0, 0) : QVariant();
    case Qt::BackgroundRole:
      return HeadingColour();
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

Qt::ItemFlags StatusTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (editable_ && index.column() == StatusGrid::kFileName) f |= Qt::ItemIsEditable;
  return f;
}

bool StatusTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only an edit of the file-name column is accepted, and only while editing is enabled. The value
  // goes to the grid at row + 1.
  if (role != Qt::EditRole || !index.isValid() || index.column() != StatusGrid::kFileName ||
      !editable_)
    return false;
  grid_.SetCell(index.row() + 1, StatusGrid::kFileName, FromQt(value.toString()));
  return true;
}

}  // namespace tavo
