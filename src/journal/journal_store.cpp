/*
 * Keeps the transfer journal in one table on SQLite or PostgreSQL: Open connects and creates
 * whatever tables and indexes are missing, Insert adds one row per record, Query rebuilds records
 * through a filter, and Purge deletes one installation's old rows. Times are stored as fixed-width
 * UTC text made by TimeText, so comparing and sorting the text gives the same order as comparing
 * the times on both databases. Open must succeed before the other calls, since they all go through
 * the one connection it leaves open.
 */
#include "journal/journal_store.h"

#include <cstdio>
#include <ctime>

#include "core/win1252.h"

namespace tavo {
namespace {

using Clock = std::chrono::system_clock;

// The order of these names is the order of the values in Insert; Query reads each column by name,
// so "id" is selected in front of them.
constexpr const char* kColumns =
    "tid, server, maskin, maskinnavn, retning, protokoll, program, navn, storrelse, sha256, "
    "varighet_ms, resultat, tekst";

// The columns after the key; the key's own type is the database's.
constexpr const char* kTableRest =
    "tid varchar(23) not null, server varchar(255) not null, maskin integer not null, "
    "maskinnavn varchar(255) not null, retning varchar(3) not null, "
    "protokoll varchar(64) not null, program varchar(1024) not null, "
    "navn varchar(255) not null, storrelse bigint not null, sha256 varchar(64) not null, "
    "varighet_ms bigint not null, resultat varchar(16) not null, tekst varchar(1024) not null)";

// Counts bytes, not characters, so for example a 300-byte name keeps its first 255 bytes.
std::string Cut(const std::string& text, size_t max) {
  return text.size() <= max ? text : text.substr(0, max);
}

// A LIKE pattern that matches text as it stands, then anything: "!" escapes.
std::string PrefixPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each wildcard or escape character gets a "!" in front, so "A_B." becomes "A!_B.%" and "_"
    // matches only itself.
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out + "%";
}

}  // namespace

std::string JournalStore::TimeText(Clock::time_point time) {
  // Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder that
  // becomes the ".mmm" part.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1500 ms
  // gives seconds -1 and millis -500, which become -2 and 500, that is "1969-12-31 23:59:58.500".
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm t{};
  gmtime_r(&seconds, &t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
  return buf;
}

bool JournalStore::ParseTimeText(const std::string& text, Clock::time_point& time) {
  std::tm t{};
  int millis = 0;
  char tail = 0;
  // The trailing %c only counts when something follows the milliseconds, so exactly 7 conversions
  // means the text ends there; both a shorter text and one with extra characters are refused.
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &t.tm_year, &t.tm_mon,
                      &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &millis, &tail);
  if (n != 7) return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm reads the fields as UTC, the zone TimeText wrote them in.
  std::time_t seconds = timegm(&t);
  time = Clock::time_point(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
  return true;
}

bool JournalStore::Open(const JournalSettings& settings, std::string& error) {
  // Closing first lets Open be called again on a store that is already open.
  Close();
  DbTarget target = DatabaseTarget(settings.database, settings.defaultFile);
  // kNone carries the database layer's own reason in target.error; any other backend gets the
  // fixed refusal.
  if (target.backend != DbBackend::kSqlite3 && target.backend != DbBackend::kPostgresql) {
    error = target.backend == DbBackend::kNone
                ? target.error
                : "Overf\xF8ringsjournalen m\xE5 ligge i SQLite eller PostgreSQL";
    return false;
  }
  DatabaseSettings database = settings.database;
  // A server that does not answer must not hold the writer (and the end of
  // the program) for ever.
  if (target.backend == DbBackend::kPostgresql &&
      target.connect.find("connect_timeout") == std::string::npos)
    database.dataBase += " connect_timeout=10";
  connection_ = ConnectQuietly(database, settings.defaultFile);
  if (!connection_.IsOpen()) {
    error = connection_.LastError();
    // Closing after a failure leaves IsOpen false, so the next Open or writer retry starts from
    // nothing.
    Close();
    return false;
  }
  if (!CreateTables(error)) {
    Close();
    return false;
  }
  return true;
}

void JournalStore::Close() {
  connection_ = DbConnection();
}

bool JournalStore::CreateTables(std::string& error) {
  // Only the key column's type differs between the two databases; the rest of the table text is
  // shared.
  const bool postgres = connection_.Target().backend == DbBackend::kPostgresql;
  DbCommand cmd = PrepareCommand(connection_);
  const std::string key =
      postgres ? "id bigserial primary key, " : "id integer primary key autoincrement, ";
  // The null slot keeps the table's creation first, before the indexes that need it, while its
  // text is built at run time from the key.
  const char* statements[] = {
      nullptr,  // the table, below
      "create index if not exists overforinger_tid on overforinger (tid)",
      "create index if not exists overforinger_navn on overforinger (navn)",
      "create index if not exists overforinger_maskin on overforinger (server, maskin)",
      "create table if not exists journalinfo (skjema integer not null)",
  };
  // PostgreSQL tells of every "if not exists" that found its table; such
  // notices are no business of the operator's terminal.
  if (postgres && !cmd.Execute("set client_min_messages to warning")) {
    error = cmd.LastError();
    return false;
  }
  std::string table = "create table if not exists overforinger (" + key + kTableRest;
  for (const char* sql : statements) {
    if (!cmd.Execute(sql ? std::string(sql) : table)) {
      error = cmd.LastError();
      return false;
    }
  }
  // journalinfo gets its single row only when it is empty; a row that is already there is not
  // compared with kSchemaVersion.
  DbQuery version = PrepareQuery(connection_, "select count(*) as antall from journalinfo");
  if (!version.Open()) {
    error = version.LastError();
    return false;
  }
  if (version.AsInt("antall") == 0) {
    cmd.Bind("skjema", kSchemaVersion);
    if (!cmd.Execute("insert into journalinfo (skjema) values (:skjema)")) {
      error = cmd.LastError();
      return false;
    }
  }
  return true;
}

bool JournalStore::Insert(const TransferRecord& r, std::string& error) {
  DbCommand cmd = PrepareCommand(connection_);
  // Every text is cut to its column's bound (64 for protokoll and sha256, as their varchar(64)
  // says), so an over-long value still gets its row.
  cmd.Bind("tid", TimeText(r.time))
      .Bind("server", Cut(r.server, kMaxName))
      .Bind("maskin", r.machine)
      .Bind("maskinnavn", Cut(r.machineName, kMaxName))
      .Bind("retning", std::string(DirectionWord(r.direction)))
      .Bind("protokoll", Cut(r.protocol, 64))
      .Bind("program", Cut(r.program, kMaxPath))
      .Bind("navn", Cut(r.Name(), kMaxName))
      .Bind("storrelse", static_cast<long long>(r.size))
      .Bind("sha256", Cut(r.sha256, 64))
      .Bind("varighet_ms", static_cast<long long>(r.durationMs))
      .Bind("resultat", std::string(ResultWord(r.result)))
      .Bind("tekst", Cut(r.text, kMaxText));
  if (cmd.Execute(std::string("insert into overforinger (") + kColumns +
                  ") values (:tid, :server, :maskin, :maskinnavn, :retning, :protokoll, "
                  ":program, :navn, :storrelse, :sha256, :varighet_ms, :resultat, :tekst)"))
    return true;
  error = cmd.LastError();
  return false;
}

bool JournalStore::Query(const JournalFilter& f, std::vector<TransferRecord>& records,
                         std::string& error) {
  records.clear();
  // "where 1 = 1" lets every filter below append its condition with " and " whether or not one
  // came before.
  std::string sql = std::string("select id, ") + kColumns + " from overforinger where 1 = 1";
  // The query is made with empty text so that parameters can be bound while the conditions are
  // added; the full SQL is set only at the end.
  DbQuery q = PrepareQuery(connection_, "");
  if (f.machine) {
    sql += " and server = :server and maskin = :maskin";
    q.Bind("server", f.server).Bind("maskin", *f.machine);
  }
  if (!f.program.empty()) {
    // The name is upper-cased and stripped of any directory to match how navn is stored:
    // "progs\o1234.nc" becomes "O1234.NC".
    std::string name = AnsiUpper(f.program);
    if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
      name.erase(0, slash + 1);
    // Without an extension the name also matches as a prefix up to a dot: "O1234" finds "O1234"
    // itself and "O1234.NC" through the pattern "O1234.%", but not "O12345.NC".
    if (name.find('.') == std::string::npos) {
      sql += " and (navn = :navn or navn like :monster escape '!')";
      q.Bind("monster", PrefixPattern(name + "."));
    } else {
      sql += " and navn = :navn";
    }
    q.Bind("navn", name);
  }
  if (f.since) {
    sql += " and tid >= :fra";
    q.Bind("fra", TimeText(*f.since));
  }
  if (f.until) {
    sql += " and tid < :til";
    q.Bind("til", TimeText(*f.until));
  }
  // The inner select takes the newest rows, with id breaking ties of equal tid, and the outer
  // order puts them back oldest first; for newest 3 of rows at 1, 2, 3, 4 s it returns 2, 3, 4.
  if (f.newest > 0)
    sql = "select * from (" + sql + " order by tid desc, id desc limit " +
          std::to_string(f.newest) + ") as nyeste";
  sql += " order by tid, id";
  q.SetSql(sql);
  if (!q.Open()) {
    error = q.LastError();
    return false;
  }
  for (; !q.Eof(); q.Next()) {
    TransferRecord r;
    r.id = q.AsInt("id");
    // A tid that does not parse leaves the time the record was made with, rather than failing the
    // query.
    ParseTimeText(q.AsString("tid"), r.time);
    r.server = q.AsString("server");
    r.machine = static_cast<int>(q.AsInt("maskin"));
    r.machineName = q.AsString("maskinnavn");
    // A word this code does not know becomes kIn here and kCut for resultat below, so an unknown
    // row is still returned.
    r.direction = DirectionFromWord(q.AsString("retning")).value_or(TransferDirection::kIn);
    r.protocol = q.AsString("protokoll");
    r.program = q.AsString("program");
    r.size = static_cast<std::uint64_t>(q.AsInt("storrelse"));
    r.sha256 = q.AsString("sha256");
    r.durationMs = q.AsInt("varighet_ms");
    r.result = ResultFromWord(q.AsString("resultat")).value_or(TransferResult::kCut);
    r.text = q.AsString("tekst");
    records.push_back(std::move(r));
  }
  // Checked after the loop as well, because reading the rows can fail after Open succeeded.
  if (!q.LastError().empty()) {
    error = q.LastError();
    return false;
  }
  return true;
}

long long JournalStore::Purge(const std::string& server, Clock::time_point cutoff,
                              std::string& error) {
  DbCommand cmd = PrepareCommand(connection_);
  // The cutoff goes through TimeText, so the text comparison on tid is a time comparison; rows of
  // other installations sharing the database are never touched.
  cmd.Bind("server", server).Bind("grense", TimeText(cutoff));
  if (!cmd.Execute("delete from overforinger where server = :server and tid < :grense")) {
    error = cmd.LastError();
    return -1;
  }
  return cmd.AffectedRows();
}

}  // namespace tavo
