#pragma once
// The traffic console as a model: a text screen of kLines rows by kWidth
// columns that mirrors the bytes of a single transfer, each byte coloured by
// port and direction and control characters written out by name. One
// machine claims it for a transfer and releases it afterwards; text of other
// machines is dropped meanwhile.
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

  // How many rows scroll away when output reaches the bottom (kept in 1..8).
  void SetScroll(int step);
  int Scroll() const { return scroll_; }

  // Fails when another machine owns the console; the owner may claim again.
  bool Claim(int machine, bool lineBreakMode);
  // Only the owner releases; a started line is ended first.
  bool Release(int machine);
  int Owner() const { return owner_; }
  bool LineBreakMode() const { return lineBreakMode_; }

  // Shows text of a machine if it owns the console; machine 0 (text that
  // belongs to no machine) therefore gets through only while none owns it.
  // Colours tell the source apart: navy for machine 0; on the primary port
  // black in and red out, on the second port green in and blue out. Only the
  // first 80 characters of text are used.
  void AddText(int machine, bool primary, bool received, std::string_view text);
  // As AddText, for text of any length (a channel's batch of traffic). What
  // would scroll off the screen before the text ends is not drawn, only
  // followed, so the screen ends exactly as if every byte had been drawn.
  void AddTraffic(int machine, bool primary, bool received, std::string_view text);
  // Starts a new line; ignored unless machine is the owner.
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
  void SetColour(int machine, bool primary, bool received);
  void ShowText(std::string_view text);
  void Put(char c);
  void NewLine();
  // How much of the start of text cannot be visible once all of it is shown.
  size_t HiddenPrefix(std::string_view text) const;
  // ShowText without drawing: moves the cursor (and scrolls) as it would.
  void Advance(std::string_view text);
  void NextRow();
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
