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
#include "journal_text.h"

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

// The table shows only this many leading characters of the hash; JSON keeps the whole value.
constexpr size_t kShortHash = 12;

// Builds an option that parses its value into the caller's optional, which must outlive the
// ReadArgs call. name must stay valid because the lambda keeps the pointer. A bad date returns a
// message that quotes the value in UTF-8.
ValueOption DateOption(const char* name, std::optional<TimePoint>& time) {
  return {name, [name, &time](const std::string& value) {
            TimePoint t;
            if (!ParseJournalDate(value, t))
              return std::string(name) +
                     " må være en dato (ÅÅÅÅ-MM-DD eller DD.MM.ÅÅÅÅ): " + AnsiToUtf8(value);
            time = t;
            return std::string();
          }};
}

// Formats the instant as local day.month.year hours:minutes:seconds; 32 bytes hold that text.
std::string LocalText(TimePoint time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm t{};
  localtime_r(&seconds, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &t);
  return buf;
}

// Writes the bytes as given; callers pass text already converted to UTF-8.
void Write(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// Builds a header row and one row per record, sizes each column to its widest cell, header
// included, and pads every column but the last to that width plus two spaces. With width 5, a cell
// "ab" is followed by 5 spaces. The machine cell adds the name when there is one, and an empty
// hash shows as "-".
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
    // Trailing spaces are removed, so a row whose last cells are empty ends at its last text.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    Write(AnsiToUtf8(line) + "\n");
  }
}

}  // namespace

// Reads the filters, loads the matching journal records, and prints them as JSON or as a table.
// Returns 1 when the journal cannot be read.
int RunHistory(const std::string& programFile, const std::string& firstArg, const Args& args) {
  JournalFilter filter;
  int machine = 0;
  bool json = false;
  Args rest, positional;
  for (const std::string& a : args) {
    // --json takes no value, so it is removed before ReadArgs, which sees only the value options.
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
  // Machine 0 means every machine. A given machine number also limits the server to this
  // installation's server.
  if (machine > 0) {
    filter.machine = machine;
    filter.server = settings.server;
  }
  std::vector<TransferRecord> records;
  if (std::string error; !ReadJournal(settings, filter, records, error)) {
    std::fprintf(stderr, "tavo: overføringsjournalen kan ikke leses: %s\n",
                 AnsiToUtf8(error).c_str());
    return 1;
  }
  // JSON is printed even for no records, as "[]"; the table form prints a notice instead.
  if (json)
    Write(JournalJson(records));
  else if (records.empty())
    Write("Ingen overføringer funnet.\n");
  else
    PrintTable(records);
  return 0;
}

}  // namespace tavo::app
