#pragma once
// The status grid of the operator window as a model. Row 0 holds the column
// headings and rows 1..100 one machine each. The five columns are, from 0:
// name of the machine, current file, status, message, bytes transferred.
// Each cell also carries an integer tag; the serial layer uses the one in
// column 0 to remember the state of the modem lines. Touched only on the
// UI thread; views and the headless front end follow it through listeners.

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavo {

class StatusGrid {
 public:
  static constexpr int kRows = 101;  // heading + machines 1..100
  static constexpr int kColumns = 5;
  enum Column { kName = 0, kFileName = 1, kStatus = 2, kMessage = 3, kCount = 4 };
  // The tag column 0 carries until the serial layer has read the lines.
  static constexpr int kNoLineState = 255;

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
  // Followers beside the view (the status feed of the web server): each is
  // called after the cell listener, for the same changes. The number
  // returned removes the follower again.
  int AddCellFollower(CellListener listener);
  void RemoveCellFollower(int id);

 private:
  static bool Valid(int row, int column) {
    return row >= 0 && row < kRows && column >= 0 && column < kColumns;
  }
  std::array<std::array<std::string, kColumns>, kRows> cells_;
  std::array<std::array<int, kColumns>, kRows> tags_{};
  CellListener cellListener_;
  TagListener tagListener_;
  std::vector<std::pair<int, CellListener>> followers_;
  int nextFollower_ = 1;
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
