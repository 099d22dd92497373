#pragma once
// The status grid of the operator window as a model: one row per machine
// (1..100, row 0 is the heading), five columns (0 machine name, 1 file name,
// 2 status, 3 message, 4 character count) and an integer tag per cell (the
// serial layer keeps the modem-line state in column 0). Touched only on the
// UI thread; views and the headless front end follow it through listeners.

#include <array>
#include <functional>
#include <string>

namespace tavo {

class StatusGrid {
 public:
  static constexpr int kRows = 101;  // heading + machines 1..100
  static constexpr int kColumns = 5;
  enum Column { kName = 0, kFileName = 1, kStatus = 2, kMessage = 3, kCount = 4 };

  using CellListener = std::function<void(int row, int column, const std::string& text)>;
  using TagListener = std::function<void(int row, int column, int tag)>;

  // Out-of-range rows and columns are ignored (and read as empty).
  void SetCell(int row, int column, const std::string& text);
  std::string Cell(int row, int column) const;
  void SetTag(int row, int column, int tag);
  int Tag(int row, int column) const;

  // Called after a cell's text has changed (not when set to the same text).
  void SetCellListener(CellListener listener) { cellListener_ = std::move(listener); }
  // Called after every SetTag (the view repaints).
  void SetTagListener(TagListener listener) { tagListener_ = std::move(listener); }

 private:
  static bool Valid(int row, int column) {
    return row >= 0 && row < kRows && column >= 0 && column < kColumns;
  }
  std::array<std::array<std::string, kColumns>, kRows> cells_;
  std::array<std::array<int, kColumns>, kRows> tags_{};
  CellListener cellListener_;
  TagListener tagListener_;
};

// The label of the operator window that names the active machine.
class ActiveLabel {
 public:
  using Listener = std::function<void(const std::string& text)>;
  void SetText(const std::string& text) {
    text_ = text;
    if (listener_) listener_(text_);
  }
  const std::string& Text() const { return text_; }
  void SetListener(Listener listener) { listener_ = std::move(listener); }

 private:
  std::string text_;
  Listener listener_;
};

}  // namespace tavo
