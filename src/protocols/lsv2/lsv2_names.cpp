/*
 * Derives the texts an LSV2 channel puts into or takes out of telegrams, as plain string functions
 * with no shared state: a program name from a file path, a name from a control's text, and an
 * alarm list with the filter's alarms taken out.
 */
#include "protocols/lsv2/lsv2_names.h"

#include <algorithm>

#include "core/path_text.h"

namespace tavo {

namespace {

// True only for a non-empty text of ASCII digits; the empty check matters because all_of is true
// on an empty range.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string Lsv2TelegramName(std::string_view path, int maxLength) {
  std::string name = ExtractFileName(path);
  size_t dot = ExtPos(name);
  // ExtPos gives 0 when there is no extension; otherwise the name is cut to dot - 1 characters.
  if (dot > 0) name.resize(dot - 1);
  // A maxLength below 1 counts as 1, so the limit is never zero; the cut keeps the last
  // characters, e.g. "PART1234" with limit 4 becomes "1234".
  size_t limit = static_cast<size_t>(std::max(1, maxLength));
  if (name.size() > limit) name.erase(0, name.size() - limit);
  // "1234" becomes "%1234"; an all-zero name such as "000" gets no prefix.
  if (AllDigits(name) && name.find_first_not_of('0') != std::string::npos) return "%" + name;
  // E.g. "L12" becomes "L1200".
  if (!name.empty() && (name[0] < '0' || name[0] > '9') && name[0] == 'L') return name + "00";
  return name;
}

std::string Lsv2NameFromControl(std::string_view text, int maxLength) {
  // Blanks, CR and LF go before the length cut, so the cut counts only the name.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.starts_with('%')) text.remove_prefix(1);
  // E.g. "%1234  \r\n" with maxLength 3 gives "123".
  return std::string(text.substr(0, static_cast<size_t>(std::max(1, maxLength))));
}

std::string Lsv2FilterAlarms(std::string_view alarms, std::string_view filter) {
  // Wrapping the filter and each item in ';' matches whole alarms only: with filter "12;30", alarm
  // "3" is kept and "30" is dropped.
  std::string dropped = ";" + std::string(filter) + ";";
  std::string kept, item;
  auto finish = [&] {
    if (!item.empty() && dropped.find(";" + item + ";") == std::string::npos) kept += item + ";";
    item.clear();
  };
  for (char c : alarms) {
    if (c == '\n' || c == ';')
      finish();
    else if (c != ' ')
      item.push_back(c);
  }
  // The last item has no separator after it, so it is closed here; e.g. "12 \n 40" with filter
  // "12" gives "40;".
  finish();
  return kept;
}

}  // namespace tavo
