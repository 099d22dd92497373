/*
 * Checks Pascal-style string helpers on std::string: positions count from 1, a search that fails
 * returns 0, and a position or count out of range is clamped or ignored instead of throwing. Each
 * test is a table of rows run through one loop.
 */
#include "core/pascal_string.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tavo {
namespace {

using namespace std::string_literals;

// Copy moves a start below 1 up to 1 without shortening the count, so from -5 with count 2 gives
// "AB". A start past the end, or a count of 0 or less, gives an empty string.
TEST(PascalString, Copy) {
  struct Case {
    std::string s;
    std::ptrdiff_t from, count;
    std::string expected;
  } cases[] = {
      {"ABCDEF", 1, 3, "ABC"}, {"ABCDEF", 2, 3, "BCD"},    {"ABCDEF", 4, 100, "DEF"},
      {"ABCDEF", 6, 1, "F"},   {"ABCDEF", 7, 1, ""},       {"ABCDEF", 100, 1, ""},
      {"ABCDEF", 0, 2, "AB"},  {"ABCDEF", -5, 2, "AB"},    {"ABCDEF", 1, 0, ""},
      {"ABCDEF", 2, -1, ""},   {"ABCDEF", 1, 6, "ABCDEF"}, {"", 1, 1, ""},
      {"", 0, 0, ""},          {"A\0B"s, 2, 2, "\0B"s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Copy(c.s, c.from, c.count), c.expected)
        << "Copy(" << c.s << ", " << c.from << ", " << c.count << ")";
}

// PosFrom counts a match that begins at from itself, and any from outside 1 to the length gives 0,
// as an empty sub does.
TEST(PascalString, PosAndPosFrom) {
  struct Case {
    std::string sub, s;
    std::ptrdiff_t from;  // PosFrom only
    std::size_t pos, posFrom;
  } cases[] = {
      {"B", "ABCABC", 1, 2, 2},    {"B", "ABCABC", 3, 2, 5},
      {"B", "ABCABC", 5, 2, 5},    {"B", "ABCABC", 6, 2, 0},
      {"ABC", "ABCABC", 2, 1, 4},  {"C", "ABCABC", 6, 3, 6},
      {"C", "ABCABC", 7, 3, 0},  // past the end
      {"A", "ABCABC", 0, 1, 0},  // below 1
      {"A", "ABCABC", -1, 1, 0},   {"X", "ABCABC", 1, 0, 0},
      {"", "ABC", 1, 0, 0},  // an empty sub is never found
      {"", "", 1, 0, 0},           {"A", "", 1, 0, 0},
      {"ABCD", "ABC", 1, 0, 0},  // longer than s
      {"\\", "C:\\NC\\", 4, 3, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.sub + "' in '" + c.s + "' from " + std::to_string(c.from));
    EXPECT_EQ(Pos(c.sub, c.s), c.pos);
    EXPECT_EQ(PosFrom(c.sub, c.s, c.from), c.posFrom);
  }
}

// Unlike Copy, Delete leaves the string alone when from is below 1 or past the end; a count
// reaching past the end deletes to the end.
TEST(PascalString, Delete) {
  struct Case {
    std::string s;
    std::ptrdiff_t from, count;
    std::string expected;
  } cases[] = {
      {"ABCDEF", 1, 2, "CDEF"},
      {"ABCDEF", 3, 2, "ABEF"},
      {"ABCDEF", 5, 100, "ABCD"},
      {"ABCDEF", 6, 1, "ABCDE"},
      {"ABCDEF", 7, 1, "ABCDEF"},
      {"ABCDEF", 0, 2, "ABCDEF"},
      {"ABCDEF", -1, 2, "ABCDEF"},
      {"ABCDEF", 2, 0, "ABCDEF"},
      {"ABCDEF", 2, -3, "ABCDEF"},
      {"ABCDEF", 1, 6, ""},
      {"", 1, 1, ""},
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    Delete(s, c.from, c.count);
    EXPECT_EQ(s, c.expected) << "Delete(" << c.s << ", " << c.from << ", " << c.count << ")";
  }
}

// Insert clamps at into 1 to length + 1, so 0 and -7 insert at the front and 99 at the back.
TEST(PascalString, Insert) {
  struct Case {
    std::string sub, s;
    std::ptrdiff_t at;
    std::string expected;
  } cases[] = {
      {"XY", "ABC", 1, "XYABC"},  {"XY", "ABC", 2, "AXYBC"},  {"XY", "ABC", 3, "ABXYC"},
      {"XY", "ABC", 4, "ABCXY"},  {"XY", "ABC", 99, "ABCXY"}, {"XY", "ABC", 0, "XYABC"},
      {"XY", "ABC", -7, "XYABC"}, {"", "ABC", 2, "ABC"},      {"XY", "", 5, "XY"},
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    Insert(c.sub, s, c.at);
    EXPECT_EQ(s, c.expected) << "Insert(" << c.sub << ", " << c.s << ", " << c.at << ")";
  }
}

}  // namespace
}  // namespace tavo
