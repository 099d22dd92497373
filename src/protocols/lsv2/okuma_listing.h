#pragma once
// The directory listing an Okuma control asks for with "LIPM": which
// entries it wants (a pattern, the first entry counted from 1 and a count),
// one line per entry, and the reply text that carries the chosen lines.
//
// A line is the file name upper-cased (a directory as "<" name ">"), the
// size right-aligned in 9 characters, a blank, the modification time as
// "yyyy.mm.dd hh:nn:ss" and " 00". The lines are sorted as text; the
// control gets the entries first - 1 up to first + count - 3 (from 0), so
// a request for count entries gets count - 1 of them.
//
// The directory is walked one entry at a time and sorted in bounded memory
// (LineSorter), and the reply never grows past the byte budget the caller
// gives (one link block): the lines that do not fit are left out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_time.h"

namespace tavo {

struct OkumaListRequest {
  std::string pattern;
  int first = 0;  // from 1; 0 when missing or not a number
  int count = 0;  // 0 when missing or not a number
};

// Takes apart the text after "LIPM": pattern "," first "," count.
OkumaListRequest ParseOkumaListRequest(std::string_view text);

// Why a pattern may not be listed, in words for the operator ("" when it
// may): it must name entries of the machine's directory only, so an empty
// pattern, "..", a path separator, a drive colon or a control byte is
// refused. Wildcards are allowed.
std::string OkumaPatternProblem(std::string_view pattern);

// One listing line (without its line end).
std::string OkumaListingLine(std::string_view name, bool directory, std::uint64_t size,
                             const LocalTime& time);

// The sorted indexes (from 0) a request wants out of `entries`: [begin, end).
// first below 1 starts at the first entry; a window before or past the
// entries is empty.
struct OkumaWindow {
  std::size_t begin = 0, end = 0;
  std::size_t Size() const { return end > begin ? end - begin : 0; }
};
OkumaWindow OkumaListingWindow(int first, int count, std::size_t entries);

struct OkumaListing {
  std::string text;         // the chosen lines, each followed by LF
  std::size_t entries = 0;  // entries that matched the pattern
  std::size_t lines = 0;    // lines in text
  bool cut = false;         // lines of the window left out for the budget
};

// Lists the entries of directory (path text ending in a separator) that
// match pattern (files, directories, hidden ones alike), sorted, and keeps
// the window of the request as long as text stays within maxBytes. Run
// files of the sort are named runPrefix + a number for the time of the
// call. False when the directory cannot be read or a run file fails.
bool BuildOkumaListing(const std::string& directory, const OkumaListRequest& request,
                       const std::string& runPrefix, std::size_t maxBytes, OkumaListing& out);

}  // namespace tavo
