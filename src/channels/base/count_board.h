#pragma once
// The byte counts of channels whose traffic the console does not show. Each
// channel leaves its latest count here without waiting; a few times a second
// one call on the UI thread writes every count that changed into the table.
// So a hundred busy lines cost the UI a few calls a second, not hundreds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/base/status_grid.h"
#include "channels/base/ui_thread.h"

namespace tavo {

class CountBoard {
 public:
  // Counts of the grid's machines, shown through ui.
  CountBoard(UiThread& ui, StatusGrid& grid);

  // Any thread: the machine's count is now count. now is the caller's tick
  // (ms): the table is brought up to date once kIntervalMs has passed since
  // the last time.
  void Publish(int machine, std::int64_t count, std::int64_t now);
  // UI thread: drops the machine's count not yet shown (its cell is being
  // set directly).
  void Forget(int machine);

  static constexpr std::int64_t kIntervalMs = 250;

 private:
  // Shared with the calls on their way to the UI thread.
  struct State {
    std::vector<std::atomic<std::int64_t>> counts;  // -1: nothing new
    std::atomic<bool> inFlight{false};
    std::atomic<std::int64_t> lastShown{INT64_MIN / 2};
    explicit State(size_t n) : counts(n) {
      for (auto& c : counts)
        c.store(-1, std::memory_order_relaxed);
    }
  };
  UiThread& ui_;
  StatusGrid& grid_;
  std::shared_ptr<State> state_;
};

}  // namespace tavo
