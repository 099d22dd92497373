/*
 * Turns the transfer journal into the forms the history command and the status page need.
 * ParseJournalDate reads an operator's date into a local time point for the filter's bounds.
 * ReadJournal fills records through a JournalStore. JournalJson writes the records as UTF-8 JSON,
 * and Json escapes each text field on the way.
 */
#include "journal_text.h"

#include <cstdio>
#include <ctime>

#include "core/host_fs.h"
#include "core/win1252.h"

namespace tavo::app {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The instant in UTC, ISO 8601 with milliseconds.
std::string IsoText(TimePoint time) {
  std::string text = JournalStore::TimeText(time);
  text[10] = 'T';
  return text + "Z";
}

// A JSON string of a text in the system's encoding.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : AnsiToUtf8(text)) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// "YYYY-MM-DD" or "DD.MM.YYYY", then optionally " HH:MM[:SS]" (or "T"
// between): local time.
bool ParseJournalDate(const std::string& text, TimePoint& time) {
  std::tm t{};
  int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  int used = 0;
  // %n stores how many characters the date used, so the remainder can be checked separately;
  // anything other than exactly three numbers with two separators fails here.
  if (std::sscanf(text.c_str(), "%d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &used) != 5) return false;
  if (sep1 == '-' && sep2 == '-') {
    t.tm_year = a - 1900, t.tm_mon = b - 1, t.tm_mday = c;
  } else if (sep1 == '.' && sep2 == '.') {
    t.tm_year = c - 1900, t.tm_mon = b - 1, t.tm_mday = a;
  } else {
    return false;
  }
  std::string rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != 'T') return false;
    // n is stored after the minutes and again after the seconds when they are present. For "
    // 14:30", the scan starts after the space, reads 14 and 30, and n is 5; the rest is 6 long, so
    // 5 + 1 matches. For " 14:30:15", n is 8 and the rest is 9 long. Any trailing text breaks that
    // equality.
    int n = 0, got = std::sscanf(rest.c_str() + 1, "%d:%d%n:%d%n", &h, &mi, &n, &s, &n);
    if (got < 2 || rest.size() != static_cast<size_t>(n) + 1) return false;
  }
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || h < 0 || h > 23 ||
      mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  t.tm_isdst = -1;
  std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  time = std::chrono::system_clock::from_time_t(seconds);
  return true;
}

std::string JournalJson(const std::vector<TransferRecord>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    const TransferRecord& r = records[i];
    // The first record follows "[" with a bare newline and every later one with ",\n", so each
    // record sits on its own line.
    out += std::string(i == 0 ? "\n" : ",\n") + "{\"id\":" + std::to_string(r.id) +
           ",\"tid\":" + Json(IsoText(r.time)) + ",\"server\":" + Json(r.server) +
           ",\"maskin\":" + std::to_string(r.machine) + ",\"maskinnavn\":" + Json(r.machineName) +
           ",\"retning\":" + Json(DirectionWord(r.direction)) +
           ",\"protokoll\":" + Json(r.protocol) + ",\"program\":" + Json(r.program) +
           ",\"navn\":" + Json(r.Name()) + ",\"storrelse\":" + std::to_string(r.size) +
           ",\"sha256\":" + Json(r.sha256) + ",\"varighet_ms\":" + std::to_string(r.durationMs) +
           ",\"resultat\":" + Json(ResultWord(r.result)) + ",\"tekst\":" + Json(r.text) + "}";
  }
  return out + (records.empty() ? "]\n" : "\n]\n");
}

bool ReadJournal(const JournalSettings& settings, const JournalFilter& filter,
                 std::vector<TransferRecord>& records, std::string& error) {
  // Cleared first, so the caller sees no records on any return, including a failed one.
  records.clear();
  if (settings.Embedded() && !HostFs::FileExists(settings.defaultFile)) return true;
  JournalStore store;
  // Query runs only when Open succeeded; both report their failure through error.
  return store.Open(settings, error) && store.Query(filter, records, error);
}

}  // namespace tavo::app
