#pragma once
// The transfer journal's table, on SQLite or PostgreSQL through the database
// layer. One row per ended transfer (the columns are TransferRecord's):
//
//   overforinger
//     id           integer key, in the order rows were written
//     tid          when the transfer ended, UTC, "YYYY-MM-DD HH:MM:SS.mmm"
//                  (text, so it sorts and compares alike on both databases)
//     server       the installation that wrote the row (journal Navn)
//     maskin       the machine's number on that installation (0: none)
//     maskinnavn   the machine's name as its row showed it
//     retning      "inn" (from the machine) or "ut" (to the machine)
//     protokoll    the machine's protocol, or FTP for the FTP server
//     program      the program's path as the logs show it
//     navn         the file-name part of program, upper-cased
//     storrelse    bytes of the program as stored, or of the file a send read
//     sha256       SHA-256 of those bytes, lower-case hex; "" for none
//     varighet_ms  how long the transfer took
//     resultat     mottatt, sendt, hentet, lastet opp, lagt til side,
//                  avbrutt or avvist
//     tekst        the machine's row when it ended (status: message)
//
//   journalinfo
//     skjema       the version of this layout (1)
//
// Text columns are bounded; longer values are cut. Nothing here throws.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/transfer_journal.h"
#include "db/database.h"
#include "journal/journal_settings.h"

namespace tavo {

// Which records a query returns. Empty members do not restrict.
struct JournalFilter {
  // Records of one machine of one installation.
  std::optional<int> machine{};
  std::string server{};
  // A program's file name, in any letter case; without an extension it
  // matches the name with any extension.
  std::string program{};
  // Records that ended at or after since, and before until.
  std::optional<std::chrono::system_clock::time_point> since{}, until{};
  // Only the newest this many (0: all); still oldest first.
  std::size_t newest = 0;
};

class JournalStore {
 public:
  static constexpr int kSchemaVersion = 1;
  // Bounds of the text columns.
  static constexpr size_t kMaxName = 255, kMaxPath = 1024, kMaxText = 1024;

  // Connects to the journal's database and makes the tables it lacks. False
  // with the reason; a database other than SQLite or PostgreSQL is refused.
  bool Open(const JournalSettings& settings, std::string& error);
  bool IsOpen() const { return connection_.IsOpen(); }
  void Close();

  bool Insert(const TransferRecord& record, std::string& error);
  // The records the filter lets through, oldest first.
  bool Query(const JournalFilter& filter, std::vector<TransferRecord>& records, std::string& error);
  // Deletes server's records that ended before cutoff; the number deleted,
  // or -1 on failure.
  long long Purge(const std::string& server, std::chrono::system_clock::time_point cutoff,
                  std::string& error);

  // The text of a time in the tid column, and back (false for any other
  // text).
  static std::string TimeText(std::chrono::system_clock::time_point time);
  static bool ParseTimeText(const std::string& text, std::chrono::system_clock::time_point& time);

 private:
  bool CreateTables(std::string& error);

  DbConnection connection_;
};

}  // namespace tavo
