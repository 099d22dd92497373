/*
 * Keeps the magazine pockets and the 12 pallet places in one vector, with pockets numbered
 * 1..pockets and pallet places numbered after them. Each entry is decoded from a fixed-size byte
 * block and keeps that block in raw. Encode writes its fields back onto a copy of raw, so bytes
 * this code does not interpret survive a round trip. Decoding a whole table needs at least
 * LastEntry blocks.
 */
#include "tools/pocket_table.h"

#include <utility>

#include "tools/record_fields.h"

namespace tavo {

namespace {

// Byte offsets of an entry's fields; 5 and 28..31 are not interpreted.
constexpr std::size_t kToolAt = 0, kSisterAt = 4, kLifeAt = 6, kLengthAt = 8, kRadiusAt = 16,
                      kLargeAt = 24;

RegisterRecord ToRecord(const PocketBytes& b) {
  return RegisterRecord(b.begin(), b.end());
}

}  // namespace

int PocketsFromSetting(int lommer) {
  // A setting outside 1..kMaxMagazinePockets falls back to the maximum.
  return lommer >= 1 && lommer <= kMaxMagazinePockets ? lommer : kMaxMagazinePockets;
}

PocketEntry PocketEntry::Decode(const PocketBytes& bytes) {
  const RegisterRecord r = ToRecord(bytes);
  PocketEntry e;
  e.tool = GetI32(r, kToolAt);
  e.sister = GetU8(r, kSisterAt);
  e.life = GetI16(r, kLifeAt);
  e.length = GetF64(r, kLengthAt);
  e.radius = GetF64(r, kRadiusAt);
  e.large = static_cast<std::uint32_t>(GetI32(r, kLargeAt));
  // The raw bytes are kept so that Encode can carry the uninterpreted bytes back out.
  e.raw = bytes;
  return e;
}

bool PocketEntry::Encode(PocketBytes& out, std::string& error) const {
  RegisterRecord r = ToRecord(raw);
  // Length and radius are tried first. If either is refused, nothing of the entry is written to
  // out, and the error names the tool.
  if (!PutF64(r, kLengthAt, length) || !PutF64(r, kRadiusAt, radius)) {
    error = "Verkt\xF8y " + std::to_string(tool) + ": ugyldig lengde eller radius";
    return false;
  }
  PutI32(r, kToolAt, tool);
  PutU8(r, kSisterAt, sister);
  PutI16(r, kLifeAt, life);
  PutI32(r, kLargeAt, static_cast<std::int32_t>(large));
  for (std::size_t i = 0; i < kPocketEntrySize; ++i)
    out[i] = r[i];
  return true;
}

PocketTable::PocketTable(int lommer)
    : pockets_(PocketsFromSetting(lommer)),
      entries_(static_cast<std::size_t>(pockets_ + kPalletPlaces)) {}

int PocketTable::PalletEntry(int place) const {
  // Place 1 follows the last pocket: with 40 pockets, place 12 is entry 52. A place outside 1..12
  // gives 0.
  return place >= 1 && place <= kPalletPlaces ? pockets_ + place : 0;
}

const PocketEntry* PocketTable::At(int n) const {
  // n is 1-based; the result is null when there is no entry n.
  return HasEntry(n) ? &entries_[static_cast<std::size_t>(n - 1)] : nullptr;
}

PocketEntry* PocketTable::At(int n) {
  return HasEntry(n) ? &entries_[static_cast<std::size_t>(n - 1)] : nullptr;
}

bool PocketTable::Set(int n, const PocketEntry& entry) {
  PocketEntry* e = At(n);
  if (!e) return false;
  *e = entry;
  return true;
}

bool PocketTable::Swap(int a, int b) {
  PocketEntry* x = At(a);
  PocketEntry* y = At(b);
  if (!x || !y) return false;
  std::swap(*x, *y);
  return true;
}

void PocketTable::ClearPockets() {
  // Only the tool number is cleared; the entry's other fields and raw bytes stay.
  for (int n = 1; n <= pockets_; ++n)
    At(n)->tool = kPocketEmpty;
}

void PocketTable::ClearPallet() {
  for (int p = 1; p <= kPalletPlaces; ++p)
    Pallet(p)->tool = kPocketEmpty;
}

bool PocketTable::Encode(std::vector<PocketBytes>& out, std::string& error) const {
  std::vector<PocketBytes> blocks(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The first failing entry stops the loop, and its 1-based entry number is put in front of the
    // error; out is left untouched.
    if (!entries_[i].Encode(blocks[i], error)) {
      error = "Lomme " + std::to_string(i + 1) + ": " + error;
      return false;
    }
  }
  out = std::move(blocks);
  return true;
}

std::optional<PocketTable> PocketTable::Decode(int lommer, const std::vector<PocketBytes>& blocks,
                                               std::string& error) {
  PocketTable t(lommer);
  // Too few blocks fail. Blocks beyond the table's entries are ignored.
  if (blocks.size() < static_cast<std::size_t>(t.LastEntry())) {
    error = "Magasintabellen har " + std::to_string(blocks.size()) + " lommer, trenger " +
            std::to_string(t.LastEntry());
    return std::nullopt;
  }
  for (std::size_t i = 0; i < t.entries_.size(); ++i)
    t.entries_[i] = PocketEntry::Decode(blocks[i]);
  return t;
}

}  // namespace tavo
