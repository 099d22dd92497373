#pragma once
// The machine table of the main window over the status grid: one row per
// machine (grid rows 1..count; the grid's heading row 0 is the view's header),
// five columns, the row colour from the modem-line tag of column 0, and a
// hint per cell. Lives on the GUI thread, like the grid.

#include <QAbstractTableModel>
#include <QColor>
#include <functional>

#include "channels/base/status_grid.h"

namespace tavo {

class StatusTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kNoLineState = StatusGrid::kNoLineState;

  // Listens to the grid (its cell and tag listeners) while it exists.
  StatusTableModel(StatusGrid& grid, int machineCount, QObject* parent = nullptr);
  ~StatusTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The colour of a row for the modem-line tag of its column 0.
  static QColor RowColour(int tag, bool colours);
  static QColor HeadingColour();

  // "Farger": the rows coloured by their line state.
  void SetColours(bool on);
  bool Colours() const { return colours_; }
  // In-place editing of the file-name column.
  void SetFileNameEditable(bool on) { editable_ = on; }
  // The hint of a machine's cell (machine 1..count, column 0..4).
  void SetHintSource(std::function<QString(int machine, int column)> hint) {
    hint_ = std::move(hint);
  }

 private:
  void CellChanged(int row);

  StatusGrid& grid_;
  int count_;
  bool colours_ = true;
  bool editable_ = false;
  std::function<QString(int, int)> hint_;
};

}  // namespace tavo
