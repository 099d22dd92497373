#pragma once
// The operator window's models without a window: the status grid, the
// console and the active-machine label, with every change of a status cell
// printed as one line (machine name, column, text), so that a shop can follow
// the machines in a terminal or the journal.

#include <atomic>
#include <cstdio>
#include <string>

#include "channels/base/channel_links.h"
#include "channels/base/console_model.h"
#include "channels/base/status_grid.h"

namespace tavo {

class HeadlessFrontEnd {
 public:
  // Lines go to out (UTF-8). The character-count column changes with every
  // piece of traffic and is not printed.
  explicit HeadlessFrontEnd(std::FILE* out = stdout);

  // The links a channel is created with.
  ChannelLinks Links(UiThread& ui);

  // The line printed for a change of a cell ("" for the count column).
  static std::string CellLine(const std::string& machineName, int row, int column,
                              const std::string& text);

  StatusGrid grid;
  ConsoleModel console;
  ActiveLabel label;

 private:
  std::FILE* out_;
  std::atomic<bool> active_{true};  // without a window the program counts as active
};

}  // namespace tavo
