#pragma once
// Text primitives of program-name recognition. They work on a head: the
// upper-cased start of a received text whose lines are separated by single
// spaces. Every search is a plain substring search bounded by the text it is
// given; nothing here reads past the end of its input.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/config.h"

namespace tavo {

// The name that stands for "no name found".
inline constexpr std::string_view kNoName = "0000";
// Longest name a pad may produce (the longest name a machine may configure).
inline constexpr int kMaxNameLength = 255;

inline bool IsNoName(std::string_view name) {
  return name == kNoName;
}

// 1-based position of the first occurrence of keyword that counts, 0 if none
// (an empty keyword never occurs). With check on and a keyword ending in a
// digit, an occurrence followed directly by a digit does not count, so "M30"
// is not found in "M300" but is in "M300 M30".
std::size_t FindKeyword(std::string_view text, std::string_view keyword, bool check);

// The leading part of name made of allowed characters: the extra characters
// and, for a plain name, "-./0-9:A-Z\_a-z"; for a numeric name "+,-.0-9",
// where ".", "," and "+" are passed over without being kept. An extra
// character is always kept as it is.
std::string CleanName(std::string_view name, bool numeric, const CharSet& extra);

// How FindBetween searches.
struct SearchOptions {
  int maxLength = 20;    // longest candidate taken after the start code
  CharSet extra;         // extra characters allowed in the name
  bool check = true;     // keyword check of FindKeyword
  bool numeric = false;  // clean the name as a number
  bool once = false;     // only the first start code is tried
  bool debug = false;    // show the search and its result in message boxes
};

// The name between start and stop in text, kNoName if none. Nothing is
// searched unless keyword counts somewhere in text (before or after the
// start code). Each occurrence of start is tried in turn (only the first
// with once) until one gives a non-empty cleaned name; the candidate ends
// before stop, or after maxLength characters when stop is empty, missing or
// further away.
std::string FindBetween(std::string_view text, std::string_view keyword, std::string_view start,
                        std::string_view stop, const SearchOptions& options);

// Lines first..last of a head, with the separators around them. A
// separator is a space that follows a non-space, or a space at the very
// start (which ends an empty first line). The window begins at the
// separator before line first (the start for first <= 1) and ends with the
// separator after line last (the end of the text if there is none). Empty
// when line first does not exist or last < first.
std::string LineWindow(std::string_view text, int first, int last);

// The number a machine wrote after "$", "%", ":", "F", "M", "N" or "O" at
// the first digit of the text; kNoName when the text begins with a digit,
// has no digit before its last character, or the first digit follows another
// character. The number never takes in the last character of the text.
std::string DigitName(std::string_view text);

// Left-pads name with "0" to length characters (at most kMaxNameLength);
// longer names stay as they are.
std::string PadNumber(std::string_view name, int length);

// Left-pads the first run of digits in name with "0" to length digits (at
// most kMaxNameLength), keeping what stands before and after it: O12 becomes
// O0012 with length 4.
std::string PadFirstDigitRun(std::string_view name, int length);

// True if tag occurs and its first occurrence does not follow ")".
bool ParenTag(std::string_view text, std::string_view tag);

// The program name that a FAPT control writes hexadecimal-coded into the
// blocks N5545, N5546, ...: each "P" followed by four hexadecimal pairs
// gives four characters, up to the first space, NUL or invalid pair. The
// name is cleaned, cut to maxLength and kNoName if empty.
std::string FaptName(std::string_view text, bool numeric, const CharSet& extra, int maxLength);

}  // namespace tavo
