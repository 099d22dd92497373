/*
 * Supplies the [Journal] section for each backend. SQLite needs none. For PostgreSQL, one server
 * is started on the first call, under a mutex, and shared by every later call. A failed start is
 * remembered along with its error, so later calls fail at once without retrying. Each PostgreSQL
 * call creates a new database named from an atomic counter, using an admin connection.
 */
#include "journal/journal_backend.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "db/database.h"
#include "support/postgres_server.h"

namespace tavo::test {
namespace {

struct SharedServer {
  std::mutex mutex;
  std::unique_ptr<PostgresServer> server;
  std::string error;
  bool tried = false;
};

SharedServer& Shared() {
  static SharedServer shared;
  return shared;
}

}  // namespace

std::string JournalBackendName(const testing::TestParamInfo<JournalBackend>& info) {
  return info.param == JournalBackend::kSqlite ? "Sqlite" : "Postgres";
}

bool FreshJournalSection(JournalBackend backend, std::string& section, std::string& why) {
  section.clear();
  if (backend == JournalBackend::kSqlite) return true;
  SharedServer& shared = Shared();
  std::lock_guard lock(shared.mutex);
  if (!shared.tried) {
    shared.tried = true;
    auto server = std::make_unique<PostgresServer>();
    if (server->Start(shared.error)) shared.server = std::move(server);
  }
  if (!shared.server) {
    why = "no PostgreSQL server for this test: " + shared.error;
    return false;
  }
  // The counter makes database names unique across the test program, for example journal1, then
  // journal2.
  static std::atomic<int> serial{0};
  const std::string name = "journal" + std::to_string(++serial);
  DbConnection admin =
      ConnectQuietly({"CONNECTIONBUILDER", "", shared.server->ConnectString(), "", ""}, "");
  DbCommand create = PrepareCommand(admin);
  if (!admin.IsOpen() || !create.Execute("create database " + name)) {
    why = "cannot make a database: " + admin.LastError() + create.LastError();
    return false;
  }
  section = "[Journal]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=postgresql://host=127.0.0.1 port=" +
            std::to_string(shared.server->port()) + " dbname=" + name + " user=postgres\r\n";
  return true;
}

}  // namespace tavo::test
