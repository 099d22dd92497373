#include "tools/magazine_planner.h"

#include <algorithm>

namespace tavo {

namespace {

int Ring(int n, int count) {
  return ((n - 1) % count + count) % count + 1;
}

bool RingFits(const PocketTable& t, int entryOfFirst, int count, int n, bool large) {
  const PocketEntry& e = *t.At(entryOfFirst + n - 1);
  const PocketEntry& below = *t.At(entryOfFirst + RingBelow(n, count) - 1);
  const PocketEntry& above = *t.At(entryOfFirst + RingAbove(n, count) - 1);
  if (!e.Empty() || TakesNeighbours(below) || TakesNeighbours(above)) return false;
  if (!large) return true;
  // A large tool in a ring of one or two has itself as a neighbour.
  auto emptyOrSelf = [&](const PocketEntry& x) { return &x == &e || x.Empty(); };
  return emptyOrSelf(below) && emptyOrSelf(above);
}

// Fills the list from its last entry down, so the actions are carried out
// in the order given.
void Fill(ExchangeList& list, const std::vector<ExchangeAction>& actions) {
  std::size_t i = list.size();
  for (const ExchangeAction& a : actions)
    list[--i] = a;
}

std::vector<int> PlacesWithToolsIn(const PocketTable& t) {
  std::vector<int> places;
  for (int p = kPalletPlaces; p >= 1; --p) {
    const PocketEntry& e = *t.Pallet(p);
    if (e.HoldsTool() && e.life > 0) places.push_back(p);
  }
  return places;
}

// Whether the magazine tool in the pocket and the pallet tool at the place
// can change sides.
bool SwapFits(PocketTable& t, int pocket, int place) {
  PocketEntry out = *t.At(pocket);
  PocketEntry in = *t.Pallet(place);
  t.At(pocket)->tool = kPocketEmpty;
  t.Pallet(place)->tool = kPocketEmpty;
  bool fits = PocketFits(t, pocket, in.Large()) && PalletPlaceFits(t, place, out.Large());
  *t.At(pocket) = out;
  *t.Pallet(place) = in;
  return fits;
}

int FreePalletPlace(const PocketTable& t, bool large) {
  for (int p = kPalletPlaces; p >= 1; --p)
    if (PalletPlaceFits(t, p, large)) return p;
  return 0;
}

}  // namespace

const char* ExchangeText(int kind) {
  switch (kind) {
    case kExchangeIn:
      return "inn i magasin";
    case kExchangeInLarge:
      return "inn i magasin (stort)";
    case kExchangeOut:
      return "ut av magasin";
    case kExchangeOutAndIn:
      return "ut og inn av magasin";
    default:
      return "feilaction";
  }
}

int RingBelow(int n, int count) {
  return Ring(n - 1, count);
}
int RingAbove(int n, int count) {
  return Ring(n + 1, count);
}

bool TakesNeighbours(const PocketEntry& e) {
  return !e.Empty() && e.Large();
}

bool PocketFits(const PocketTable& t, int pocket, bool large) {
  return t.IsPocket(pocket) && RingFits(t, 1, t.Pockets(), pocket, large);
}

bool PalletPlaceFits(const PocketTable& t, int place, bool large) {
  return t.PalletEntry(place) != 0 && RingFits(t, t.PalletEntry(1), kPalletPlaces, place, large);
}

int SearchStartPocket(const PocketTable& t) {
  auto occupied = [&](int from, int to) {
    int n = 0;
    for (int m = from; m <= to; ++m)
      n += t.At(m)->Empty() ? 0 : 1;
    return n;
  };
  int lo = 1, hi = t.Pockets();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (occupied(lo, mid) <= occupied(mid + 1, hi))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

int ReserveFreePocket(PocketTable& t, bool large) {
  const int n = t.Pockets();
  const int start = SearchStartPocket(t);
  for (int d = 0; d <= n / 2; ++d) {
    for (int m : {Ring(start + d, n), Ring(start - d, n)}) {
      if (PocketFits(t, m, large)) {
        t.At(m)->tool = kPocketIncoming;
        return m;
      }
    }
  }
  return 0;
}

MagazinePlan PlanExchanges(PocketTable t, int mode) {
  MagazinePlan plan;
  std::vector<int> incoming = PlacesWithToolsIn(t);

  // The used-up tools, from the highest pocket down, as many as the pallet
  // has places for: those that bring a tool in and the empty ones.
  std::vector<int> usedUp;
  if (mode != 0) {
    int room = static_cast<int>(incoming.size());
    for (int p = 1; p <= kPalletPlaces; ++p)
      room += PalletPlaceFits(t, p) ? 1 : 0;
    for (int m = t.Pockets(); m >= 1 && static_cast<int>(usedUp.size()) < room; --m) {
      const PocketEntry& e = *t.At(m);
      if (e.HoldsTool() && e.life == 0) usedUp.push_back(m);
    }
  }

  std::vector<ExchangeAction> outs;
  for (int m : usedUp) {
    // A pallet tool takes the used-up tool's pocket when both fit the other's
    // place; otherwise the tool goes onto an empty place.
    auto in =
        std::find_if(incoming.begin(), incoming.end(), [&](int p) { return SwapFits(t, m, p); });
    ExchangeAction a;
    if (in != incoming.end()) {
      a = {kExchangeOutAndIn, m, *in};
      incoming.erase(in);
    } else if (int p = FreePalletPlace(t, t.At(m)->Large()); p != 0) {
      a = {kExchangeOut, m, p};
    } else {
      plan.messages.push_back({"Programfeil", "LastUtTool"});
      continue;
    }
    t.Swap(m, t.PalletEntry(a.place));
    outs.push_back(a);
  }

  std::vector<ExchangeAction> ins;
  for (int p : incoming) {
    const PocketEntry tool = *t.Pallet(p);
    const int m = ReserveFreePocket(t, tool.Large());
    if (m == 0) {
      plan.messages.push_back(
          {"Magasin", "Ingen ledig lomme for verkt\xF8y " + std::to_string(tool.tool)});
      continue;
    }
    t.Swap(m, t.PalletEntry(p));
    t.Pallet(p)->tool = kPocketEmpty;  // the mark stays in the planner
    ins.push_back({tool.Large() ? kExchangeInLarge : kExchangeIn, m, p});
  }
  std::sort(ins.begin(), ins.end(),
            [](const ExchangeAction& a, const ExchangeAction& b) { return a.pocket > b.pocket; });

  Fill(plan.first, outs);
  Fill(plan.second, ins);
  plan.after = std::move(t);
  return plan;
}

}  // namespace tavo
