/*
 * Formats one directory-listing line per entry, in either the DOS form or the UNIX "ls -l" form,
 * and also formats the timestamp that MDTM replies carry. Listing lines use local time through
 * localtime_r, while MDTM uses UTC through gmtime_r. No function appends a line end; the session
 * adds CR LF after each line.
 */
#include "servers/ftp/ftp_listing.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace tavo {
namespace {

std::tm LocalTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FtpDosLine(const FtpListEntry& e) {
  std::tm tm = LocalTm(e.time);
  // Converts to a 12-hour clock. Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char head[64];
  // tm_year counts from 1900, so % 100 keeps the last two digits of the year; tm_mon counts from
  // 0, hence the + 1.
  std::snprintf(head, sizeof head, "%02d-%02d-%02d  %02d:%02d%s", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year % 100, hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  if (e.directory) return std::string(head) + "       <DIR>          " + e.name;
  char size[32];
  // The size is right-aligned in 20 columns between single spaces, so the names of files and of
  // directories start in the same column.
  std::snprintf(size, sizeof size, " %20" PRIu64 " ", e.size);
  return std::string(head) + size + e.name;
}

std::string FtpUnixLine(const FtpListEntry& e, std::chrono::system_clock::time_point now) {
  std::tm tm = LocalTm(e.time);
  const auto halfYear = std::chrono::hours(24 * 182);
  char when[16];
  // Entries from the last 182 days, or up to one day ahead, show HH:MM. Older entries, or entries
  // further in the future, show the year in five columns, as ls does.
  if (e.time > now - halfYear && e.time < now + std::chrono::hours(24))
    std::snprintf(when, sizeof when, "%02d:%02d", tm.tm_hour, tm.tm_min);
  else
    std::snprintf(when, sizeof when, "%5d", tm.tm_year + 1900);
  char head[96];
  // The link count, owner and group are fixed texts. Only the type and permission string, the
  // size, the date and the name vary from entry to entry.
  std::snprintf(head, sizeof head, "%s 1 owner group %13" PRIu64 " %s %2d %s ",
                e.directory ? "drwxr-xr-x" : "-rw-r--r--", e.size, kMonths[tm.tm_mon], tm.tm_mday,
                when);
  return head + e.name;
}

std::string FtpMdtm(std::chrono::system_clock::time_point time) {
  std::time_t tt = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char s[32];
  std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return s;
}

}  // namespace tavo
