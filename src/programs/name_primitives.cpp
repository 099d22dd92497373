/*
 * Low-level text searches that the name rules build on. FindKeyword gates every search, CleanName
 * trims each raw candidate, and FindBetween joins the two by walking the start codes of a head
 * until a cleaned name remains. LineWindow cuts a head down to the configured lines before any
 * search. The other functions pull or shape names in machine-specific ways: digits after a code
 * letter, zero padding, bracket tags and hexadecimal FAPT blocks. None of them keeps state between
 * calls, and apart from the debug boxes of FindBetween they only read their inputs.
 */
#include "programs/name_primitives.h"

#include <algorithm>

#include "core/shared_routines.h"

namespace tavo {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsPlainNameChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '\\' || c == '_';
}

// Gives the value 0..15 of one hexadecimal digit in either case, and -1 for any other character,
// which FaptName treats as an invalid pair.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The first lines of both search boxes.
std::string SearchLines(std::string_view start, std::string_view stop, std::string_view text) {
  std::string lines = "Start:  [";
  lines.append(start).append("]\r\nSlutt:  [").append(stop).append("]\r\nString: [");
  lines.append(text).append("]");
  return lines;
}

}  // namespace

std::size_t FindKeyword(std::string_view text, std::string_view keyword, bool check) {
  // Returning 0 here means FindBetween never searches with an empty keyword.
  if (keyword.empty()) return 0;
  const bool endsInDigit = IsDigit(keyword.back());
  std::size_t from = 0;
  for (;;) {
    const std::size_t p = text.find(keyword, from);
    if (p == std::string_view::npos) return 0;
    const std::size_t after = p + keyword.size();
    // The result is 1-based so that 0 can mean none. With keyword M30 in "M300 M30", the match at
    // index 0 is skipped because a 0 follows it, and the match at index 5 returns 6.
    if (!check || !endsInDigit || after >= text.size() || !IsDigit(text[after])) return p + 1;
    // This occurrence runs on into a longer number: look at the next one.
    from = p + 1;
  }
}

std::string CleanName(std::string_view name, bool numeric, const CharSet& extra) {
  std::string out;
  for (char c : name) {
    // An extra character is kept before either rule is tested, so it passes even where the numeric
    // rule would skip it or stop.
    if (extra.test(static_cast<unsigned char>(c))) {
      out += c;
    } else if (numeric) {
      // In numeric mode "1.5" and "1,5" both become 15 and "+7" becomes 7. The first other
      // non-digit, such as a letter, a space or ")", ends the name.
      if (c == '.' || c == ',' || c == '+') continue;
      if (!IsDigit(c) && c != '-') break;
      out += c;
    } else {
      if (!IsPlainNameChar(c)) break;
      out += c;
    }
  }
  return out;
}

std::string FindBetween(std::string_view text, std::string_view keyword, std::string_view start,
                        std::string_view stop, const SearchOptions& options) {
  if (options.debug) {
    std::string lines = "S\xF8ker: [";
    lines.append(keyword).append("]\r\n").append(SearchLines(start, stop, text));
    ShowMessageBox("S\xF8ker etter filnavn", lines);
  }
  // Every failure below ends as kNoName: the result starts as it, and an empty cleaned name is
  // turned back into it.
  std::string result(kNoName);
  if (keyword.empty() || FindKeyword(text, keyword, options.check) == 0) return result;

  // A negative maxLength gives a limit of 0, so every candidate is empty and the result is
  // kNoName.
  const std::size_t limit = static_cast<std::size_t>(std::max(0, options.maxLength));
  std::size_t from = 0;  // where the next start code is looked for
  bool startFound;
  do {
    std::string_view candidate;
    const std::size_t p = start.empty() ? std::string_view::npos : text.find(start, from);
    startFound = p != std::string_view::npos;
    if (startFound) {
      // Searching again from p + 1 lets overlapping occurrences of the start code be tried.
      from = p + 1;
      const std::string_view rest = text.substr(p + start.size());
      const std::size_t s = stop.empty() ? std::string_view::npos : rest.find(stop);
      // Stop is looked for only after this start code, and min takes whichever comes first. With
      // start O, stop " " and limit 20, "O123 X" gives 123.
      candidate = rest.substr(0, std::min(s, limit));
    }
    result = CleanName(candidate, options.numeric, options.extra);
    // A cleaned name equal to 0000 also counts as none, so the loop goes on to the next start
    // code.
    if (result.empty()) result = kNoName;
  } while (startFound && IsNoName(result) && start != "\xA3" && !options.once);

  if (options.debug) {
    std::string lines = "Kommando: [";
    lines.append(keyword).append("]\r\n").append(SearchLines(start, stop, text));
    lines.append("\r\nFilNavn: [").append(result).append("]");
    ShowMessageBox("Filnavn funnet", lines);
  }
  return result;
}

std::string LineWindow(std::string_view text, int first, int last) {
  // Line numbers below 1 act as 1. For "G1 X2 Y3" with first 2 and last 2, the separators at
  // indexes 2 and 5 give begin 2 and end 6, so the window is " X2 ".
  first = std::max(first, 1);
  if (last < first) return {};
  std::size_t begin = 0;
  std::size_t end = text.size();
  bool haveBegin = first == 1;
  int separators = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the first space of a run is a separator, so a double space does not start an empty
    // line.
    if (text[i] != ' ' || (i > 0 && text[i - 1] == ' ')) continue;
    ++separators;
    if (separators == first - 1) {
      begin = i;
      haveBegin = true;
    }
    if (separators == last) {
      end = i + 1;
      break;
    }
  }
  // begin is set only when line first has a separator before it, so a text with fewer lines gives
  // an empty window.
  if (!haveBegin) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string DigitName(std::string_view text) {
  const auto it = std::find_if(text.begin(), text.end(), IsDigit);
  const std::size_t f = static_cast<std::size_t>(it - text.begin());
  if (f == 0 || f + 1 >= text.size()) return std::string(kNoName);
  std::size_t end = f;
  // end stops one short of the last character, so "O12" gives 1.
  while (end + 1 < text.size() && IsDigit(text[end]))
    ++end;
  // Only the character before the first digit is tested. "X5 N10" gives kNoName even though an N
  // number follows.
  if (std::string_view("$%:FMNO").find(text[f - 1]) == std::string_view::npos) {
    return std::string(kNoName);
  }
  return std::string(text.substr(f, end - f));
}

std::string PadNumber(std::string_view name, int length) {
  // A negative length pads nothing. Name 12 with length 4 gives 0012.
  const std::size_t n = static_cast<std::size_t>(std::clamp(length, 0, kMaxNameLength));
  std::string out;
  if (name.size() < n) out.assign(n - name.size(), '0');
  out.append(name);
  return out;
}

std::string PadFirstDigitRun(std::string_view name, int length) {
  const auto first = std::find_if(name.begin(), name.end(), IsDigit);
  if (first == name.end()) return std::string(name);
  const auto last = std::find_if_not(first, name.end(), IsDigit);
  std::string out(name.begin(), first);
  out += PadNumber(std::string_view(&*first, static_cast<std::size_t>(last - first)), length);
  out.append(last, name.end());
  return out;
}

bool ParenTag(std::string_view text, std::string_view tag) {
  if (tag.empty()) return false;
  const std::size_t p = text.find(tag);
  // Only the first occurrence is tested. In "X)(L)(A (L)(B" the tag counts as absent, even though
  // its second occurrence stands alone.
  return p != std::string_view::npos && (p == 0 || text[p - 1] != ')');
}

std::string FaptName(std::string_view text, bool numeric, const CharSet& extra, int maxLength) {
  // Decoding begins at the first P after N5545, and each P is expected to be followed by eight
  // hexadecimal digits.
  std::size_t at = text.find("N5545");
  if (at == std::string_view::npos) return std::string(kNoName);
  std::string raw;
  for (;;) {
    const std::size_t p = text.find('P', at);
    if (p == std::string_view::npos) break;
    bool ended = false;
    for (std::size_t pair = 0; pair < 4 && !ended; ++pair) {
      const std::size_t h = p + 1 + 2 * pair;
      const int hi = h < text.size() ? HexValue(text[h]) : -1;
      const int lo = h + 1 < text.size() ? HexValue(text[h + 1]) : -1;
      // A pair with a missing or non-hexadecimal digit becomes "!", which ends the name just like
      // a decoded space, "!" or NUL.
      const char c = hi < 0 || lo < 0 ? '!' : static_cast<char>(hi * 16 + lo);
      if (c == ' ' || c == '!' || c == '\0') {
        ended = true;
      } else {
        raw += c;
      }
    }
    if (ended) break;
    // The next block must follow within 50 characters and be the next "N".
    at = p + 10;
    if (at >= text.size()) break;
    const std::size_t n = text.find('N', at);
    if (n == std::string_view::npos || n + 4 > at + 50 || text.compare(n, 4, "N554") != 0) break;
    at = n;
  }
  std::string name = CleanName(raw, numeric, extra);
  // The cut comes after cleaning, so maxLength counts kept characters only. A negative maxLength
  // empties the name, giving kNoName.
  name.resize(std::min(name.size(), static_cast<std::size_t>(std::max(0, maxLength))));
  return name.empty() ? std::string(kNoName) : name;
}

}  // namespace tavo
