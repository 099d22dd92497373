#pragma once
// The server without a window: every change of a status cell of the
// server's grid is printed as one line (machine name, column, text), so that
// a shop can follow the machines in a terminal or the journal.

#include <cstdio>
#include <string>

#include "core/console_line.h"
#include "engine/server.h"

namespace tavo {

class HeadlessFrontEnd {
 public:
  // Lines go to out (UTF-8). The character-count column changes with every
  // piece of traffic and is not printed. Listens to the server's grid while
  // it exists.
  explicit HeadlessFrontEnd(Server& server, std::FILE* out = stdout);
  ~HeadlessFrontEnd();
  HeadlessFrontEnd(const HeadlessFrontEnd&) = delete;
  HeadlessFrontEnd& operator=(const HeadlessFrontEnd&) = delete;

  // The line printed for a change of a cell ("" for the count column). A
  // machine without a name of its own is Maskin<row>.
  static std::string CellLine(const std::string& machineName, int row, int column,
                              const std::string& text);

  // The priority the journal gets the line at: a status or message that
  // tells of a failure ("Kan ikke åpne COM3", "Enheten ... finnes ikke",
  // "Lagring feilet") is an error,
  // one of a transfer cut short ("Henting avbrutt", "Data forkastet") a
  // warning, everything else status.
  static ConsolePriority CellPriority(int column, const std::string& text);

 private:
  Server& server_;
  std::FILE* out_;
};

}  // namespace tavo
