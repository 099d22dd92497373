/*
 * Turns a clock time into local calendar fields and renders them through a picture string in which
 * letter runs (y, m, d, h, n, s, z), am/pm markers, quoted text and the separators "/" and ":"
 * stand for parts of the time, with Norwegian day and month names. Each call builds a Formatter
 * over one LocalTime and walks the picture once. Composite specifiers ("ddddd", "dddddd", "t",
 * "tt", "c") recurse into the built-in formats one level down. The text is capped at
 * kMaxLogTimeText and the walk stops once it is full.
 */
#include "log_time.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace tavo {

namespace {

// Norwegian names in Windows-1252 ("\xF8" is "ø").
constexpr const char* kShortDayNames[7] = {"s\xF8n", "man", "tir", "ons", "tor", "fre", "l\xF8r"};
constexpr const char* kLongDayNames[7] = {"s\xF8ndag", "mandag", "tirsdag",  "onsdag",
                                          "torsdag",   "fredag", "l\xF8rdag"};
constexpr const char* kShortMonthNames[12] = {"jan", "feb", "mar", "apr", "mai", "jun",
                                              "jul", "aug", "sep", "okt", "nov", "des"};
constexpr const char* kLongMonthNames[12] = {"januar",    "februar", "mars",     "april",
                                             "mai",       "juni",    "juli",     "august",
                                             "september", "oktober", "november", "desember"};

constexpr std::string_view kShortDateFormat = "dd.mm.yyyy";
constexpr std::string_view kLongDateFormat = "d. mmmm yyyy";
constexpr std::string_view kShortTimeFormat = "hh:nn";
constexpr std::string_view kLongTimeFormat = "hh:nn:ss";
constexpr char kDateSeparator = '.';
constexpr char kTimeSeparator = ':';

// The built-in formats above are expanded one level deep; they contain no
// further composite specifiers, so a deeper level is never needed.
constexpr int kMaxNesting = 2;

// ASCII only: bytes such as "\xF8" pass unchanged, so matching ignores case for a to z alone.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Requires pos <= text.size(), or the subtraction wraps; every caller passes a position inside the
// picture. Example: ("xAm/pM", 1, "AM/PM") is true.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Upper(text[pos + i]) != Upper(word[i])) return false;
  return true;
}

// An index outside the table gives empty text instead of reading past its end.
const char* NameAt(const char* const* table, int size, int index) {
  return (index >= 0 && index < size) ? table[index] : "";
}

// Keeps a reference to the LocalTime, so the time must outlive the formatter; Take moves the text
// out and is meant to be called once, at the end.
class Formatter {
 public:
  explicit Formatter(const LocalTime& t) : t_(t) {}

  void Append(std::string_view picture) { Append(picture, 0); }
  std::string Take() { return std::move(out_); }

 private:
  bool Full() const { return out_.size() >= kMaxLogTimeText; }

  void AppendText(std::string_view text) {
    // out_ never grows past kMaxLogTimeText, so room cannot wrap; a name that does not fit is cut
    // short.
    std::size_t room = kMaxLogTimeText - out_.size();
    out_.append(text.substr(0, room));
  }

  void AppendChar(char c) {
    if (!Full()) out_.push_back(c);
  }

  // At least `digits` digits, zeros in front (printf "%.*d").
  void AppendNumber(int value, int digits) {
    char buf[32];
    // Example: 7 with 2 digits gives "07", with 1 digit "7"; 2024 with 4 digits gives "2024".
    int n = std::snprintf(buf, sizeof buf, "%.*d", digits, value);
    if (n > 0) AppendText(std::string_view(buf, static_cast<std::size_t>(n)));
  }

  // Whether an hour specifier at `pos` is on the 12-hour clock: looks ahead,
  // past quoted text, to the next "a" or "h"; an am/pm specifier there means
  // 12-hour, anything else (or nothing) 24-hour.
  static bool AmPmFollows(std::string_view picture, std::size_t pos) {
    // Example: for "h:nn am/pm" the walk passes ":" and the n's and finds "am/pm", so the hour is
    // 12-hour; for "h:nn h" it stops at the second "h" and gives 24-hour.
    char quote = 0;
    for (; pos < picture.size() && picture[pos] != '\0'; ++pos) {
      char c = picture[pos];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (Upper(c) == 'A') {
        return StartsWithNoCase(picture, pos, "AM/PM") || StartsWithNoCase(picture, pos, "A/P") ||
               StartsWithNoCase(picture, pos, "AMPM");
      } else if (Upper(c) == 'H') {
        return false;
      }
    }
    return false;
  }

  void Append(std::string_view picture, int level) {
    // With kMaxNesting 2 only the caller's picture (level 0) and a built-in format (level 1) are
    // expanded.
    if (level >= kMaxNesting) return;
    // Per picture level, as the built-in formats must not see the caller's
    // state (an "h" in the short time format stays 24-hour).
    char last_letter = ' ';
    bool twelve_hour = false;

    std::size_t pos = 0;
    while (pos < picture.size() && picture[pos] != '\0' && !Full()) {
      const char starter = picture[pos];
      const std::size_t start = pos++;
      // Length of the run of the starting letter (case-insensitive), the
      // starter included; the run is consumed.
      auto run = [&]() {
        while (pos < picture.size() && Upper(picture[pos]) == Upper(starter))
          ++pos;
        return static_cast<int>(pos - start);
      };

      char token = Upper(starter);
      if (token >= 'A' && token <= 'Z') {
        // An "m" run right after an hour letter means minutes, so "hh:mm" shows the minute; any
        // other letter in between, as in "hh:ss:mm", leaves it a month.
        if (token == 'M' && last_letter == 'H') token = 'N';
        last_letter = token;
      }

      switch (token) {
        case 'Y': {
          int count = run();
          // Two-digit years stay within 0 to 99 even for a negative year: 2024 gives "24" and -5
          // gives "95".
          if (count <= 2)
            AppendNumber(((t_.year % 100) + 100) % 100, 2);
          else
            AppendNumber(t_.year, 4);
          break;
        }
        case 'M': {
          int count = run();
          // Example for March: "m" gives "3", "mm" "03", "mmm" "mar", and four or more give
          // "mars".
          if (count <= 2)
            AppendNumber(t_.month, count);
          else if (count == 3)
            AppendText(NameAt(kShortMonthNames, 12, t_.month - 1));
          else
            AppendText(NameAt(kLongMonthNames, 12, t_.month - 1));
          break;
        }
        case 'D': {
          int count = run();
          // Five d's give the short date ("dd.mm.yyyy"); six or more give the long one.
          if (count <= 2)
            AppendNumber(t_.day, count);
          else if (count == 3)
            AppendText(NameAt(kShortDayNames, 7, t_.weekday));
          else if (count == 4)
            AppendText(NameAt(kLongDayNames, 7, t_.weekday));
          else if (count == 5)
            Append(kShortDateFormat, level + 1);
          else
            Append(kLongDateFormat, level + 1);
          break;
        }
        case 'H': {
          int count = run();
          // Once set, 12-hour stays on for the rest of this picture level. Example: hour 0 shows
          // 12, and hour 15 shows 3.
          if (AmPmFollows(picture, pos)) twelve_hour = true;
          int h = t_.hour;
          if (twelve_hour) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          AppendNumber(h, count > 2 ? 2 : count);
          break;
        }
        case 'N': {
          // Also reached for "m" after an hour; the run is of the starter.
          int count = run();
          AppendNumber(t_.minute, count > 2 ? 2 : count);
          break;
        }
        case 'S': {
          int count = run();
          AppendNumber(t_.second, count > 2 ? 2 : count);
          break;
        }
        case 'Z': {
          int count = run();
          // Example for 7 ms: "z" gives "7", and "zzz" gives "007".
          AppendNumber(t_.millisecond, count < 3 ? 1 : 3);
          break;
        }
        case 'T': {
          int count = run();
          // "t" gives "hh:nn"; "tt" or a longer run gives "hh:nn:ss".
          Append(count == 1 ? kShortTimeFormat : kLongTimeFormat, level + 1);
          break;
        }
        case 'C': {
          // The whole run of c's is consumed and gives one short date, a space and the long time.
          run();
          Append(kShortDateFormat, level + 1);
          AppendChar(' ');
          Append(kLongTimeFormat, level + 1);
          break;
        }
        case 'A': {
          const bool pm = t_.hour >= 12;
          // The offset picks the second half of the marker for the afternoon, so "am/pm" at 15:00
          // gives "pm" and "AM/PM" gives "PM".
          if (StartsWithNoCase(picture, start, "AM/PM")) {
            // The letters as written in the picture: "AM" or "PM", "am" or "pm".
            AppendText(picture.substr(start + (pm ? 3 : 0), 2));
            pos = start + 5;
            twelve_hour = true;
          } else if (StartsWithNoCase(picture, start, "A/P")) {
            AppendText(picture.substr(start + (pm ? 2 : 0), 1));
            pos = start + 3;
            twelve_hour = true;
          } else if (StartsWithNoCase(picture, start, "AMPM")) {
            AppendText(pm ? "PM" : "AM");
            pos = start + 4;
            twelve_hour = true;
          } else if (StartsWithNoCase(picture, start, "AAAA")) {
            AppendText(NameAt(kLongDayNames, 7, t_.weekday));
            pos = start + 4;
          } else if (StartsWithNoCase(picture, start, "AAA")) {
            AppendText(NameAt(kShortDayNames, 7, t_.weekday));
            pos = start + 3;
          } else {
            // A lone "a" that starts no marker is copied as written, and only that one character
            // is consumed.
            AppendChar(starter);
          }
          break;
        }
        case '/':
          AppendChar(kDateSeparator);
          break;
        case ':':
          AppendChar(kTimeSeparator);
          break;
        case '"':
        case '\'': {
          // Quoted text is copied as it is up to the closing quote; an unclosed quote copies to
          // the end of the picture or to a NUL.
          std::size_t end = pos;
          while (end < picture.size() && picture[end] != '\0' && picture[end] != starter)
            ++end;
          AppendText(picture.substr(pos, end - pos));
          pos = (end < picture.size() && picture[end] == starter) ? end + 1 : end;
          break;
        }
        // Any other character, including a letter that is no specifier, is copied one at a time
        // without consuming a run.
        default:
          AppendChar(starter);
          break;
      }
    }
  }

  const LocalTime& t_;
  std::string out_;
};

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rather than truncation keeps the milliseconds within 0 to 999 before the epoch: -0.3 s
  // splits into -1 s and 700 ms.
  const auto secs = floor<seconds>(t);
  const auto ms = duration_cast<milliseconds>(t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  LocalTime lt;
  if (localtime_r(&tt, &tm) == nullptr) return lt;  // not representable: the epoch
  // tm_year counts from 1900 and tm_mon from 0; tm_wday counts from Sunday (0), the order of the
  // day-name tables.
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(ms);
  lt.weekday = tm.tm_wday;
  return lt;
}

std::string FormatLogTime(std::string_view picture, const LocalTime& t) {
  // An empty picture gives the same text as "c": the short date, a space and the long time.
  if (picture.empty()) return ShortDateText(t) + " " + TimeText(t);
  Formatter f(t);
  f.Append(picture);
  return f.Take();
}

std::string FormatLogTime(std::string_view picture, std::chrono::system_clock::time_point t) {
  return FormatLogTime(picture, ToLocalTime(t));
}

std::string ShortDateText(const LocalTime& t) {
  Formatter f(t);
  f.Append(kShortDateFormat);
  return f.Take();
}

std::string TimeText(const LocalTime& t) {
  Formatter f(t);
  f.Append(kLongTimeFormat);
  return f.Take();
}

}  // namespace tavo
