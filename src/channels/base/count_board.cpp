/*
 * Collects counts from any thread in atomic slots and brings them to the grid in batches: at most
 * one posted call is in flight, and that call drains every slot that holds a new count.
 */
#include "channels/base/count_board.h"

#include <string>

namespace tavo {

CountBoard::CountBoard(UiThread& ui, StatusGrid& grid)
    : ui_(ui), grid_(grid), state_(std::make_shared<State>(StatusGrid::kRows)) {}

void CountBoard::Publish(int machine, std::int64_t count, std::int64_t now) {
  if (machine < 1 || machine >= StatusGrid::kRows) return;
  State& s = *state_;
  s.counts[static_cast<size_t>(machine)].store(count, std::memory_order_relaxed);
  // lastShown starts far in the past, so the first Publish passes this check; later ones pass once
  // 250 ms have gone by.
  if (now - s.lastShown.load(std::memory_order_relaxed) < kIntervalMs) return;
  // Only the caller that turns inFlight on posts; the others have already left their count in its
  // slot.
  if (s.inFlight.exchange(true)) return;
  s.lastShown.store(now, std::memory_order_relaxed);
  bool posted = ui_.Post([state = state_, grid = &grid_] {
    // Cleared first: a count left after this point goes with the next call.
    state->inFlight.store(false);
    for (size_t m = 1; m < state->counts.size(); ++m) {
      // Taking the count and leaving -1 marks the slot as shown, so an unchanged machine is not
      // written again.
      std::int64_t c = state->counts[m].exchange(-1, std::memory_order_relaxed);
      if (c >= 0) grid->SetCell(static_cast<int>(m), StatusGrid::kCount, std::to_string(c));
    }
  });
  // A refused post clears the flag, or no later call could ever post.
  if (!posted) s.inFlight.store(false);
}

void CountBoard::Forget(int machine) {
  if (machine < 1 || machine >= StatusGrid::kRows) return;
  state_->counts[static_cast<size_t>(machine)].store(-1, std::memory_order_relaxed);
}

}  // namespace tavo
