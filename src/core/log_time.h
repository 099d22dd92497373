#pragma once
// Date and time texts for the channel logs.
//
// Installations choose the look of the log time stamp with a format picture
// (for instance "DD.MM.YYYY HH:NN:SS"). The picture language is the one of
// Delphi's FormatDateTime, with Norwegian settings: date separator ".", time
// separator ":", short date "dd.mm.yyyy", long date "d. mmmm yyyy", short
// time "hh:nn", long time "hh:nn:ss". Specifiers are case-insensitive:
//
//   c        short date, a space and long time (the time is always written,
//            also at exactly midnight, so every log line carries a time)
//   d dd     day of month without / with leading zero
//   ddd      short day name (søn man tir ons tor fre lør)
//   dddd     long day name (søndag ... lørdag)
//   ddddd    short date; dddddd (or more d) long date
//   m mm     month without / with leading zero; minutes instead when the
//            letter before it in the picture was the hour specifier
//            ("hh:mm" is hours and minutes)
//   mmm      short month name (jan ... des); mmmm (or more) long name
//   y yy     two-digit year; yyy yyyy (or more) four-digit year
//   h hh     hour; 12-hour when an am/pm specifier follows before the next
//            hour specifier, or an am/pm specifier came earlier
//   n nn     minute; s ss second (more letters count as two)
//   z zz     millisecond without leading zeros; zzz (or more) three digits
//   t        short time; tt (or more) long time
//   am/pm    "am" or "pm", each letter in the case written in the picture
//   a/p      "a" or "p", likewise
//   ampm     "AM" or "PM"
//   aaa      short day name; aaaa long day name
//   /        date separator "."; ":" time separator ":"
//   "..."    text in double or single quotes is copied without the quotes;
//            an unterminated quote runs to the end of the picture
//
// Every other character is copied as it is. Month and day names come out as
// written in the tables above, also for an upper-cased picture. Text is
// single-byte Windows-1252 ("ø" is the byte 0xF8).
//
// Any picture gives a result: the output is cut at kMaxLogTimeText bytes,
// a NUL byte ends the picture, and out-of-range fields in a LocalTime give
// an empty name instead of reading outside the name tables.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

// Local broken-down time of a time point, to the millisecond.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 = Sunday

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// Longest text FormatLogTime gives.
inline constexpr std::size_t kMaxLogTimeText = 4096;

// The time point in the process's local time zone (the TZ setting).
LocalTime ToLocalTime(std::chrono::system_clock::time_point t);

// The picture applied to the time. An empty picture gives the short date and
// long time, "dd.mm.yyyy hh:nn:ss" (e.g. "05.03.2026 07:04:09").
std::string FormatLogTime(std::string_view picture, const LocalTime& t);
std::string FormatLogTime(std::string_view picture, std::chrono::system_clock::time_point t);

// Fixed texts used by the logs: short date "dd.mm.yyyy" and time "hh:nn:ss".
std::string ShortDateText(const LocalTime& t);
std::string TimeText(const LocalTime& t);

}  // namespace tavo
