// tavo [FILE.ini] history: the transfer journal, as a table or as JSON.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "command_args.h"
#include "commands.h"
#include "core/host_fs.h"
#include "core/win1252.h"
#include "journal/journal_settings.h"
#include "journal/journal_store.h"

namespace tavo::app {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] history [--machine N] [--program NAVN] [--since DATO]\n"
    "                             [--until DATO] [--json]\n"
    "\n"
    "Skriver overføringsjournalen: hver overføring som er avsluttet, eldste først,\n"
    "med tid, maskin, retning, protokoll, resultat, størrelse, SHA-256 (de første\n"
    "12 sifrene i tabellen), program og radens tekst.\n"
    "\n"
    "  --machine N      bare maskin N på denne installasjonen\n"
    "  --program NAVN   bare programmet NAVN (uten filtype: alle filtyper)\n"
    "  --since DATO     fra og med DATO (ÅÅÅÅ-MM-DD eller DD.MM.ÅÅÅÅ, ev. med TT:MM[:SS])\n"
    "  --until DATO     før DATO\n"
    "  --json           én JSON-tabell med hele verdiene i stedet for tabellen\n";

constexpr size_t kShortHash = 12;

// "YYYY-MM-DD" or "DD.MM.YYYY", then optionally " HH:MM[:SS]" (or "T"
// between): local time.
bool ParseDate(const std::string& text, TimePoint& time) {
  std::tm t{};
  int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  int used = 0;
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
    int n = 0, got = std::sscanf(rest.c_str() + 1, "%d:%d%n:%d%n", &h, &mi, &n, &s, &n);
    if (got < 2 || rest.size() != static_cast<size_t>(n) + 1) return false;
  }
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || h < 0 || h > 23 ||
      mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  t.tm_isdst = -1;
  std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  time = std::chrono::system_clock::from_time_t(seconds);
  return true;
}

ValueOption DateOption(const char* name, std::optional<TimePoint>& time) {
  return {name, [name, &time](const std::string& value) {
            TimePoint t;
            if (!ParseDate(value, t))
              return std::string(name) +
                     " må være en dato (ÅÅÅÅ-MM-DD eller DD.MM.ÅÅÅÅ): " + AnsiToUtf8(value);
            time = t;
            return std::string();
          }};
}

std::string LocalText(TimePoint time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm t{};
  localtime_r(&seconds, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &t);
  return buf;
}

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

void Write(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

void PrintJson(const std::vector<TransferRecord>& records) {
  Write("[");
  for (size_t i = 0; i < records.size(); ++i) {
    const TransferRecord& r = records[i];
    Write(std::string(i == 0 ? "\n" : ",\n") + "{\"id\":" + std::to_string(r.id) +
          ",\"tid\":" + Json(IsoText(r.time)) + ",\"server\":" + Json(r.server) +
          ",\"maskin\":" + std::to_string(r.machine) + ",\"maskinnavn\":" + Json(r.machineName) +
          ",\"retning\":" + Json(DirectionWord(r.direction)) +
          ",\"protokoll\":" + Json(r.protocol) + ",\"program\":" + Json(r.program) +
          ",\"navn\":" + Json(r.Name()) + ",\"storrelse\":" + std::to_string(r.size) +
          ",\"sha256\":" + Json(r.sha256) + ",\"varighet_ms\":" + std::to_string(r.durationMs) +
          ",\"resultat\":" + Json(ResultWord(r.result)) + ",\"tekst\":" + Json(r.text) + "}");
  }
  Write(records.empty() ? "]\n" : "\n]\n");
}

void PrintTable(const std::vector<TransferRecord>& records) {
  std::vector<std::vector<std::string>> rows = {{"Tid", "Server", "Maskin", "Retning", "Protokoll",
                                                 "Resultat", "Byte", "SHA-256", "Program",
                                                 "Tekst"}};
  for (const TransferRecord& r : records) {
    std::string machine = std::to_string(r.machine);
    if (!r.machineName.empty()) machine += " " + r.machineName;
    rows.push_back({LocalText(r.time), r.server, machine, DirectionWord(r.direction), r.protocol,
                    ResultWord(r.result), std::to_string(r.size),
                    r.sha256.empty() ? "-" : r.sha256.substr(0, kShortHash), r.program, r.text});
  }
  // Widths in characters of the system's encoding (one byte each); the
  // last column is not padded.
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c)
      widths[c] = std::max(widths[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    Write(AnsiToUtf8(line) + "\n");
  }
}

}  // namespace

int RunHistory(const std::string& programFile, const std::string& firstArg, const Args& args) {
  JournalFilter filter;
  int machine = 0;
  bool json = false;
  Args rest, positional;
  for (const std::string& a : args) {
    if (a == "--json")
      json = true;
    else
      rest.push_back(a);
  }
  ValueOption programOption{"--program", [&filter](const std::string& value) {
                              if (value.empty()) return std::string("--program mangler navnet");
                              filter.program = value;
                              return std::string();
                            }};
  if (auto exitCode = ReadArgs(
          rest,
          {.usage = kUsage,
           .unknown = "ukjent argument: ",
           .maxPositional = 0,
           .options = {MachineOption(machine), programOption, DateOption("--since", filter.since),
                       DateOption("--until", filter.until)}},
          positional))
    return *exitCode;
  StartCommandConfiguration(programFile, firstArg);

  JournalSettings settings = ReadJournalSettings();
  if (machine > 0) {
    filter.machine = machine;
    filter.server = settings.server;
  }
  std::vector<TransferRecord> records;
  // An embedded journal that was never written is an empty one; it is not
  // made by looking.
  if (!settings.Embedded() || HostFs::FileExists(settings.defaultFile)) {
    JournalStore store;
    std::string error;
    if (!store.Open(settings, error) || !store.Query(filter, records, error)) {
      std::fprintf(stderr, "tavo: overføringsjournalen kan ikke leses: %s\n",
                   AnsiToUtf8(error).c_str());
      return 1;
    }
  }
  if (json)
    PrintJson(records);
  else if (records.empty())
    Write("Ingen overføringer funnet.\n");
  else
    PrintTable(records);
  return 0;
}

}  // namespace tavo::app
