/*
 * Keeps the console screen for the owning machine. ShowText turns each byte into its visible form,
 * and Put writes it at the cursor, starting a new line when the row is full. NewLine scrolls by
 * scroll_ rows at the bottom and moves the per-row revision counts that the window repaints by.
 * AddTraffic skips drawing the part that HiddenPrefix proves will scroll away. Advance and NextRow
 * move the cursor over that part exactly as ShowText and NewLine would.
 */
#include "console_model.h"

#include <algorithm>

#include "core/notation.h"

namespace tavo {

void ConsoleModel::SetScroll(int step) {
  // Steps out of range are pulled into 1..8: 0 becomes 1 and 12 becomes 8.
  scroll_ = std::clamp(step, 1, 8);
}

bool ConsoleModel::Claim(int machine, bool lineBreakMode) {
  // Machine 0 can claim only a free console, and claiming it leaves the console free, since owner_
  // 0 means no owner.
  if (owner_ != 0 && owner_ != machine) return false;
  owner_ = machine;
  lineBreakMode_ = lineBreakMode;
  return true;
}

bool ConsoleModel::Release(int machine) {
  // Machine 0 never releases, so a free console stays as it is; a line past column 1 is ended
  // before the console is freed.
  if (owner_ != machine || machine == 0) return false;
  if (column_ != 1) NewLine();
  owner_ = 0;
  Changed();
  return true;
}

void ConsoleModel::SetColour(int machine, bool primary, bool received) {
  if (machine == 0)
    colour_ = ConsoleColour::kNavy;
  else if (primary)
    colour_ = received ? ConsoleColour::kBlack : ConsoleColour::kRed;
  else
    colour_ = received ? ConsoleColour::kGreen : ConsoleColour::kBlue;
}

void ConsoleModel::AddText(int machine, bool primary, bool received, std::string_view text) {
  if (machine != owner_) return;
  SetColour(machine, primary, received);
  // The cut is made before control characters are expanded, so 80 bytes that hold control
  // characters can still wrap onto a second row.
  ShowText(text.substr(0, kWidth));
  Changed();
}

void ConsoleModel::AddTraffic(int machine, bool primary, bool received, std::string_view text) {
  if (machine != owner_ || text.empty()) return;
  SetColour(machine, primary, received);
  size_t hidden = HiddenPrefix(text);
  // While the hidden part is only followed, rows move without NewLine's per-row counts, so every
  // row is counted as changed.
  if (hidden > 0) {
    Advance(text.substr(0, hidden));
    for (auto& r : revisions_)
      ++r;
  }
  ShowText(text.substr(hidden));
  Changed();
}

size_t ConsoleModel::HiddenPrefix(std::string_view text) const {
  // Counted from the end: once kLines new rows are certain to start after a
  // point, nothing before it stays on the screen. Every (kWidth + 1)
  // characters start a row at least; with line breaks, so does every line
  // end followed by more text.
  auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
  // With 16 rows of 80 this is 17 × 81 = 1377 characters: in a 2000-character text without line
  // breaks the loop returns 623, and the first 623 characters are only followed.
  constexpr size_t kSure = static_cast<size_t>(kLines + 1) * (kWidth + 1);
  int breaks = 0;
  for (size_t i = text.size(); i-- > 1;) {
    if (text.size() - i >= kSure) return i;
    // Counts a line end followed by other text; returning i - 1 leaves that line end to be drawn,
    // so its pending break still starts the next row in ShowText.
    if (lineBreakMode_ && lineEnd(text[i - 1]) && !lineEnd(text[i]) && ++breaks >= kLines)
      return i - 1;
  }
  // Short texts, and texts with too few line breaks, are drawn whole.
  return 0;
}

void ConsoleModel::Advance(std::string_view text) {
  // The width of every byte's visible form is computed once, on the first call, and shared by all
  // consoles.
  static const auto widths = [] {
    std::array<unsigned char, 256> w{};
    for (int b = 0; b < 256; ++b)
      w[static_cast<size_t>(b)] =
          static_cast<unsigned char>(VisibleForm(static_cast<unsigned char>(b)).size());
    return w;
  }();
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    bool lineEnd = b == '\r' || b == '\n';
    // Same order as ShowText: a pending break moves to the next row before any byte that is not a
    // line end.
    if (pendingBreak_ && !lineEnd) NextRow();
    pendingBreak_ = lineBreakMode_ && lineEnd;
    int width = widths[b];
    // column_ may reach kWidth + 1, as Put leaves it after the last column, so an 80-character row
    // written from column 1 ends at 81.
    if (column_ + width <= kWidth + 1) {
      column_ += width;  // fits on the row
      continue;
    }
    // A form that does not fit wraps as Put would: a four-character form at column 79 puts two
    // characters on this row and two on the next.
    for (int k = 0; k < width; ++k) {
      if (column_ > kWidth) NextRow();
      ++column_;
    }
  }
}

void ConsoleModel::NextRow() {
  // The cursor part of NewLine: what is on the rows does not matter here,
  // it scrolls away before the text ends.
  column_ = 1;
  pendingBreak_ = false;
  // At the bottom the cursor goes to the first row freed by scrolling: 16 + 1 - 4 = 13 with the
  // default step of 4.
  row_ = row_ < kLines ? row_ + 1 : kLines + 1 - scroll_;
}

void ConsoleModel::EndLine(int machine) {
  if (machine != owner_) return;
  NewLine();
  Changed();
}

std::string ConsoleModel::VisibleForm(unsigned char b) {
  // The six bytes listed pass as they are; the two brackets get fixed four-character forms; other
  // control and high bytes go through Visible.
  switch (b) {
    case 0xC6:
    case 0xD8:
    case 0xC5:
    case 0xE6:
    case 0xF8:
    case 0xE5:  // ÆØÅæøå
      return std::string(1, static_cast<char>(b));
    case '[':
      return "[91]";
    case ']':
      return "[93]";
    default:
      break;
  }
  if (b < 32 || b >= 127) return Visible(b);
  return std::string(1, static_cast<char>(b));
}

void ConsoleModel::ShowText(std::string_view text) {
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    bool lineEnd = b == '\r' || b == '\n';
    if (pendingBreak_ && !lineEnd) NewLine();
    pendingBreak_ = lineBreakMode_ && lineEnd;
    // The fast path must leave out the printable bytes that VisibleForm changes, the two brackets;
    // bytes of 127 and above all go through VisibleForm.
    if (b >= ' ' && b < 127 && b != '[' && b != ']') {
      Put(ch);  // shown as it is: most of a program's text
    } else {
      for (char c : VisibleForm(b))
        Put(c);
    }
  }
}

void ConsoleModel::Put(char c) {
  // A full row (column 81) wraps only when the next character arrives, so a row that ends exactly
  // at 80 gains no empty line.
  if (column_ > kWidth) NewLine();
  std::string& line = lines_[static_cast<size_t>(row_ - 1)];
  // Keeps the text's length at column_ - 1 before the character is appended, padding with spaces
  // where needed.
  line.resize(static_cast<size_t>(column_ - 1), ' ');
  line.push_back(c);
  colours_[static_cast<size_t>(row_ - 1)][static_cast<size_t>(column_ - 1)] = colour_;
  ++revisions_[static_cast<size_t>(row_ - 1)];
  ++column_;
}

// At the bottom, lines and colours move up by scroll_ rows and the freed rows are cleared; every
// row's count moves, since every row changed.
void ConsoleModel::NewLine() {
  column_ = 1;
  pendingBreak_ = false;
  if (row_ < kLines) {
    ++row_;
  } else {
    for (int i = 0; i + scroll_ < kLines; ++i) {
      lines_[static_cast<size_t>(i)] = std::move(lines_[static_cast<size_t>(i + scroll_)]);
      colours_[static_cast<size_t>(i)] = colours_[static_cast<size_t>(i + scroll_)];
    }
    row_ = kLines + 1 - scroll_;
    for (int i = row_ - 1; i < kLines; ++i) {
      lines_[static_cast<size_t>(i)].clear();
      colours_[static_cast<size_t>(i)] = {};
    }
    for (auto& r : revisions_)
      ++r;
  }
  // The row the cursor enters is emptied even without scrolling, so earlier text on it does not
  // show behind the new line.
  lines_[static_cast<size_t>(row_ - 1)].clear();
  ++revisions_[static_cast<size_t>(row_ - 1)];
}

std::string ConsoleModel::Line(int line) const {
  // Rows outside 1..16 read as empty.
  return line >= 1 && line <= kLines ? lines_[static_cast<size_t>(line - 1)] : std::string();
}

ConsoleColour ConsoleModel::ColourAt(int line, int column) const {
  // Positions outside the screen read as black.
  if (line < 1 || line > kLines || column < 1 || column > kWidth) return ConsoleColour::kBlack;
  return colours_[static_cast<size_t>(line - 1)][static_cast<size_t>(column - 1)];
}

}  // namespace tavo
