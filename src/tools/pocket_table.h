#pragma once
// The PC's copy of a machine's tool magazine: one entry per magazine pocket
// (1..pockets) followed by one entry per place of the tool pallet that feeds
// the magazine (pockets + 1 .. pockets + 12). Entries are exchanged with the
// machine table as 32-byte blocks; each is decoded and encoded field by field
// at its byte offset and keeps the bytes it came from, so the unused bytes
// survive a round trip. Every index is checked: an entry number outside the
// table reaches nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

inline constexpr std::size_t kPocketEntrySize = 32;
using PocketBytes = std::array<std::uint8_t, kPocketEntrySize>;

inline constexpr int kMaxMagazinePockets = 100;  // also the default pocket count
inline constexpr int kPalletPlaces = 12;
// The most entries a table can have: the largest magazine and its pallet.
inline constexpr int kMaxPocketEntries = kMaxMagazinePockets + kPalletPlaces;

// Tool numbers with a meaning of their own.
inline constexpr std::int32_t kPocketEmpty = 0;
inline constexpr std::int32_t kPocketBlocked = -1;           // unreadable chip, or held back
inline constexpr std::int32_t kPocketIncoming = 1199999999;  // kept for a tool coming in

// The pocket count of the `Lommer` setting: values outside 1..100 count as 100.
int PocketsFromSetting(int lommer);

struct PocketEntry {
  std::int32_t tool = kPocketEmpty;
  std::uint8_t sister = 0;  // the tool's duplicate number
  std::int16_t life = 0;    // remaining tool life
  double length = 0;
  double radius = 0;
  std::uint32_t large = 0;  // 1: the tool also takes its neighbour pockets
  PocketBytes raw{};

  bool Empty() const { return tool == kPocketEmpty; }
  bool Large() const { return large != 0; }
  // A real tool (not empty, blocked or kept for an incoming tool).
  bool HoldsTool() const { return tool > 0 && tool != kPocketIncoming; }

  static PocketEntry Decode(const PocketBytes& bytes);
  // False, with a Norwegian text, for a length or radius that is not a finite
  // number; out is then left as it was.
  bool Encode(PocketBytes& out, std::string& error) const;
};

class PocketTable {
 public:
  // A table of PocketsFromSetting(lommer) pockets and the 12 pallet entries,
  // all empty.
  explicit PocketTable(int lommer = kMaxMagazinePockets);

  int Pockets() const { return pockets_; }
  int LastEntry() const { return pockets_ + kPalletPlaces; }
  bool HasEntry(int n) const { return n >= 1 && n <= LastEntry(); }
  bool IsPocket(int n) const { return n >= 1 && n <= pockets_; }
  // The entry of pallet place 1..12; 0 for any other place.
  int PalletEntry(int place) const;

  // Null for an entry number outside the table.
  const PocketEntry* At(int n) const;
  PocketEntry* At(int n);
  // The pallet place's entry; null for a place outside 1..12.
  const PocketEntry* Pallet(int place) const { return At(PalletEntry(place)); }
  PocketEntry* Pallet(int place) { return At(PalletEntry(place)); }

  // False (nothing changed) for an entry number outside the table.
  bool Set(int n, const PocketEntry& entry);
  bool Swap(int a, int b);

  // Tool number 0 in every magazine pocket, or in every pallet entry; the
  // other fields stay as they are.
  void ClearPockets();
  void ClearPallet();

  // The entries as the machine table keeps them: entry n in block n - 1.
  // False, with a Norwegian text naming the entry, when one cannot be encoded.
  bool Encode(std::vector<PocketBytes>& out, std::string& error) const;
  // Reads the table from such blocks; there must be at least LastEntry() of
  // them (extra blocks are not part of the table).
  static std::optional<PocketTable> Decode(int lommer, const std::vector<PocketBytes>& blocks,
                                           std::string& error);

 private:
  int pockets_;
  std::vector<PocketEntry> entries_;  // entry n at index n - 1
};

}  // namespace tavo
