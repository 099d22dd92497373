#pragma once
// What every channel is given at creation: the UI thread that runs its
// synchronised calls and the models it reports to (the server's, which the
// front ends show).

#include <atomic>
#include <functional>
#include <span>

#include "channels/base/channel_services.h"
#include "channels/base/console_model.h"
#include "channels/base/count_board.h"
#include "channels/base/machine_records.h"
#include "channels/base/status_grid.h"
#include "channels/base/ui_thread.h"
#include "core/settings_table.h"

namespace tavo {

struct ChannelLinks {
  UiThread* ui = nullptr;
  StatusGrid* grid = nullptr;
  ConsoleModel* console = nullptr;
  // Where a channel without the console leaves its byte count; without one
  // the count shows at the end of each transfer only.
  CountBoard* counts = nullptr;
  ActiveLabel* label = nullptr;
  // Refreshes the machine's file-name cell (from the shop database, where
  // one is configured); may be empty.
  std::function<void(int machine)> refreshFileName;
  // Whether the program is the active application (console output needs it
  // unless demo is on); null means always active.
  const std::atomic<bool>* appActive = nullptr;
  ChannelServices services;
  // The machine table the channel takes its requests from and hands its
  // results to.
  MachineTable* records = nullptr;
  // The tables of the keys the channel reads from its machine's section
  // (its protocol's registry row, from its base class up); the channel
  // reads them through the SectionSettings its ChannelContext makes of them.
  std::span<const SettingsTable* const> settingsTables;
};

}  // namespace tavo
