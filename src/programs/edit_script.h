#pragma once
// The shortest edit script between two sequences of block hashes: which
// blocks of the first stay, which go and which come in the second. Myers'
// O(ND) search in linear space (the middle snake, split and recurse), so
// memory grows with the sequences and not with the differences; the number
// of edits searched for is bounded, so two programs that have little in
// common end the search instead of running on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavo {

struct EditRun {
  enum Kind : std::uint8_t { kEqual, kDelete, kInsert };
  Kind kind;
  std::size_t count;

  bool operator==(const EditRun&) const = default;
};

// Fills script with runs that turn a into b with the fewest deletions and
// insertions; adjacent runs differ in kind, and where a deletion and an
// insertion meet the deletion comes first. False (script empty) when that
// takes more than maxEdits deletions and insertions together.
bool ShortestEditScript(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                        std::size_t maxEdits, std::vector<EditRun>& script);

// Joins the runs of a script so that each stretch between two equal runs is
// one run of deletions followed by one of insertions.
void GroupEdits(std::vector<EditRun>& script);

}  // namespace tavo
