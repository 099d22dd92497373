#pragma once
// The traffic console as a model: a 16-line, 80-column character screen that
// shows the bytes of one transfer at a time, coloured by port and direction,
// with control characters spelled out. One machine claims it for a transfer
// and releases it afterwards; text of other machines is dropped meanwhile.
// Touched only on the UI thread; the window paints it.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavo {

enum class ConsoleColour : unsigned char { kNavy, kBlack, kRed, kGreen, kBlue };

class ConsoleModel {
 public:
  static constexpr int kLines = 16;
  static constexpr int kWidth = 80;

  // Lines moved up when the screen is full, clamped to 1..8.
  void SetScroll(int step);
  int Scroll() const { return scroll_; }

  // Fails when another machine owns the console; the owner may claim again.
  bool Claim(int machine, bool lineBreakMode);
  // Only the owner releases; a started line is ended first.
  bool Release(int machine);
  int Owner() const { return owner_; }
  bool LineBreakMode() const { return lineBreakMode_; }

  // Shows text of a machine (machine 0 writes only while the console is free).
  // Colour: machine 0 navy; primary port received black, sent red; second
  // port received green, sent blue. At most 80 characters of text are taken.
  void AddText(int machine, bool primary, bool received, std::string_view text);
  // The owner's request to start a new line.
  void EndLine(int machine);

  // The visible form of a byte on the console.
  static std::string VisibleForm(unsigned char b);

  // Line 1..16 as text (80 characters at most) and the colour of a position.
  std::string Line(int line) const;
  ConsoleColour ColourAt(int line, int column) const;
  int Row() const { return row_; }
  int Column() const { return column_; }

  // Counts the changes of line 1..16 (text or colours, scrolling included),
  // so that a window repaints only the lines whose count moved since it
  // last painted them.
  std::uint64_t LineRevision(int line) const {
    return line >= 1 && line <= kLines ? revisions_[static_cast<size_t>(line - 1)] : 0;
  }

  // Called after every change of the screen.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void ShowText(std::string_view text);
  void Put(char c);
  void NewLine();
  void Changed() {
    if (listener_) listener_();
  }

  std::array<std::string, kLines> lines_;
  std::array<std::array<ConsoleColour, kWidth>, kLines> colours_{};
  int column_ = 1;  // 1..80, 81 when the line is full
  int row_ = 1;     // 1..16
  bool pendingBreak_ = false;
  bool lineBreakMode_ = true;
  int owner_ = 0;
  int scroll_ = 4;
  ConsoleColour colour_ = ConsoleColour::kBlack;
  std::array<std::uint64_t, kLines> revisions_{};
  std::function<void()> listener_;
};

}  // namespace tavo
