/*
 * Keeps the pocket table and the per-place chip data in step as chips are read and exchanges are
 * confirmed. StorePalletChip writes a chip into both the slot array, indexed by place - 1, and the
 * pallet entry of the table. FindTool, FreeUnloadPlace and FreeSisterNumber are lookups over the
 * table. CompleteExchange works on a copy of the table and takes over the copy and the record text
 * only after every step has succeeded, so a failure leaves t and recordD as they were.
 */
#include "tools/magazine_exchange.h"

#include <algorithm>
#include <vector>

#include "tools/magazine_records.h"

namespace tavo {

bool StorePalletChip(PocketTable& t, PalletSlots& slots, int place, ChipRead outcome,
                     const PalletSlot& chip) {
  PocketEntry* e = t.Pallet(place);
  if (!e) return false;
  // The place was checked through Pallet() above, so place - 1 lies inside the slot array.
  PalletSlot& slot = slots[static_cast<std::size_t>(place - 1)];
  if (outcome == ChipRead::kFailed) {
    slot = PalletSlot{};
    // An unreadable chip clears the slot and blocks the place, yet still counts as stored.
    e->tool = kPocketBlocked;
    return true;
  }
  slot = chip;
  // A good chip with a tool number below 1 fills the slot but leaves the pallet entry unchanged.
  if (chip.tool.number >= 1) {
    e->tool = chip.tool.number;
    e->sister = 0;
    // The life is clamped to the 16-bit range, e.g. 40000 becomes 32767.
    e->life = static_cast<std::int16_t>(std::clamp(chip.life, -32768, 32767));
    e->length = chip.tool.length;
    e->radius = chip.tool.radius;
    e->large = chip.nominal.flag116 != 0 ? 1 : 0;
  }
  return true;
}

int FindTool(const PocketTable& t, int tool, int sister) {
  for (int m = 1; m <= t.Pockets(); ++m) {
    const PocketEntry& e = *t.At(m);
    // Pockets are searched from 1 up and the first match wins; a tool stored from a chip has
    // sister 0.
    if (e.tool == tool && e.sister == sister) return m;
  }
  return 0;
}

int FreeUnloadPlace(const PocketTable& t) {
  // Places are tried from 12 down, so the highest free place is used.
  for (int p = kPalletPlaces; p >= 1; --p)
    if (PalletPlaceFits(t, p)) return p;
  return 0;
}

int FreeSisterNumber(const PocketTable& t, int tool, int exceptPocket) {
  std::vector<bool> used(257, false);
  for (int m = 1; m <= t.Pockets(); ++m) {
    const PocketEntry& e = *t.At(m);
    // The pocket being assigned is left out, so its own sister number does not block itself. For
    // example, sisters 1, 2 and 4 in use give 3.
    if (m != exceptPocket && e.tool == tool) used[e.sister] = true;
  }
  int s = 1;
  while (used[static_cast<std::size_t>(s)])
    ++s;
  return s;
}

bool CompleteExchange(PocketTable& t, const PalletSlots& slots, const ExchangeAction& a,
                      std::string& recordD, std::string& error) {
  // The kind must lie in the exchange range, the pocket must exist and the place must have a
  // pallet entry.
  if (a.kind < kExchangeIn || a.kind > kExchangeOutAndIn || !t.IsPocket(a.pocket) ||
      t.PalletEntry(a.place) == 0) {
    error = "Ugyldig verkt\xF8yveksling: " + std::string(ExchangeText(a.kind)) + ", lomme " +
            std::to_string(a.pocket) + ", palettplass " + std::to_string(a.place);
    return false;
  }
  PocketTable next = t;
  // The swap happens only on the copy until every step has succeeded.
  next.Swap(a.pocket, next.PalletEntry(a.place));
  std::string text;
  if (a.kind == kExchangeOut) {
    if (!WriteEmptyRecordD(a.pocket, text, error)) return false;
  } else {
    const PalletSlot& slot = slots[static_cast<std::size_t>(a.place - 1)];
    PocketEntry& in = *next.At(a.pocket);
    // The sister is chosen on the swapped copy, where the pocket already holds the incoming tool.
    const int sister = FreeSisterNumber(next, in.tool, a.pocket);
    if (!WriteRecordD(a.pocket, slot.tool, slot.nominal, slot.life, sister, text, error))
      return false;
    // The sister number is stored only after record D was written with it.
    in.sister = static_cast<std::uint8_t>(sister);
  }
  t = std::move(next);
  recordD = std::move(text);
  return true;
}

}  // namespace tavo
