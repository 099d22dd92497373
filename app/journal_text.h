#pragma once
// The transfer journal as tavo history and the status page read it: dates
// as an operator writes them, the records as JSON, and the journal read
// without making an embedded one that was never written.

#include <chrono>
#include <string>
#include <vector>

#include "core/transfer_journal.h"
#include "journal/journal_settings.h"
#include "journal/journal_store.h"

namespace tavo::app {

// "YYYY-MM-DD" or "DD.MM.YYYY", then optionally " HH:MM[:SS]" (or "T"
// between), in local time. False for anything else.
bool ParseJournalDate(const std::string& text, std::chrono::system_clock::time_point& time);

// The records as one JSON array (UTF-8), one record a line.
std::string JournalJson(const std::vector<TransferRecord>& records);

// The records the filter lets through. An embedded journal that was never
// written is an empty one: it is not made by looking. False with the reason.
bool ReadJournal(const JournalSettings& settings, const JournalFilter& filter,
                 std::vector<TransferRecord>& records, std::string& error);

}  // namespace tavo::app
