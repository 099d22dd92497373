/*
 * Maps the 1-based, clipping Pascal rules onto std::string: each function clamps its position and
 * count first, then shifts the position down by one before calling substr, find, erase or insert.
 */
#include "pascal_string.h"

namespace tavo {
namespace {

std::ptrdiff_t Length(std::string_view s) {
  return static_cast<std::ptrdiff_t>(s.size());
}

}  // namespace

std::string Copy(std::string_view s, std::ptrdiff_t from, std::ptrdiff_t count) {
  if (from < 1) from = 1;
  if (from > Length(s) || count < 1) return {};
  // Clipping example: Copy("abcdef", 5, 10) cuts count to 6 - 5 + 1 = 2 and gives "ef".
  if (count > Length(s) - from + 1) count = Length(s) - from + 1;
  return std::string(s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count)));
}

std::size_t Pos(std::string_view sub, std::string_view s) {
  return PosFrom(sub, s, 1);
}

std::size_t PosFrom(std::string_view sub, std::string_view s, std::ptrdiff_t from) {
  if (sub.empty() || from < 1 || from > Length(s)) return 0;
  size_t found = s.find(sub, static_cast<size_t>(from - 1));
  // Moves the 0-based result up by one and turns npos into 0.
  return found == std::string_view::npos ? 0 : found + 1;
}

void Delete(std::string& s, std::ptrdiff_t from, std::ptrdiff_t count) {
  if (from < 1 || from > Length(s) || count < 1) return;
  if (count > Length(s) - from + 1) count = Length(s) - from + 1;
  s.erase(static_cast<size_t>(from - 1), static_cast<size_t>(count));
}

void Insert(std::string_view sub, std::string& s, std::ptrdiff_t at) {
  if (at < 1) at = 1;
  // Insert("x", "ab", 9) clamps at to 3 and gives "abx".
  if (at > Length(s)) at = Length(s) + 1;
  s.insert(static_cast<size_t>(at - 1), sub);
}

}  // namespace tavo
