/*
 * Writes a directory listing as a program text that a machine control can read. WriteListing
 * builds the search from the directory and pattern, opens the output and picks a writer by listing
 * type. The numbered, Emco and Rover writers call CollectEntries, which walks subdirectories and
 * files, filters each and formats it as one line, and feeds the lines (through FirstFound when a
 * line limit is set) into one shared LineSorter; the writer then prints its header, the sorted
 * lines in its own form, and its end. The Heidenhain writer fills its own two sorters and adds a
 * running start column while emitting. Output drops everything after the first failed write, and
 * ReadListingSettings turns a machine section into the ListingSettings that all writers read.
 */
#include "programs/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/article_index.h"
#include "programs/line_sorter.h"
#include "programs/name_primitives.h"

namespace tavo {
namespace {

// The output is opened in binary mode, so these two bytes reach the file unchanged on every host.
constexpr char kEol[] = "\r\n";
// Column widths beyond what the article index can hold only add blanks.
constexpr int kMaxColumnWidth = 200;

// Each filter other than kAll also makes CollectEntries enforce the longest-name limit.
enum class NameFilter { kAll, kNumber, kDashDigitsLetters, kWithDot, kWithDollar };

// For the set filters an empty name passes, since all_of is true on an empty range; only kNumber
// rejects it outright.
bool PassesFilter(std::string_view name, NameFilter filter) {
  auto inSet = [&](std::string_view extra) {
    return std::all_of(name.begin(), name.end(), [&](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
             extra.find(c) != std::string_view::npos;
    });
  };
  switch (filter) {
    case NameFilter::kAll:
      return true;
    // At most nine digits, so stol cannot overflow a long; the value must be above zero, so "0"
    // and "000" fail while "0012" passes.
    case NameFilter::kNumber: {
      if (name.empty() || name.size() > 9) return false;
      if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      return std::stol(std::string(name)) > 0;
    }
    case NameFilter::kDashDigitsLetters:
      return inSet("-");
    case NameFilter::kWithDot:
      return inSet("-.");
    case NameFilter::kWithDollar:
      return inSet("$-");
  }
  return false;
}

// A name with a control byte cannot be a program of the machine and would
// break the listing's lines.
bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::string RightAligned(std::uint64_t value, int width) {
  return PadString(std::to_string(value), width, true);
}

std::string DateText(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Always eight characters as dd.mm.yy, the same width as the "    DATO" heading.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  return buf;
}

// A value of the article index as a column: two blanks, then the text with
// what a control might take for a code or a comment blanked out.
std::string Column(std::string_view value, int width) {
  std::string text(value);
  for (char& c : text) {
    auto b = static_cast<unsigned char>(c);
    // Bytes below 32 or above 127 and the three signs become blanks in place, so the text keeps
    // its length before padding.
    if (b < 32 || b > 127 || c == '%' || c == '(' || c == ')') c = ' ';
  }
  return "  " + PadString(text, width, false);
}

// The separator-free tail of the directory text: a file-name prefix that is
// part of the search.
std::string NamePrefix(std::string_view directory) {
  // Example: "C:\PROG\AB" gives "AB"; a directory that ends in a delimiter gives an empty prefix.
  size_t i = directory.size();
  while (i > 0 && !IsPathDelimiter(directory[i - 1]))
    --i;
  return AnsiUpper(directory.substr(i));
}

// Everything a list of entries is built from.
struct EntryOptions {
  int maxCount = 0;
  bool heading = false, subdirectories = false, size = false, time = false;
  int descriptionWidth = 0, articleWidth = 0;
  int divisor = 1;
  NameFilter filter = NameFilter::kAll;
  int extraWidth = 0, longestName = 20;
  // Any column turns entries into padded lines with a heading; without one an entry is the bare
  // base name.
  bool Columns() const { return size || time || descriptionWidth > 0 || articleWidth > 0; }
};

// The search of a listing: the mask, the directory part of it and the prefix.
struct Search {
  std::string mask, directory, pattern, prefix;
};

Search MakeSearch(const std::string& directory, const std::string& pattern) {
  Search s;
  s.mask = directory + pattern;
  s.directory = ExtractFilePath(s.mask);
  s.pattern = ExtractFileName(s.mask);
  bool patternHasPath =
      std::any_of(pattern.begin(), pattern.end(), [](char c) { return IsPathDelimiter(c); });
  // Only a pattern without its own path joins the directory's tail to the file names, e.g.
  // directory "C:\PROG\AB" with "*.NC" gives mask "C:\PROG\AB*.NC" and prefix "AB".
  if (!patternHasPath) s.prefix = NamePrefix(directory);
  return s;
}

std::string DropPrefix(std::string name, const std::string& prefix) {
  // Removes as many leading characters as the prefix has without comparing them, so it relies on
  // the name starting with the prefix.
  name.erase(0, std::min(prefix.size(), name.size()));
  return name;
}

// Keeps the first count candidates in name order; with no limit every one
// goes straight on.
class FirstFound {
 public:
  FirstFound(int limit, LineSorter& sink) : limit_(limit), sink_(sink) {}
  // With a limit the heap top is the largest key held; a smaller new key replaces it, so after the
  // walk the heap holds the limit smallest names in whatever order the host returned them. A key
  // equal to the top does not replace it, and true is returned without touching the sorter.
  bool Offer(const std::string& name, std::string entry) {
    if (limit_ <= 0) return sink_.Add(std::move(entry));
    // The key is the whole file name, not the entry text, so the cut goes by file name even when
    // the listed base differs.
    std::string key = AnsiUpper(name);
    if (static_cast<int>(held_.size()) < limit_) {
      held_.push({std::move(key), std::move(entry)});
    } else if (ListingLess(key, held_.top().first)) {
      held_.pop();
      held_.push({std::move(key), std::move(entry)});
    }
    return true;
  }
  bool Flush() {
    // Lines leave the heap largest first and the sorter orders them again; each is still added
    // after a failure, so the heap always ends empty.
    bool ok = true;
    while (!held_.empty()) {
      ok = sink_.Add(held_.top().second) && ok;
      held_.pop();
    }
    return ok;
  }
  int Held() const { return static_cast<int>(held_.size()); }

 private:
  struct Later {
    bool operator()(const std::pair<std::string, std::string>& a,
                    const std::pair<std::string, std::string>& b) const {
      // Ordering by ListingLess makes the priority_queue a max-heap on the key, which Offer needs
      // to find the name to drop.
      return ListingLess(a.first, b.first);
    }
  };
  int limit_;
  LineSorter& sink_;
  std::priority_queue<std::pair<std::string, std::string>,
                      std::vector<std::pair<std::string, std::string>>, Later>
      held_;
};

// Collects the entries of the list into the sorter; the heading is not part
// of it (the caller writes it first).
bool CollectEntries(const Search& search, const EntryOptions& o, LineSorter& sorter) {
  const int longest = std::max(o.longestName, 1);
  const bool columns = o.Columns();
  // Too-long names are dropped only with a filter; without one they are kept and cut to the column
  // width.
  const bool limitByName = o.filter != NameFilter::kAll;
  int count = 0;
  auto fits = [&](std::string_view name) {
    return PassesFilter(name, o.filter) &&
           (!limitByName || static_cast<int>(name.size()) <= longest);
  };
  bool ok = true;
  if (o.subdirectories) {
    if (o.filter == NameFilter::kAll) {
      // Under kAll the search itself is the first line added, starting with a blank, and it counts
      // toward maxCount.
      ok = sorter.Add(" " + search.directory + search.pattern);
      ++count;
    }
    FirstFound dirs(o.maxCount > 0 ? std::max(o.maxCount - count, 0) : 0, sorter);
    // This return is needed: a remaining limit of zero would make FirstFound pass every directory
    // through without a limit.
    if (o.maxCount > 0 && count >= o.maxCount) return ok;
    // The mask "*." is walked for directories; each is listed as "." plus its upper-cased name,
    // and the dot takes part in the filter and length checks, so every filter whose set lacks '.'
    // drops all directories.
    HostFs::ForEachEntry(
        search.directory + "*.", HostFs::EntryKind::Directories,
        [&](const std::string& name, const HostFs::EntryInfo&) {
          std::string upper = AnsiUpper(name);
          if (HasControlByte(upper) || upper.find("..") != std::string::npos || !fits("." + upper))
            return true;
          ok = dirs.Offer(name, "." + upper) && ok;
          return ok;
        });
    // Held is read before Flush empties the heap, so files get only what is left of maxCount; with
    // no limit Held stays zero, which does not matter because maxCount is then zero.
    count += dirs.Held();
    ok = dirs.Flush() && ok;
  }
  if (o.maxCount > 0 && count >= o.maxCount) return ok;
  const std::string indexFile = search.directory + kArticleIndexName;
  const bool articles = o.articleWidth > 0 || o.descriptionWidth > 0;
  // When maxCount is above zero, count is below it here because of the return above, so the file
  // limit is at least one.
  FirstFound files(o.maxCount > 0 ? o.maxCount - count : 0, sorter);
  HostFs::ForEachEntry(
      search.mask, HostFs::EntryKind::Files,
      [&](const std::string& name, const HostFs::EntryInfo& info) {
        if (HasControlByte(name)) return true;
        size_t dot = name.find('.');
        // The base is the text before the first dot; a name with no dot or starting with one is
        // used whole, e.g. "AB12.NC" with prefix "AB" gives "12".
        std::string base = dot != std::string::npos && dot >= 1 ? name.substr(0, dot) : name;
        base = DropPrefix(AnsiUpper(base), search.prefix);
        if (!fits(base)) return true;
        if (!columns) {
          ok = files.Offer(name, base) && ok;
          return ok;
        }
        // Example: longestName 20 and extraWidth 2 pad the base to 22; a 25-character base,
        // possible only without a filter, is cut to 20 and padded to 22 so the columns stay
        // aligned.
        std::string entry = PadString(base, o.extraWidth + longest, false);
        if (static_cast<int>(base.size()) > longest)
          entry = PadString(base.substr(0, static_cast<size_t>(longest)), o.extraWidth + longest,
                            false);
        if (o.time) entry += DateText(info.time);
        // With a divisor of 2 or more the size counts started units: by 1024, 2500 bytes give 3
        // and exactly 2048 also give 3. Width 8 matches the "    TEGN" heading.
        if (o.size) entry += RightAligned(o.divisor < 2 ? info.size : info.size / o.divisor + 1, 8);
        if (articles) {
          ArticleEntry a;
          // The article index of the search directory is looked up once for each listed file.
          FindArticleEntry(indexFile, name, a);
          if (o.articleWidth > 0) entry += Column(a.article, o.articleWidth);
          if (o.descriptionWidth > 0) entry += Column(a.description, o.descriptionWidth);
        }
        ok = files.Offer(name, std::move(entry)) && ok;
        return ok;
      });
  ok = files.Flush() && ok;
  return ok;
}

// The heading line of a list with columns (empty without columns).
std::string HeadingOf(const EntryOptions& o) {
  // Each heading part has its column's width: eight for date and size, two blanks plus the set
  // width for article and description, so heading and entries line up.
  if (!o.heading || !o.Columns()) return {};
  const int longest = std::max(o.longestName, 1);
  std::string h = PadString(longest < 6 ? "FIL" : "FILNAVN", o.extraWidth + longest, false);
  if (o.time) h += "    DATO";
  if (o.size) h += "    TEGN";
  if (o.articleWidth > 0) h += "  " + PadString("ARTIKKEL", o.articleWidth, false);
  if (o.descriptionWidth > 0) h += "  " + PadString("BESKRIVELSE", o.descriptionWidth, false);
  return h;
}

int ClampedWidth(int width) {
  // Negative widths become zero, which turns the column off.
  return std::clamp(width, 0, kMaxColumnWidth);
}

// Writes bytes to the listing file, remembering a failure.
class Output {
 public:
  explicit Output(std::FILE* f) : f_(f) {}
  void Text(std::string_view text) {
    // After one failed write all later text is dropped and Ok stays false, so callers can write
    // freely and check once.
    if (ok_ && std::fwrite(text.data(), 1, text.size(), f_) != text.size()) ok_ = false;
  }
  void Line(std::string_view text) {
    Text(text);
    Text(kEol);
  }
  bool Ok() const { return ok_; }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

// first and second are header lines, numbered puts an "N" number before each entry, end closes the
// program and finalText is written last without a line end.
struct NumberedLayout {
  std::string first;
  bool hasSecond = false;
  std::string second;
  bool numbered = false;
  std::string end, finalText;
};

NumberedLayout LayoutOf(const ListingSettings& s) {
  const std::string& nr = s.programNumber;
  NumberedLayout l;
  // Only the default case keeps this; its second text is empty, so no second line appears, while
  // its empty first line is still written.
  l.hasSecond = true;
  switch (s.type) {
    case ListingType::kFanuc:
    case ListingType::kTraub:
      l = {"%", true, nr, false, "M30", "%"};
      break;
    case ListingType::kOkuma:
      l = {"", false, "", false, "M02", ""};
      break;
    case ListingType::kSiemens:
      l = {nr, false, "", false, "M02", ""};
      break;
    case ListingType::kParentheses:
      l = {s.startCode, true, nr, false, "M30", s.stopCode};
      break;
    case ListingType::kOkuma3000:
      l = {"%", false, "", false, "M30", ""};
      break;
    case ListingType::kPhilips:
      // Example: program number "5006" gives "%PM5006" and "N5006 (KATALOG)"; a number already
      // starting with N, such as "N5006", gives "%PM" and "N5006 (KATALOG)".
      if (nr.starts_with("N"))
        l = {"%PM", true, nr + " (KATALOG)", true, "N999 M30", ""};
      else
        l = {"%PM" + nr, true, "N" + nr + " (KATALOG)", true, "N999 M30", ""};
      break;
    default:
      break;
  }
  return l;
}

bool WriteNumbered(const ListingSettings& s, const Search& search, LineSorter& sorter,
                   Output& out) {
  EntryOptions o;
  o.maxCount = s.maxLines;
  o.heading = true;
  o.subdirectories = s.subdirectories;
  o.time = s.time;
  o.size = s.size;
  o.descriptionWidth = ClampedWidth(s.descriptionWidth);
  o.articleWidth = ClampedWidth(s.articleWidth);
  o.extraWidth = 2;
  o.longestName = s.maxLength;
  // Entries are collected before anything is written, so a failure here leaves the opened output
  // empty.
  if (!CollectEntries(search, o, sorter)) return false;
  NumberedLayout l = LayoutOf(s);
  out.Line(l.first);
  if (l.hasSecond && !l.second.empty()) out.Line(l.second);
  // The heading is not in the sorter, so zero means no entry; with subdirectories the search line
  // alone makes the count at least one.
  if (sorter.Count() == 0) {
    out.Line("N1 (INGEN FILER)");
  } else {
    int i = 0;
    // Heading, dash line and entries all pass through here, so each is put in parentheses and,
    // when numbered, takes the next number from 1; with Philips and columns the heading takes 1,
    // the dashes 2 and the first entry 3. Returning Ok stops Emit at the first failed write.
    auto entry = [&](std::string_view text) {
      ++i;
      std::string line = l.numbered ? "N" + ZeroPadInt(i, 3) + " " : std::string();
      line += "(";
      line += text;
      line += ")";
      out.Line(line);
      return out.Ok();
    };
    std::string heading = HeadingOf(o);
    if (!heading.empty()) {
      entry(heading);
      entry(std::string(heading.size(), '-'));
    }
    if (!sorter.Emit(entry)) return false;
  }
  out.Line(l.end);
  if (!l.finalText.empty()) out.Text(l.finalText);
  return out.Ok();
}

bool WriteEmco(const ListingSettings& s, const Search& search, LineSorter& sorter, Output& out) {
  EntryOptions o;
  o.maxCount = s.maxLines;
  // Only names of one to four digits with a value above zero are listed; each line is "N", the
  // name and two blanks, e.g. "0012" gives "N0012  ".
  o.filter = NameFilter::kNumber;
  o.longestName = 4;
  if (!CollectEntries(search, o, sorter)) return false;
  out.Line(s.programNumber);
  if (!sorter.Emit([&](std::string_view e) {
        out.Line("N" + std::string(e) + "  ");
        return out.Ok();
      }))
    return false;
  out.Line("N9999  M30");
  return out.Ok();
}

bool WriteRover(const ListingSettings& s, const Search& search, LineSorter& sorter, Output& out) {
  EntryOptions o;
  o.maxCount = s.maxLines;
  // Names of up to 11 digits, capital letters or dashes are listed, each padded to 11 characters.
  o.filter = NameFilter::kDashDigitsLetters;
  o.longestName = 11;
  if (!CollectEntries(search, o, sorter)) return false;
  out.Line(s.programNumber);
  if (!sorter.Emit([&](std::string_view e) {
        out.Line(PadString(e, 11, false));
        return out.Ok();
      }))
    return false;
  // The list ends with this single byte and no line end.
  out.Text("\x03");
  return out.Ok();
}

// The type letter of a Heidenhain entry from its extension.
char HeidenhainLetter(std::string_view ext, std::string_view patternExt, char defaultLetter) {
  // Example: ext "HX" with patternExt "H" is one longer and contains it, giving 'H'; ext "D" with
  // "H" has the same length, giving 'D'; two-character extensions of equal length and an empty ext
  // give the default letter.
  bool oneLonger = !patternExt.empty() && ext.size() == patternExt.size() + 1 &&
                   ext.find(patternExt) != std::string_view::npos;
  bool sameLength = ext.size() == patternExt.size() && (ext.size() == 1 || ext.size() > 2);
  return (oneLonger || sameLength) && !ext.empty() ? ext[0] : defaultLetter;
}

// The directory as the control's screen shows it: long paths keep their
// start and their last part.
std::string ShortDirectory(std::string dir) {
  // Example: "C:\MASKIN\PROG\DEL\NC" has 21 characters and becomes "C:\...\NC"; 20 or fewer stay
  // whole.
  while (!dir.empty() && IsPathDelimiter(dir.back()))
    dir.pop_back();
  if (dir.size() <= 20) return dir;
  size_t i = dir.size();
  while (i > 0 && !IsPathDelimiter(dir[i - 1]))
    --i;
  return dir.substr(0, 3) + "...\\" + dir.substr(i);
}

bool SameDirectory(std::string a, std::string b) {
  auto strip = [](std::string& d) {
    while (!d.empty() && IsPathDelimiter(d.back()))
      d.pop_back();
  };
  strip(a);
  strip(b);
  // Trailing delimiters are stripped first, so "C:\A\" and "c:\a" count as the same directory.
  return AnsiUpper(a) == AnsiUpper(b) || HostFs::ToHost(a) == HostFs::ToHost(b);
}

bool WriteHeidenhain(const ListingSettings& s, const Search& search, const std::string& pattern,
                     const std::string& runPrefix, Output& out) {
  // Names get at least 12 columns whatever MaxLengde says.
  const int width = std::max(s.maxLength, 12);
  const char defaultLetter = s.defaultExt;
  const int unit = s.sector;
  // The pattern's text from its fourth character on, upper-cased; empty for a pattern of three
  // characters or fewer.
  const std::string patternExt = pattern.size() > 3 ? AnsiUpper(pattern.substr(3)) : "";
  // Same rule as the size column of the other layouts: with unit 1024, 2500 bytes count as 3.
  auto units = [&](std::uint64_t size) { return unit < 2 ? size : size / unit + 1; };
  auto split = [&](const std::string& name, std::string& base, std::string& ext) {
    size_t dot = name.find('.');
    // Names without a dot, or with one only in first place, are skipped; the base must fit the
    // dollar set and the width.
    if (dot == std::string::npos || dot < 1) return false;
    base = DropPrefix(AnsiUpper(name.substr(0, dot)), search.prefix);
    ext = AnsiUpper(name.substr(dot + 1));
    return PassesFilter(base, NameFilter::kWithDollar) && static_cast<int>(base.size()) <= width;
  };
  // Entries are sorted without their start column; the running total is
  // added in listing order as they are written.
  LineSorter files(runPrefix + "F");
  auto addFiles = [&](const std::string& mask, bool tools) {
    HostFs::ForEachEntry(
        mask, HostFs::EntryKind::Files,
        [&](const std::string& name, const HostFs::EntryInfo& info) {
          std::string base, ext;
          if (HasControlByte(name) || !split(name, base, ext)) return true;
          char letter = tools ? 'T' : HeidenhainLetter(ext, patternExt, defaultLetter);
          // In the TDM type a program file whose letter works out to T is left out, so T lines
          // come only from the tool-table walk.
          if (!tools && s.type == ListingType::kHeidenhainTdm && letter == 'T') return true;
          return files.Add(std::string(1, letter) + PadString(base, width + 1, false) +
                           RightAligned(units(info.size), 8));
        });
  };
  // Both walks feed one sorter; as each line starts with its letter, lines group by letter first
  // and by name within it.
  addFiles(search.mask, false);
  if (s.type == ListingType::kHeidenhainTdm) addFiles(search.directory + "*" + s.toolExt, true);

  // Directory and home lines carry size 0 and start 0 in the same columns as file lines.
  const std::string zeros = RightAligned(0, 8) + "      0";
  // The two sorters use distinct run prefixes, so their run files cannot share names; the sorter
  // WriteListing made is not used in this layout.
  LineSorter dirs(runPrefix + "D");
  if (s.subdirectories) {
    HostFs::ForEachEntry(
        search.mask, HostFs::EntryKind::Directories,
        [&](const std::string& name, const HostFs::EntryInfo&) {
          std::string base, ext;
          if (HasControlByte(name) || !split(name, base, ext)) return true;
          return dirs.Add(std::string(1, HeidenhainLetter(ext, patternExt, defaultLetter)) +
                          PadString(base, width + 1, false) + zeros);
        });
  }

  out.Line("O D");
  out.Line("\x0C" + ShortDirectory(search.directory));
  out.Line(PadString("FILENAME", width, false) +
           (unit < 2 ? "   BYTES   START" : " SECTORS   START"));
  // The three home lines appear only when subdirectories are listed for a directory other than the
  // machine's home, each with the program number, "--HOME--" by default.
  if (s.subdirectories && !SameDirectory(search.directory, s.homeDirectory)) {
    for (const char* letter : {"H", "D", "T"})
      out.Line(letter + PadString(s.programNumber, width + 1, false) + zeros);
  }
  if (!dirs.Emit([&](std::string_view e) {
        out.Line(e);
        return out.Ok();
      }))
    return false;
  std::uint64_t used = 0;
  // The size field starts after the letter and the base padded to width+1, so with width 12 it
  // starts at 14; strtoull skips its leading blanks.
  const size_t sizeAt = 1 + static_cast<size_t>(width) + 1;
  if (!files.Emit([&](std::string_view e) {
        std::uint64_t n = std::strtoull(std::string(e.substr(sizeAt)).c_str(), nullptr, 10);
        // Each file's start is the total of the sizes before it: sizes 3 and 5 give starts 0 and 3
        // and USED 8.
        out.Line(std::string(e) + "      " + std::to_string(used));
        used += n;
        return out.Ok();
      }))
    return false;
  out.Line("");
  // FREE is fixed text, not a measured value.
  out.Line("FREE:   999");
  out.Line("USED:" + RightAligned(used, 6));
  return out.Ok();
}

}  // namespace

bool ListingTypeOf(std::string_view value, ListingType& type) {
  // Values must match exactly and arrive upper-cased; four spellings map to kParentheses and
  // MAZATROL to kFanuc.
  static const std::pair<std::string_view, ListingType> kTypes[] = {
      {"INGEN", ListingType::kNone},
      {"FANUC", ListingType::kFanuc},
      {"MAZATROL", ListingType::kFanuc},
      {"OKUMA", ListingType::kOkuma},
      {"SIEMENS", ListingType::kSiemens},
      {"TRAUB", ListingType::kTraub},
      {"HEIDENHAIN", ListingType::kHeidenhain},
      {"PARENTESER", ListingType::kParentheses},
      {"PARENTES", ListingType::kParentheses},
      {"PARANTESER", ListingType::kParentheses},
      {"PARANTES", ListingType::kParentheses},
      {"EMCO", ListingType::kEmco},
      {"OKUMA3000", ListingType::kOkuma3000},
      {"PHILIPS", ListingType::kPhilips},
      {"HEIDENHAINTDM", ListingType::kHeidenhainTdm},
      {"ROVERB", ListingType::kRover},
  };
  for (const auto& [name, t] : kTypes) {
    if (name == value) {
      type = t;
      return true;
    }
  }
  // An unknown value leaves type kNone, so the machine gets no listing.
  type = ListingType::kNone;
  return false;
}

namespace {

std::string DefaultProgramNumber(ListingType type) {
  switch (type) {
    case ListingType::kFanuc:
      return ":5006";
    case ListingType::kSiemens:
      return "%5006";
    case ListingType::kTraub:
      return "O5006";
    case ListingType::kHeidenhain:
    case ListingType::kHeidenhainTdm:
      return "--HOME--";
    case ListingType::kEmco:
      return "%5006[32]";
    case ListingType::kPhilips:
      return "5006";
    default:
      // Types not named above, such as Okuma, get an empty default.
      return "";
  }
}

}  // namespace

ListingSettings ReadListingSettings(const std::string& section, const std::string& homeDirectory) {
  ListingSettings s;
  // The type is read first because the default of DirProgramNr depends on it.
  std::string value = ReadIniUpper(section, "DirFilType", "Ingen");
  if (!ListingTypeOf(value, s.type)) ShowWarning(section, "Ugyldig DirFilType: " + value);
  s.programNumber = ReadIniUpper(section, "DirProgramNr", DefaultProgramNumber(s.type), true);
  // TimeSize gives the default for both Time and Size; each can still override it.
  bool both = ReadIniBool(section, "TimeSize", false);
  s.time = ReadIniBool(section, "Time", both);
  s.size = ReadIniBool(section, "Size", both);
  s.subdirectories = ReadIniBool(section, "UnderKataloger", false);
  // Negative values become 0, which means no limit.
  s.maxLines = std::max(ReadIniInt(section, "MaxKatalogLinjer", 200), 0);
  // These widths are not clamped here; WriteNumbered clamps them to 0 through 200.
  s.articleWidth = ReadIniInt(section, "Artikkel", 0);
  s.descriptionWidth = ReadIniInt(section, "Beskrivelse", 0);
  s.maxLength = std::clamp(ReadIniInt(section, "MaxLengde", 20), 1, kMaxNameLength);
  s.startCode = ReadIniUpper(section, "StartKode", "%", true);
  // StoppKode falls back to SluttKode, then to empty.
  s.stopCode =
      ReadIniUpper(section, "StoppKode", ReadIniUpper(section, "SluttKode", "", true), true);
  std::string ext = ReadIniUpper(section, "DefaultExt", "H");
  // Only a one-character value is taken; anything else gives 'H'.
  s.defaultExt = ext.size() == 1 ? ext[0] : 'H';
  s.sector = ReadIniInt(section, "Sector", 1024);
  s.homeDirectory = homeDirectory;
  // The tool extension comes from the program section, not the machine section.
  s.toolExt = ReadIniUpper(kProgramSection, "MillExt", ".TDM");
  return s;
}

bool WriteListing(const ListingSettings& settings, const std::string& outputPath,
                  const std::string& directory, const std::string& pattern) {
  // Type none returns before the output is opened, so no file is created.
  if (settings.type == ListingType::kNone) return false;
  Search search = MakeSearch(BaseDirFor(pattern, directory), pattern);
  std::FILE* f = HostFs::OpenFile(outputPath, "wb");
  if (!f) return false;
  Output out(f);
  // Run files sit beside the output, named from its path plus ".run".
  const std::string runPrefix = outputPath + ".run";
  LineSorter sorter(runPrefix);
  bool ok = false;
  switch (settings.type) {
    case ListingType::kEmco:
      ok = WriteEmco(settings, search, sorter, out);
      break;
    case ListingType::kRover:
      ok = WriteRover(settings, search, sorter, out);
      break;
    case ListingType::kHeidenhain:
    case ListingType::kHeidenhainTdm:
      // Heidenhain gets only the file-name part of the pattern, from which it takes the extension.
      ok = WriteHeidenhain(settings, search, ExtractFileName(pattern), runPrefix, out);
      break;
    default:
      ok = WriteNumbered(settings, search, sorter, out);
      break;
  }
  // fclose runs first, so the file is closed even when writing already failed, and a failed close
  // makes the result false.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace tavo
