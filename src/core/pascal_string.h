#pragma once
// String routines with the classic Pascal semantics the system's text rules
// are written in: positions are 1-based, 0 means "none", and out-of-range
// positions or counts are clipped instead of being errors. Use them on path
// text and names instead of raw substr/find, whose 0-based positions and
// npos would shift every rule by one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

// count characters of s from position from: a from below 1 counts as 1, a
// from past the end gives "", a count reaching past the end is cut there,
// a count below 1 gives "".
std::string Copy(std::string_view s, std::ptrdiff_t from, std::ptrdiff_t count);

// Position of the first occurrence of sub in s, 0 when there is none. An
// empty sub is never found.
std::size_t Pos(std::string_view sub, std::string_view s);

// As Pos, but the search begins at position from; 0 when from is below 1 or
// past the end of s.
std::size_t PosFrom(std::string_view sub, std::string_view s, std::ptrdiff_t from);

// Removes count characters of s from position from. Nothing happens when
// from is below 1 or past the end, or count is below 1; a count reaching past
// the end removes the rest.
void Delete(std::string& s, std::ptrdiff_t from, std::ptrdiff_t count);

// Inserts sub into s so that it begins at position at; an at below 1 counts
// as 1 and an at past the end appends.
void Insert(std::string_view sub, std::string& s, std::ptrdiff_t at);

}  // namespace tavo
