/*
 * Checks FormatLogTime, which renders a LocalTime through a picture of specifier letters, quoted
 * text and separators, and ToLocalTime, which splits a system_clock time point in the process's
 * time zone. Picture rows run through one loop, and long and random pictures show the output stays
 * within kMaxLogTimeText. The zone tests use a fixture that sets TZ and restores it after each
 * test.
 */
#include "core/log_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace tavo {

// gtest finds this by argument lookup, so it must share LocalTime's namespace; fields print
// unpadded, so 45 ms shows as .45 rather than .045.
void PrintTo(const LocalTime& t, std::ostream* os) {
  *os << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
      << t.second << "." << t.millisecond << " wd" << t.weekday;
}

namespace {

// Thursday 5 March 2026, 07:04:09.045.
constexpr LocalTime kThu{2026, 3, 5, 7, 4, 9, 45, 4};
// The weekday field is stored, not worked out from the date, so each constant carries its own and
// the name pictures read it directly.
constexpr LocalTime kEvening{2026, 3, 5, 19, 5, 0, 0, 4};
constexpr LocalTime kNoon{2026, 3, 5, 12, 30, 0, 0, 4};
constexpr LocalTime kMidnight{2026, 3, 5, 0, 0, 0, 0, 4};
constexpr LocalTime kSaturday{2026, 3, 7, 10, 0, 0, 0, 6};
constexpr LocalTime kSunday{2026, 5, 17, 10, 0, 0, 0, 0};
constexpr LocalTime kDecember{2026, 12, 24, 10, 0, 0, 0, 4};
constexpr LocalTime kEarly{2009, 1, 2, 3, 4, 5, 6, 5};

// Rules the rows pin: letters match in any case, an empty picture means DD.MM.YYYY HH:NN:SS, '/'
// prints as '.', and a run longer than a specifier's widest form falls back to it (yyyyy as yyyy,
// zzzz as zzz). m or mm is minutes only while the last letter seen was an hour letter; separators
// and quoted text keep that, and any other letter ends it, so hh:nn mm prints the month. An AM/PM
// marker switches h to the 12-hour clock and keeps the letter case of the half chosen.
TEST(LogTime, Pictures) {
  struct Case {
    const char* picture;
    LocalTime time;
    std::string want;
  } cases[] = {
      // Plain dates and times, any letter case.
      {"DD.MM.YYYY HH:NN:SS", kThu, "05.03.2026 07:04:09"},
      {"dd.mm.yyyy hh:nn:ss", kThu, "05.03.2026 07:04:09"},
      {"", kThu, "05.03.2026 07:04:09"},
      {"", kMidnight, "05.03.2026 00:00:00"},
      {"d/m/yy h:n:s", kThu, "5.3.26 7:4:9"},
      {"yy.m.d", kEarly, "09.1.2"},
      {"y yy yyy yyyy yyyyy", kThu, "26 26 2026 2026 2026"},
      {"dd-mm_yyyy [x] #", kThu, "05-03_2026 [x] #"},
      {"\xE6 dd", kThu, "\xE6 05"},
      // "m" right after the hour letter is minutes; any other letter between ends that.
      {"YYYY-MM-DD HH:MM", kThu, "2026-03-05 07:04"},
      {"hh:mm:ss.zzz", kThu, "07:04:09.045"},
      {"HHMM", kThu, "0704"},
      {"hh'h'mm", kThu, "07h04"},
      {"hh:nn mm", kThu, "07:04 03"},
      {"hh x mm", kThu, "07 x 03"},
      {"mm/dd hh", kThu, "03.05 07"},
      {"hhh:nnn:sss", kThu, "07:04:09"},
      // Milliseconds.
      {"z|zz|zzz|zzzz", kThu, "45|45|045|045"},
      // Names.
      {"dddd d. mmmm yyyy", kThu, "torsdag 5. mars 2026"},
      {"DDD", kThu, "tor"},
      {"MMM MMMM MMMMM", kThu, "mar mars mars"},
      {"ddd dddd", kSaturday, "l\xF8r l\xF8rdag"},
      {"dddd d. mmmm", kSunday, "s\xF8ndag 17. mai"},
      {"DDD D. MMM / MMMM", kDecember, "tor 24. des . desember"},
      {"aaa aaaa", kSaturday, "l\xF8r l\xF8rdag"},
      // Built-in date and time formats.
      {"ddddd", kThu, "05.03.2026"},
      {"DDDDDD", kThu, "5. mars 2026"},
      {"ddddddd", kThu, "5. mars 2026"},
      {"c", kThu, "05.03.2026 07:04:09"},
      {"C", kMidnight, "05.03.2026 00:00:00"},
      {"t", kThu, "07:04"},
      {"tt", kThu, "07:04:09"},
      {"T TT", kEvening, "19:05 19:05:00"},
      // 12-hour clock.
      {"hh:nn", kEvening, "19:05"},
      {"h:nn AM/PM", kEvening, "7:05 PM"},
      {"h:nn am/pm", kThu, "7:04 am"},
      {"Am/pM", kThu, "Am"},
      {"Am/pM", kEvening, "pM"},
      {"hh:nn a/p", kEvening, "07:05 p"},
      {"H A/P", kThu, "7 A"},
      {"hh ampm", kMidnight, "12 AM"},
      {"hh AMPM", kNoon, "12 PM"},
      {"AM/PM h", kEvening, "PM 7"},
      {"hh 'AM/PM'", kEvening, "19 AM/PM"},
      {"a ax A/", kThu, "a ax A."},
      // Quoted text.
      {"'kl.' hh:nn", kThu, "kl. 07:04"},
      {"\"x\"dd", kThu, "x05"},
      {"'dd/mm hh:nn'", kThu, "dd/mm hh:nn"},
      {"\"it's\" d", kThu, "it's 5"},
      {"'say \"hi\"'", kThu, "say \"hi\""},
      {"''dd", kThu, "05"},
      {"dd 'mm", kThu, "05 mm"},
      {"dd \"", kThu, "05 "},
  };
  // The picture is streamed after the check because a failing row in this loop would otherwise not
  // be identified.
  for (const auto& c : cases)
    EXPECT_EQ(FormatLogTime(c.picture, c.time), c.want) << "picture: " << c.picture;
}

TEST(LogTime, FixedTexts) {
  EXPECT_EQ(ShortDateText(kThu), "05.03.2026");
  EXPECT_EQ(TimeText(kThu), "07:04:09");
  EXPECT_EQ(ShortDateText(kDecember), "24.12.2026");
  EXPECT_EQ(TimeText(kEvening), "19:05:00");
}

TEST(LogTime, AnyPictureGivesBoundedText) {
  // A NUL byte ends the picture.
  EXPECT_EQ(FormatLogTime(std::string("dd\0mm", 5), kThu), "05");

  // Out-of-range fields give empty names, not reads outside the tables.
  const LocalTime bad{2026, 13, 40, 25, 61, 61, 999, 9};
  // Month 13 and weekday 9 lie outside the name tables, so each name specifier yields nothing
  // while the brackets and bars still print.
  EXPECT_EQ(FormatLogTime("[ddd|dddd|mmm|mmmm|aaa]", bad), "[||||]");
  EXPECT_EQ(FormatLogTime("d.m h:n:s", bad), "40.13 25:61:61");

  // Ten thousand d's collapse into one long-date specifier rather than repeating, so any run of
  // six or more d's reads as a single token.
  EXPECT_EQ(FormatLogTime(std::string(10000, 'd'), kThu), "5. mars 2026");
  EXPECT_EQ(FormatLogTime(std::string(10000, '\''), kThu), "");

  std::string repeated;
  // Each piece prints five bytes, so 2000 pieces would give 10000; 819 pieces fill 4095 bytes, so
  // the cut at kMaxLogTimeText lands one byte into the 820th piece, showing truncation is
  // byte-exact.
  for (int i = 0; i < 2000; ++i)
    repeated += "mmmm ";  // 5 bytes each; 4096 is no multiple of that
  const std::string out = FormatLogTime(repeated, kThu);
  EXPECT_EQ(out.size(), kMaxLogTimeText);
  EXPECT_EQ(out.substr(0, 10), "mars mars ");

  // Garbage built from specifier letters, quotes, separators, NUL and high bytes.
  const std::string alphabet = std::string("cdmyhnsztaAPp/:'\" .x\xF8\xFF") + '\0';
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    std::string picture;
    // A fixed linear congruential generator gives the same 3000 pictures on every run; bits from 8
    // upward are used because the low bits of such a generator repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = (seed >> 8) % 400;
    for (std::size_t k = 0; k < length; ++k) {
      seed = seed * 1664525u + 1013904223u;
      picture += alphabet[(seed >> 8) % alphabet.size()];
    }
    EXPECT_LE(FormatLogTime(picture, kEvening).size(), kMaxLogTimeText);
  }
}

// Runs each test in a chosen time zone and puts the process's zone back after.
class LogTimeZone : public ::testing::Test {
 protected:
  // Puts back the value UseZone saved, or removes TZ if there was none, then calls tzset so the C
  // library's zone matches again for later tests.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Only the first call records the process's TZ, so a test switching zone twice still restores
  // the value from before it; tzset makes the new TZ take effect.
  void UseZone(const char* tz) {
    if (!saved_checked_) {
      saved_checked_ = true;
      if (const char* old = std::getenv("TZ")) saved_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  // Kept apart from saved_ because an empty optional means TZ was unset, which must be told apart
  // from not yet having looked.
  bool saved_checked_ = false;
  std::optional<std::string> saved_;
};

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST_F(LogTimeZone, UtcRoundTrip) {
  UseZone("UTC");
  struct Case {
    std::chrono::system_clock::time_point at;
    LocalTime want;
  } cases[] = {
      {sys_days{2026y / 3 / 5} + 7h + 4min + 9s + 45ms, kThu},
      {sys_days{2026y / 5 / 17} + 10h, kSunday},
      {sys_days{1970y / 1 / 1}, LocalTime{1970, 1, 1, 0, 0, 0, 0, 4}},
      // Before the epoch the milliseconds still count forward within the second.
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms,
       LocalTime{1969, 12, 31, 23, 59, 59, 500, 3}},
  };
  // For the pre-epoch row the time point is 500 ms before the epoch; flooring to whole seconds
  // gives second -1, 23:59:59 of the previous day, with +500 ms left over rather than -500.
  for (const auto& c : cases)
    EXPECT_EQ(ToLocalTime(c.at), c.want);
  EXPECT_EQ(
      FormatLogTime("DD.MM.YYYY HH:NN:SS.ZZZ", sys_days{2026y / 3 / 5} + 7h + 4min + 9s + 45ms),
      "05.03.2026 07:04:09.045");
}

TEST_F(LogTimeZone, FollowsLocalZone) {
  // A POSIX TZ rule: one hour east of UTC, with summer time from the last Sunday of March to the
  // last Sunday of October at 03:00.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Winter time is one hour ahead of UTC.
  EXPECT_EQ(ToLocalTime(sys_days{2026y / 3 / 5} + 7h + 4min + 9s + 45ms),
            (LocalTime{2026, 3, 5, 8, 4, 9, 45, 4}));
  // Summer time is two hours ahead, here crossing into the next day.
  EXPECT_EQ(ToLocalTime(sys_days{2026y / 7 / 1} + 22h + 30min),
            (LocalTime{2026, 7, 2, 0, 30, 0, 0, 4}));
}

}  // namespace
}  // namespace tavo
