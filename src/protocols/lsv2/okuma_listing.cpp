/*
 * Builds the reply to an Okuma "LIPM" listing request. The request text is split into a pattern, a
 * first entry and a count, and OkumaPatternProblem vets the pattern. BuildOkumaListing then walks
 * the directory twice, files and then directories, into one LineSorter and counts the matches. It
 * emits only the sorted lines inside the window from OkumaListingWindow, stopping before the
 * caller's byte budget would be passed.
 */
#include "protocols/lsv2/okuma_listing.h"

#include <algorithm>

#include "core/host_fs.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/line_sorter.h"

namespace tavo {

namespace {

constexpr std::string_view kTimePicture = "yyyy.mm.dd hh:nn:ss";
// Longer than any name a file system gives.
constexpr std::size_t kMaxPattern = 255;

// Strips every byte at or below the space from both ends, so control bytes and line ends go along
// with blanks.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// A field that is blank or fails ParseIntText counts as 0.
int NumberOrZero(std::string_view text) {
  int value = 0;
  return ParseIntText(Trimmed(text), value) ? value : 0;
}

bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

// Example: " A*.MIN , 3, 10" gives pattern "A*.MIN", first 3, count 10. With no comma, first and
// count stay 0; with one comma, only first is read.
OkumaListRequest ParseOkumaListRequest(std::string_view text) {
  OkumaListRequest r;
  size_t comma = text.find(',');
  r.pattern = std::string(Trimmed(text.substr(0, comma)));
  if (comma == std::string_view::npos) return r;
  std::string_view rest = text.substr(comma + 1);
  comma = rest.find(',');
  r.first = NumberOrZero(rest.substr(0, comma));
  if (comma != std::string_view::npos) r.count = NumberOrZero(rest.substr(comma + 1));
  return r;
}

// The checks run in this order and the first that fails gives the reason, so an empty pattern is
// reported before anything else.
std::string OkumaPatternProblem(std::string_view pattern) {
  if (pattern.empty()) return "navnet mangler";
  if (pattern.size() > kMaxPattern) return "lengre enn " + std::to_string(kMaxPattern) + " tegn";
  if (pattern.find("..") != std::string_view::npos) return "peker ut av katalogen";
  if (HasControlByte(pattern)) return "inneholder kontrolltegn";
  if (pattern.find_first_of("\\/:") != std::string_view::npos) return "inneholder en katalog";
  return {};
}

std::string OkumaListingLine(std::string_view name, bool directory, std::uint64_t size,
                             const LocalTime& time) {
  std::string line = directory ? "<" + std::string(name) + ">" : AnsiUpper(name);
  std::string digits = std::to_string(size);
  // The size is padded to 9 characters, so 1234 gets five blanks; a size of 9 or more digits gets
  // none, and the line grows rather than the number being cut.
  if (digits.size() < 9) line.append(9 - digits.size(), ' ');
  line += digits;
  line += ' ';
  line += FormatLogTime(kTimePicture, time);
  line += " 00";
  return line;
}

OkumaWindow OkumaListingWindow(int first, int count, std::size_t entries) {
  // The last index wanted is first + count - 3; 64-bit sums cannot overflow.
  long long begin = std::max(0LL, static_cast<long long>(first) - 1);
  // Example: first 3 and count 5 over 10 entries give [2, 6), which is four lines. The end is
  // clipped to the entry count, so first 9 and count 5 give [8, 10).
  long long end = static_cast<long long>(first) + count - 2;
  end = std::min(end, static_cast<long long>(entries));
  OkumaWindow w;
  if (end <= begin) return w;
  w.begin = static_cast<std::size_t>(begin);
  w.end = static_cast<std::size_t>(end);
  return w;
}

bool BuildOkumaListing(const std::string& directory, const OkumaListRequest& request,
                       const std::string& runPrefix, std::size_t maxBytes, OkumaListing& out) {
  out = OkumaListing{};
  LineSorter sorter(runPrefix);
  bool added = true;
  // added keeps the sorter's result, so a failing run file is told apart from a walk that ended
  // normally.
  auto add = [&](const std::string& name, const HostFs::EntryInfo& info) {
    // A name with a control byte cannot go into a line of the listing.
    if (HasControlByte(name)) return true;
    added = sorter.Add(OkumaListingLine(name, info.directory, info.directory ? 0 : info.size,
                                        ToLocalTime(info.time)));
    return added;
  };
  const std::string mask = directory + request.pattern;
  if (!HostFs::ForEachEntry(mask, HostFs::EntryKind::Files, add) || !added) return false;
  if (!HostFs::ForEachEntry(mask, HostFs::EntryKind::Directories, add) || !added) return false;
  out.entries = sorter.Count();
  const OkumaWindow window = OkumaListingWindow(request.first, request.count, out.entries);
  if (window.Size() == 0) return true;
  std::size_t index = 0;
  bool done = false;
  // Returning false ends the emit once the window's end is reached or a line plus its LF would
  // pass maxBytes; done marks that stop so the call still returns true.
  bool emitted = sorter.Emit([&](std::string_view line) {
    if (index >= window.end) {
      done = true;
      return false;
    }
    if (index++ < window.begin) return true;
    if (out.text.size() + line.size() + 1 > maxBytes) {
      out.cut = true;
      done = true;
      return false;
    }
    out.text.append(line);
    out.text.push_back('\n');
    ++out.lines;
    return true;
  });
  return emitted || done;
}

}  // namespace tavo
