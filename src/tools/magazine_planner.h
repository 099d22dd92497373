#pragma once
// Planning the exchange of tools between a magazine and the 12-place tool
// pallet that feeds it. The planner works on a copy of the pocket table:
// used-up magazine tools (no life left) go out to the pallet, pallet tools
// with life left come in. Pocket and place numbers wrap round (the pocket
// below 1 is the last one, pallet places 12 and 1 are neighbours), and a
// tool only ever goes into a pocket or place that is empty and has no large
// tool beside it; a large tool also needs both its neighbours empty.

#include <array>
#include <string>
#include <vector>

#include "tools/pocket_table.h"

namespace tavo {

enum ExchangeKind : int {
  kExchangeNone = 0,
  kExchangeIn = 1,        // a pallet tool into an empty pocket
  kExchangeInLarge = 2,   // the same for a large tool
  kExchangeOut = 3,       // a magazine tool onto an empty pallet place
  kExchangeOutAndIn = 4,  // a magazine tool out and a pallet tool into its pocket
};

struct ExchangeAction {
  int kind = kExchangeNone;
  int pocket = 0;  // magazine pocket
  int place = 0;   // pallet place
  bool Empty() const { return kind == kExchangeNone; }
  bool operator==(const ExchangeAction&) const = default;
};

// A list is carried out from its last entry down to its first; empty
// entries are skipped.
using ExchangeList = std::array<ExchangeAction, kPalletPlaces>;

// A box for the operator: caption and text.
struct PlanMessage {
  std::string caption, text;
  bool operator==(const PlanMessage&) const = default;
};

struct MagazinePlan {
  ExchangeList first{};   // out of the magazine (alone or with a tool in)
  ExchangeList second{};  // into the magazine
  std::vector<PlanMessage> messages;
  PocketTable after;  // the table as it is once every action has been done
};

// The action's text for the status column: "inn i magasin", ...,
// "feilaction" for an unknown kind.
const char* ExchangeText(int kind);

// The pocket or place next to n in a ring of count (1-based).
int RingBelow(int n, int count);
int RingAbove(int n, int count);

// A holder that takes its neighbours too: an entry with a large tool in it.
bool TakesNeighbours(const PocketEntry& e);
// Whether a tool (large or not) may go into the magazine pocket or the
// pallet place: it is empty, no neighbour holds a large tool, and for a
// large tool both neighbours are empty.
bool PocketFits(const PocketTable& t, int pocket, bool large = false);
bool PalletPlaceFits(const PocketTable& t, int place, bool large = false);

// Where the search for a free pocket starts: the range of pockets is halved
// again and again toward the half with fewer occupied pockets (the lower
// half on a tie).
int SearchStartPocket(const PocketTable& t);
// The free pocket nearest the start (start, one up, one down, two up, ...)
// that fits the tool, kept for it with the incoming mark; 0 when none fits.
int ReserveFreePocket(PocketTable& t, bool large);

// Plans the exchanges for the table (a copy). With mode 0 no tool is taken
// out of the magazine.
MagazinePlan PlanExchanges(PocketTable table, int mode);

}  // namespace tavo
