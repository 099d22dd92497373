#pragma once
// The two databases the journal's suites run on: the embedded SQLite file
// (nothing in [Journal]) and PostgreSQL, a server started once for the test
// program (as the database suites start theirs), with a new database for
// every test. A suite is written once and instantiated for both.

#include <string>

#include <gtest/gtest.h>

namespace tavo::test {

enum class JournalBackend { kSqlite, kPostgres };

// "Sqlite" or "Postgres", for the names of the instantiated tests.
std::string JournalBackendName(const testing::TestParamInfo<JournalBackend>& info);

// The [Journal] section of an ini file for a new, empty journal on backend
// (an empty text for SQLite). False with the reason when there is no
// PostgreSQL server to be had; the test then skips.
bool FreshJournalSection(JournalBackend backend, std::string& section, std::string& why);

}  // namespace tavo::test
