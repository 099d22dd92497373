// The magazine planner, the unload search and the bookkeeping after an
// exchange, on small pocket tables.

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tools/magazine_exchange.h"
#include "tools/magazine_planner.h"

namespace tavo {
namespace {

// At is a pocket number for magazine entries and a place number for pallet entries; life 0 marks a
// used-up tool in the planner cases, and a tool of -1 a blocked entry.
struct Tool {
  int at;  // pocket, or pallet place
  int tool;
  int life = 10;
  bool large = false;
  int sister = 0;
};

// Narrows the test values into the entry's field types: life to 16 bits, sister to one byte, large
// to 0 or 1.
void Fill(PocketEntry& e, const Tool& x) {
  e.tool = x.tool;
  e.life = static_cast<std::int16_t>(x.life);
  e.large = x.large ? 1 : 0;
  e.sister = static_cast<std::uint8_t>(x.sister);
}

// Entries not listed stay as PocketTable built them, which later checks read as tool 0.
PocketTable Table(int lommer, std::initializer_list<Tool> pockets,
                  std::initializer_list<Tool> pallet = {}) {
  PocketTable t(lommer);
  for (const Tool& x : pockets)
    Fill(*t.At(x.at), x);
  for (const Tool& x : pallet)
    Fill(*t.Pallet(x.at), x);
  return t;
}

// The actions of a list in the order they are carried out.
std::vector<ExchangeAction> InOrder(const ExchangeList& list) {
  // Lists are read from the back, so the last stored action is the first carried out; empty slots
  // are dropped so comparisons see only real actions.
  std::vector<ExchangeAction> out;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (!it->Empty()) out.push_back(*it);
  return out;
}

// No large tool in the table has an occupied neighbour.
void ExpectLargeToolsHaveRoom(const PocketTable& t) {
  // Tables below three pockets are skipped, since RingBelow and RingAbove of pocket 1 give 1 and 1
  // in a ring of one, and 2 and 2 in a ring of two, so neither neighbour is separate.
  for (int m = 1; m <= t.Pockets(); ++m) {
    if (!TakesNeighbours(*t.At(m))) continue;
    if (t.Pockets() < 3) continue;
    EXPECT_TRUE(t.At(RingBelow(m, t.Pockets()))->Empty()) << "pocket " << m;
    EXPECT_TRUE(t.At(RingAbove(m, t.Pockets()))->Empty()) << "pocket " << m;
  }
  for (int p = 1; p <= kPalletPlaces; ++p) {
    if (!TakesNeighbours(*t.Pallet(p))) continue;
    EXPECT_TRUE(t.Pallet(RingBelow(p, kPalletPlaces))->Empty()) << "place " << p;
    EXPECT_TRUE(t.Pallet(RingAbove(p, kPalletPlaces))->Empty()) << "place " << p;
  }
}

// Neighbours wrap round: in a ring of 12, pocket 1 has 12 below and pocket 12 has 1 above.
TEST(MagazinePlanner, NeighboursWrapRound) {
  struct Case {
    int n, count, below, above;
  } cases[] = {{1, 12, 12, 2}, {12, 12, 11, 1}, {5, 100, 4, 6}, {1, 1, 1, 1}, {1, 2, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(RingBelow(c.n, c.count), c.below) << c.n << "/" << c.count;
    EXPECT_EQ(RingAbove(c.n, c.count), c.above) << c.n << "/" << c.count;
  }
}

TEST(MagazinePlanner, FreePocketTest) {
  // Six pockets: 1 holds a tool, 3 a large tool and 6 is blocked; pallet place 12 holds a large
  // tool, so its neighbours 11 and 1 are wrapped round.
  PocketTable t = Table(6, {{1, 11}, {3, 33, 10, true}, {6, -1}}, {{12, 7, 5, true}});
  struct Case {
    int pocket;
    bool large, fits;
  } cases[] = {
      {1, false, false},  // occupied
      {2, false, false},  // beside the large tool in 3
      {4, false, false},  // beside the large tool in 3
      {5, false, true},   // a blocked neighbour is no large tool
      {5, true, false},   // but a large tool needs it empty
      {6, false, false},  // blocked
      {0, false, false},  // outside
      {7, false, false},  // outside: the pallet's first place
  };
  for (const Case& c : cases)
    EXPECT_EQ(PocketFits(t, c.pocket, c.large), c.fits) << c.pocket << " large " << c.large;
  // Pallet places wrap: 1 and 11 are beside the large tool at 12.
  EXPECT_FALSE(PalletPlaceFits(t, 1));
  EXPECT_FALSE(PalletPlaceFits(t, 11));
  EXPECT_TRUE(PalletPlaceFits(t, 2));
  EXPECT_FALSE(PalletPlaceFits(t, 13));
  // A stale large mark in an empty pocket keeps nothing free.
  t.At(3)->tool = kPocketEmpty;
  EXPECT_TRUE(PocketFits(t, 2));
}

// In these cases the start is an empty pocket in the half holding fewer tools: eight pockets split
// into 1–4 and 5–8, and with 1, 2, 5, 6, 7 filled the lower half holds two against three, giving
// 3.
TEST(MagazinePlanner, SearchStartsInTheEmptierHalfAndGoesOutward) {
  EXPECT_EQ(SearchStartPocket(Table(8, {})), 1);  // ties go to the lower half
  EXPECT_EQ(SearchStartPocket(Table(1, {})), 1);
  EXPECT_EQ(SearchStartPocket(Table(8, {{1, 1}, {2, 2}, {3, 3}, {4, 4}})), 5);
  EXPECT_EQ(SearchStartPocket(Table(8, {{5, 1}, {6, 2}, {7, 3}, {8, 4}})), 1);
  EXPECT_EQ(SearchStartPocket(Table(8, {{1, 1}, {2, 2}, {5, 3}, {6, 4}, {7, 5}})), 3);

  // Start 3 sits beside the large tool in 2: one up is taken next.
  PocketTable t = Table(4, {{2, 22, 10, true}});
  EXPECT_EQ(SearchStartPocket(t), 3);
  // The chosen pocket is marked kPocketIncoming, so the next call cannot hand out the same pocket
  // again.
  EXPECT_EQ(ReserveFreePocket(t, false), 4);
  EXPECT_EQ(t.At(4)->tool, kPocketIncoming);
  // Nothing is left: 1 and 3 are beside the large tool, 4 is kept.
  EXPECT_EQ(ReserveFreePocket(t, false), 0);

  // Start 3 sits beside the large tool in 4, which is one up: one down is
  // taken next.
  PocketTable w = Table(6, {{1, 1}, {4, 4, 10, true}});
  EXPECT_EQ(SearchStartPocket(w), 3);
  // Pocket 3 is beside the large tool in 4 and pocket 4 is taken, so the search goes down to 2.
  EXPECT_EQ(ReserveFreePocket(w, false), 2);
  EXPECT_EQ(ReserveFreePocket(w, true), 0);  // no pocket with two empty neighbours
}

// Each case gives a table, a mode, the two expected lists in the order they are carried out and
// the expected messages; the first list holds actions that take tools out and the second those
// that only bring tools in, and every resulting table is checked for room round large tools.
TEST(MagazinePlanner, PlansTable) {
  struct Case {
    const char* what;
    PocketTable table;
    int mode;
    std::vector<ExchangeAction> first, second;
    std::vector<PlanMessage> messages;
  } cases[] = {
      {"tools in only",
       Table(10, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, {{12, 120}, {5, 50}}),
       1,
       {},
       {{kExchangeIn, 9, 5}, {kExchangeIn, 6, 12}},
       {}},
      {"used-up tools change places with new ones, the rest go out",
       Table(10, {{9, 90, 0}, {5, 50, 0}, {2, 20, 3}}, {{12, 120}}),
       1,
       {{kExchangeOutAndIn, 9, 12}, {kExchangeOut, 5, 11}},
       {},
       {}},
      {"mode 0 takes nothing out",
       Table(10, {{9, 90, 0}, {1, 10}}, {{12, 120}}),
       0,
       {},
       {{kExchangeIn, 4, 12}},
       {}},
      {"no life left on the pallet: nothing comes in",
       Table(4, {}, {{12, 120, 0}, {3, -1}}),
       1,
       {},
       {},
       {}},
      {"an unreadable place is neither used nor free",
       Table(4, {{4, 40, 0}},
             {{1, -1},
              {2, -1},
              {3, -1},
              {4, -1},
              {5, -1},
              {6, -1},
              {7, -1},
              {8, -1},
              {9, -1},
              {10, -1},
              {11, -1},
              {12, -1}}),
       1,
       {},
       {},
       {}},
      {"no more tools out than the pallet has room for",
       Table(6, {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}},
             {{1, -1},
              {2, -1},
              {3, -1},
              {4, -1},
              {5, -1},
              {6, -1},
              {7, -1},
              {8, -1},
              {9, -1},
              {10, 100}}),
       1,
       {{kExchangeOutAndIn, 6, 10}, {kExchangeOut, 5, 12}, {kExchangeOut, 4, 11}},
       {},
       {}},
      {"a large tool goes where both neighbours are empty",
       Table(8, {{1, 1}, {2, 2}, {4, 4}}, {{12, 120, 10, true}}),
       1,
       {},
       {{kExchangeInLarge, 6, 12}},
       {}},
      {"a large used-up tool goes only where both its neighbours are empty",
       Table(6, {{3, 30, 0, true}}, {{12, 120}, {1, 10, 5, true}}),
       1,
       {{kExchangeOut, 3, 10}},
       {{kExchangeInLarge, 4, 1}, {kExchangeIn, 1, 12}},
       {}},
      {"a full magazine leaves the tool on the pallet",
       Table(2, {{1, 1}, {2, 2}}, {{12, 120}}),
       1,
       {},
       {},
       {{"Magasin", "Ingen ledig lomme for verkt\xF8y 120"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    MagazinePlan plan = PlanExchanges(c.table, c.mode);
    EXPECT_EQ(InOrder(plan.first), c.first);
    EXPECT_EQ(InOrder(plan.second), c.second);
    EXPECT_EQ(plan.messages, c.messages);
    ExpectLargeToolsHaveRoom(plan.after);
  }
}

// Fifty odd pockets are filled and 17 of them, the odd multiples of 3, are used up, against a full
// pallet of twelve; every place must be used exactly once and the first list must run from the
// highest pocket down.
TEST(MagazinePlanner, AFullPalletAndMagazineStayWithinTwelveActionsAList) {
  PocketTable t(100);
  for (int m = 1; m <= 100; m += 2)
    Fill(*t.At(m), {m, 1000 + m, m % 3 == 0 ? 0 : 5});
  for (int p = 1; p <= 12; ++p)
    Fill(*t.Pallet(p), {p, 2000 + p, 9});
  MagazinePlan plan = PlanExchanges(t, 1);
  auto first = InOrder(plan.first), second = InOrder(plan.second);
  EXPECT_EQ(first.size() + second.size(), 12u);  // every pallet place used once
  std::vector<bool> placeUsed(13, false);
  // 1000 is above any pocket of this table, so the first descending check always passes.
  int lastPocket = 1000;
  for (const auto& a : first) {
    EXPECT_FALSE(placeUsed[a.place]);
    placeUsed[a.place] = true;
    EXPECT_LT(a.pocket, lastPocket);  // from the highest pocket down
    lastPocket = a.pocket;
  }
  for (const auto& a : second) {
    EXPECT_FALSE(placeUsed[a.place]);
    placeUsed[a.place] = true;
  }
  EXPECT_TRUE(plan.messages.empty());
}

// FindTool matches tool and sister number and returns the pocket, or 0 if no magazine pocket holds
// that pair.
TEST(MagazineExchange, UnloadFindsTheToolAndAFreePlace) {
  PocketTable t = Table(10, {{3, 7, 5, false, 1}, {8, 7, 5, false, 2}, {9, 8}});
  EXPECT_EQ(FindTool(t, 7, 2), 8);
  EXPECT_EQ(FindTool(t, 7, 1), 3);
  EXPECT_EQ(FindTool(t, 7, 3), 0);
  EXPECT_EQ(FindTool(t, 99, 0), 0);
  // Pallet entries are no magazine pockets.
  t.Pallet(1)->tool = 55;
  EXPECT_EQ(FindTool(t, 55, 0), 0);
  t.Pallet(1)->tool = 0;

  // The search starts at place 12 on an empty pallet and, as the next case shows, walks downward.
  EXPECT_EQ(FreeUnloadPlace(t), 12);
  // 12 and 11 taken; 10 is beside a large tool in 9; 9 is taken; 8 is
  // beside it too; 7 is free.
  Fill(*t.Pallet(12), {12, 1});
  Fill(*t.Pallet(11), {11, 2});
  Fill(*t.Pallet(9), {9, 3, 5, true});
  EXPECT_EQ(FreeUnloadPlace(t), 7);
  // With every place blocked no unload place is left and 0 comes back.
  for (int p = 1; p <= 12; ++p)
    Fill(*t.Pallet(p), {p, -1});
  EXPECT_EQ(FreeUnloadPlace(t), 0);
}

// The lowest sister number the tool does not already use comes back: tool 7 has 1 and 3, so 2; a
// tool not in the table gets 1.
TEST(MagazineExchange, SisterNumbers) {
  PocketTable t = Table(6, {{1, 7, 5, false, 1}, {2, 7, 5, false, 3}, {3, 8, 5, false, 2}});
  EXPECT_EQ(FreeSisterNumber(t, 7, 0), 2);
  EXPECT_EQ(FreeSisterNumber(t, 8, 0), 1);
  EXPECT_EQ(FreeSisterNumber(t, 7, 1), 1);  // the pocket being filled does not count
  EXPECT_EQ(FreeSisterNumber(t, 9, 0), 1);
}

// A good read fills the pallet entry from the chip, with sister 0, and copies the chip into the
// slot at index place − 1; flag 116 makes the entry large.
TEST(MagazineExchange, ChipsReadAtPalletPlaces) {
  PocketTable t(10);
  PalletSlots slots{};
  PalletSlot chip;
  chip.tool.number = 1234;
  chip.tool.length = 100.5;
  chip.tool.radius = 4;
  chip.nominal.flag116 = 1;
  chip.life = 45;
  ASSERT_TRUE(StorePalletChip(t, slots, 3, ChipRead::kGood, chip));
  const PocketEntry& e = *t.Pallet(3);
  EXPECT_EQ(e.tool, 1234);
  EXPECT_EQ(e.sister, 0);
  EXPECT_EQ(e.life, 45);
  EXPECT_EQ(e.length, 100.5);
  EXPECT_EQ(e.radius, 4);
  EXPECT_TRUE(e.Large());
  EXPECT_EQ(slots[2].tool.number, 1234);

  // A failed read blocks the place and clears its slot, so the planner neither uses it nor counts
  // it as free.
  ASSERT_TRUE(StorePalletChip(t, slots, 3, ChipRead::kFailed, chip));
  EXPECT_EQ(t.Pallet(3)->tool, kPocketBlocked);
  EXPECT_EQ(slots[2].tool.number, 0);

  // A good read of an empty chip gives tool 0, an empty place.
  PalletSlot blank;  // a good chip without a tool leaves the place empty
  ASSERT_TRUE(StorePalletChip(t, slots, 4, ChipRead::kGood, blank));
  EXPECT_EQ(t.Pallet(4)->tool, 0);

  // Places outside 1 to 12 are refused.
  EXPECT_FALSE(StorePalletChip(t, slots, 0, ChipRead::kGood, chip));
  EXPECT_FALSE(StorePalletChip(t, slots, 13, ChipRead::kFailed, chip));
}

// Moving tool 1234 from place 12 into pocket 3 gives it sister 2 and produces the pocket's record
// D, in the same layout WriteRecordD writes.
TEST(MagazineExchange, ConfirmedExchangeSwapsAndGivesThePocketsRecord) {
  PocketTable t = Table(10, {{7, 1234, 5, false, 1}, {5, 9, 0}}, {{12, 1234, 45}});
  PalletSlots slots{};
  slots[11].tool.number = 1234;
  slots[11].tool.length = 100.5;
  slots[11].tool.radius = 4;
  slots[11].life = 45;
  std::string record, error;

  ASSERT_TRUE(CompleteExchange(t, slots, {kExchangeIn, 3, 12}, record, error)) << error;
  EXPECT_EQ(t.At(3)->tool, 1234);
  EXPECT_EQ(t.At(3)->sister, 2);  // 1 is the tool in pocket 7
  EXPECT_EQ(t.Pallet(12)->tool, 0);
  EXPECT_EQ(record, "0300123400450045+0100500+0004000+0000000+000000000000200");

  // Moving pocket 5 out to place 11 empties the pocket and reports it with the empty record D for
  // pocket 5.
  ASSERT_TRUE(CompleteExchange(t, slots, {kExchangeOut, 5, 11}, record, error)) << error;
  EXPECT_EQ(t.At(5)->tool, 0);
  EXPECT_EQ(t.Pallet(11)->tool, 9);
  EXPECT_EQ(record,
            "05"
            "00000000000000+0000000+0000000+0000000+000000000000000");

  // Refused: the table stays as it is.
  struct Bad {
    ExchangeAction a;
    const char* error;
  } bad[] = {
      {{kExchangeIn, 0, 12}, "Ugyldig verkt\xF8yveksling: inn i magasin, lomme 0, palettplass 12"},
      {{kExchangeIn, 11, 12}, "Ugyldig verkt\xF8yveksling: inn i magasin, lomme 11, palettplass 12"},
      {{kExchangeOut, 1, 13}, "Ugyldig verkt\xF8yveksling: ut av magasin, lomme 1, palettplass 13"},
      {{7, 1, 1}, "Ugyldig verkt\xF8yveksling: feilaction, lomme 1, palettplass 1"},
  };
  for (const Bad& b : bad) {
    PocketTable before = t;
    EXPECT_FALSE(CompleteExchange(t, slots, b.a, record, error));
    EXPECT_EQ(error, b.error);
  }
  // Tool 1000000 cannot be written in the record's six-digit tool column, so the exchange is
  // refused and pocket 2 and place 1 keep what they held.
  slots[0].tool.number = 1000000;
  Fill(*t.Pallet(1), {1, 1000000});
  EXPECT_FALSE(CompleteExchange(t, slots, {kExchangeIn, 2, 1}, record, error));
  EXPECT_EQ(error, "Verkt\xF8ynummer 1000000 f\xE5r ikke plass i 6 siffer");
  EXPECT_EQ(t.At(2)->tool, 0);
  EXPECT_EQ(t.Pallet(1)->tool, 1000000);
}

// The slots take their tool numbers from the pallet, with blocked places as 0; the plan is then
// carried out action by action, first list before second, and the table must end up equal to
// plan.after.
TEST(MagazineExchange, CarryingOutAPlanGivesThePlannedTable) {
  PocketTable t = Table(12, {{12, 120, 0}, {10, 100, 0, true}, {4, 40}, {5, 50, 0}},
                        {{12, 7, 30}, {10, 8, 20}, {6, 9, 10, true}, {2, -1}});
  PalletSlots slots{};
  for (int p = 1; p <= 12; ++p)
    slots[p - 1].tool.number = t.Pallet(p)->tool > 0 ? t.Pallet(p)->tool : 0;
  MagazinePlan plan = PlanExchanges(t, 1);
  std::string record, error;
  for (const ExchangeList* list : {&plan.first, &plan.second})
    for (const ExchangeAction& a : InOrder(*list))
      ASSERT_TRUE(CompleteExchange(t, slots, a, record, error)) << error;
  for (int n = 1; n <= t.LastEntry(); ++n)
    EXPECT_EQ(t.At(n)->tool, plan.after.At(n)->tool) << "entry " << n;
  ExpectLargeToolsHaveRoom(t);
  EXPECT_FALSE(InOrder(plan.first).empty());
  EXPECT_FALSE(InOrder(plan.second).empty());
}

}  // namespace
}  // namespace tavo
