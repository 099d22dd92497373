#pragma once
// Where the transfer journal lives and how long it keeps its records: the
// section [Journal] of the ini file. With none of the connection keys set it
// is the SQLite file Journal.db in the data directory, beside Tavo.db, so two
// installations never share one; Kilde=CONNECTIONBUILDER with a
// "postgresql://..." DataBase puts it on a PostgreSQL server that several
// installations of a plant share.

#include <string>

#include "db/database.h"

namespace tavo {

inline constexpr const char* kJournalSection = "Journal";
inline constexpr int kJournalDaysDefault = 365;

struct JournalSettings {
  DatabaseSettings database;  // Kilde, Server, DataBase, Bruker, Passord
  // Host path of the embedded journal (Journal.db in the data directory).
  std::string defaultFile;
  // Records older than this many days are deleted (Dager, at least 1).
  int days = kJournalDaysDefault;
  // The name this installation's records carry (Navn; this computer's host
  // name when not set).
  std::string server;

  // The journal is the embedded SQLite file.
  bool Embedded() const { return database.Empty(); }
};

JournalSettings ReadJournalSettings();

// This computer's host name ("tavo" when it has none).
std::string LocalHostName();

}  // namespace tavo
