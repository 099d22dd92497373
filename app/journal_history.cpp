/*
 * Answers a status-page history request from the running server's journal. The query's machine,
 * program and since text become a journal filter that asks for at most the kMaxRecords newest
 * records. ReadJournal reads the journal with that filter and JournalJson turns the result into
 * the JSON reply.
 */
#include "journal_history.h"

#include <vector>

#include "core/win1252.h"
#include "journal_text.h"

namespace tavo::app {

bool JournalHistory::HistoryJson(const Query& query, std::string& json, std::string& reason,
                                 bool& bad) {
  // bad is set only for a since date that cannot be parsed, which lets the caller tell a bad
  // request apart from a journal that cannot be read.
  bad = false;
  JournalFilter filter;
  filter.newest = kMaxRecords;
  if (query.machine) {
    filter.machine = *query.machine;
    // The server is added only with a machine, so a machine number is matched on this server's
    // records alone.
    filter.server = settings_.server;
  }
  // Query texts arrive as UTF-8 and are converted to the system's encoding before they are
  // compared with journal fields.
  filter.program = Utf8ToAnsi(query.program);
  if (!query.since.empty()) {
    std::chrono::system_clock::time_point since;
    if (!ParseJournalDate(Utf8ToAnsi(query.since), since)) {
      bad = true;
      reason = "since må være en dato (ÅÅÅÅ-MM-DD eller DD.MM.ÅÅÅÅ)";
      return false;
    }
    filter.since = since;
  }
  std::vector<TransferRecord> records;
  std::string error;
  if (!ReadJournal(settings_, filter, records, error)) {
    reason = "Overføringsjournalen kan ikke leses: " + AnsiToUtf8(error);
    return false;
  }
  json = JournalJson(records);
  return true;
}

}  // namespace tavo::app
