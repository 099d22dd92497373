#include "headless_front_end.h"

#include "core/win1252.h"

namespace tavo {

HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out) : out_(out) {
  grid.SetCellListener([this](int row, int column, const std::string& text) {
    std::string line = CellLine(grid.Cell(row, StatusGrid::kName), row, column, text);
    if (line.empty() || !out_) return;
    line = AnsiToUtf8(line) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  });
}

ChannelLinks HeadlessFrontEnd::Links(UiThread& ui) {
  ChannelLinks links;
  links.ui = &ui;
  links.grid = &grid;
  links.console = &console;
  links.label = &label;
  links.appActive = &active_;
  return links;
}

std::string HeadlessFrontEnd::CellLine(const std::string& machineName, int row, int column,
                                       const std::string& text) {
  static constexpr const char* kColumns[] = {"navn", "fil", "status", "melding"};
  if (column < 0 || column >= StatusGrid::kCount) return {};
  std::string name = machineName.empty() ? "Maskin" + std::to_string(row) : machineName;
  std::string shown = text;
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  return name + " | " + kColumns[column] + " | " + shown;
}

}  // namespace tavo
