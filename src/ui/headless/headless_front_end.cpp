/*
 * Prints changes to status-grid cells on the console. The constructor installs a listener on the
 * server's grid that turns each change into a line with the machine name and column label, picks a
 * priority from words in the text, and writes the line as UTF-8. The destructor removes the
 * listener, so the grid no longer calls into this object once it is gone.
 */
#include "headless_front_end.h"

#include "core/console_line.h"
#include "core/win1252.h"

namespace tavo {

HeadlessFrontEnd::HeadlessFrontEnd(Server& server, std::FILE* out) : server_(server), out_(out) {
  server_.Grid().SetCellListener([this](int row, int column, const std::string& text) {
    // The name column always holds a name; one the settings do not give is
    // printed the way the machine's section is spelt.
    const std::string name =
        server_.Named(row) ? server_.Grid().Cell(row, StatusGrid::kName) : std::string();
    std::string line = CellLine(name, row, column, text);
    // An unknown column gives an empty line; that line, and any line when there is no output
    // stream, prints nothing.
    if (line.empty() || !out_) return;
    WriteConsoleLine(out_, CellPriority(column, text), AnsiToUtf8(line));
  });
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
  server_.Grid().SetCellListener(nullptr);
}

std::string HeadlessFrontEnd::CellLine(const std::string& machineName, int row, int column,
                                       const std::string& text) {
  static constexpr const char* kColumns[] = {"navn", "fil", "status", "melding"};
  // Columns outside 0 to kCount-1 give an empty line, which the listener then drops.
  if (column < 0 || column >= StatusGrid::kCount) return {};
  std::string name = machineName.empty() ? "Maskin" + std::to_string(row) : machineName;
  std::string shown = text;
  // Line breaks become spaces so each change stays on one console line; for example, "FEIL\r\nX"
  // prints as "FEIL  X".
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  return name + " | " + kColumns[column] + " | " + shown;
}

ConsolePriority HeadlessFrontEnd::CellPriority(int column, const std::string& text) {
  // Only the status and message columns can raise the priority above info.
  if (column != StatusGrid::kStatus && column != StatusGrid::kMessage)
    return ConsolePriority::kInfo;
  static constexpr const char* kErrors[] = {"KAN IKKE", "KLARER IKKE", "STARTET IKKE",
                                            "FINNES IKKE", "FEIL"};
  static constexpr const char* kWarnings[] = {"AVBRUTT", "FORKASTET", "BRUTT", "MANGLER"};
  const std::string upper = AnsiUpper(text);
  // Errors are checked before warnings, and matching is on upper-cased substrings, so "avbrutt,
  // feil" counts as an error.
  for (const char* word : kErrors)
    if (upper.find(word) != std::string::npos) return ConsolePriority::kError;
  for (const char* word : kWarnings)
    if (upper.find(word) != std::string::npos) return ConsolePriority::kWarning;
  return ConsolePriority::kInfo;
}

}  // namespace tavo
