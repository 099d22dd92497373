/*
 * Tests the database layer at several levels. First come pure functions that turn ini settings
 * into a legacy OLE DB style connection string and into a backend choice with its own connect
 * string, then the reading of those settings from an ini section, then real connections. The
 * connection tests run on the embedded SQLite default and, when a local PostgreSQL server can be
 * started, on that server too. A scripted operator records every message box, so each test also
 * states which failures must show a box and which must only return false and set LastError.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/host_fs.h"
#include "support/ini_fixture.h"
#include "support/postgres_server.h"
#include "support/scripted_operator.h"

namespace tavo {
namespace {

using test::Box;

// ---------------------------------------------------------------------------
// The connection string

struct ConnectionCase {
  // Label passed to SCOPED_TRACE so that a failing case names itself.
  const char* what;
  // Brace order is kilde, server, dataBase, bruker, passord, matching the ini keys Kilde, Server,
  // DataBase, Bruker and Passord.
  DatabaseSettings settings;
  std::string expected;
};

// ConnectionString uses the native provider only when both Server and DataBase are set, with
// Server as the data source. Otherwise it uses the ODBC provider with Kilde as the data source and
// adds catalogue, user and password only when they are non-empty. Kilde equal to exactly
// CONNECTIONBUILDER, in any letter case, makes DataBase the whole string.
TEST(ConnectionStringTest, FollowsTheRule) {
  const std::vector<ConnectionCase> cases = {
      {"native provider with everything",
       {"Verktoy", "SQLHOST", "Tools", "sa", "hemmelig"},
       "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=SQLHOST;"
       "Initial Catalog=Tools;User ID=sa;Password=hemmelig"},
      {"data source name only",
       {"Verktoy", "", "", "", ""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Verktoy"},
      {"server without database uses ODBC and Kilde",
       {"Verktoy", "SQLHOST", "", "sa", ""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Verktoy;User ID=sa"},
      {"database without server uses ODBC with the catalogue",
       {"Verktoy", "", "Tools", "", ""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Verktoy;Initial Catalog=Tools"},
      {"password without user",
       {"Verktoy", "", "", "", "pw"},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Verktoy;Password=pw"},
      {"nothing set",
       {"", "", "", "", ""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source="},
      {"values are neither quoted nor escaped",
       {"Min kilde", "", "", "a b", "p;w=\"x\""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Min kilde;User ID=a b;"
       "Password=p;w=\"x\""},
      {"builder in lower case passes DataBase through, server or not",
       {"connectionbuilder", "SQLHOST", "sqlite3://db=/x/Tools.db", "sa", "pw"},
       "sqlite3://db=/x/Tools.db"},
      {"builder in mixed case",
       {"ConnectionBuilder", "", "Provider=SQLOLEDB.1;Data Source=h", "", ""},
       "Provider=SQLOLEDB.1;Data Source=h"},
      {"builder with empty DataBase", {"CONNECTIONBUILDER", "SQLHOST", "", "sa", "pw"}, ""},
      {"a longer word is a data source name",
       {"CONNECTIONBUILDERS", "", "", "", ""},
       "Provider=MSDASQL.1;Persist Security Info=False;Data Source=CONNECTIONBUILDERS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConnectionString(c.settings), c.expected);
  }
}

// ---------------------------------------------------------------------------
// The backend mapping

struct TargetCase {
  const char* what;
  DatabaseSettings settings;
  DbTarget expected;
};

// DatabaseTarget chooses the backend that really connects and builds its connect string. Empty
// settings give SQLite on the default path passed as the second argument, and a Kilde goes to ODBC
// as a DSN. A server and database without Kilde go through the FreeTDS driver. A builder string is
// dispatched by its scheme or OLE DB provider, and anything unknown yields kNone with an error
// text.
TEST(DatabaseTargetTest, MapsSettingsToBackends) {
  // Fixed suffix that the mapping appends to every FreeTDS connect string it builds.
  const std::string tds = ";TDS_Version=7.4;ClientCharset=CP1252";
  // A value containing ';' or '}' is wrapped in braces with each '}' doubled, so a;b}c becomes
  // {a;b}}c}, and a quoted OLE DB password loses its quotes before bracing. 'host,port' is split
  // into SERVER and PORT. A PostgreSQL key=value string gets client_encoding=WIN1252 unless it
  // names one, and a URI gets it as a query parameter, after '&' when a '?' is already present.
  const std::vector<TargetCase> cases = {
      {"no settings: the embedded default",
       {},
       {DbBackend::kSqlite3, "db=/data/Tavo.db timeout=10", ""}},
      {"data source name with login",
       {"Verktoy", "", "", "sa", "pw"},
       {DbBackend::kOdbc, "DSN=Verktoy;UID=sa;PWD=pw", ""}},
      {"data source name with catalogue",
       {"Verktoy", "", "Tools", "", ""},
       {DbBackend::kOdbc, "DSN=Verktoy;DATABASE=Tools", ""}},
      {"server without database stays on the data source",
       {"Verktoy", "SQLHOST", "", "", ""},
       {DbBackend::kOdbc, "DSN=Verktoy", ""}},
      {"native server through FreeTDS",
       {"", "SQLHOST", "Tools", "sa", "pw"},
       {DbBackend::kOdbc, "DRIVER={FreeTDS};SERVER=SQLHOST;DATABASE=Tools;UID=sa;PWD=pw" + tds,
        ""}},
      {"server with a port",
       {"", "SQLHOST,1444", "Tools", "", ""},
       {DbBackend::kOdbc, "DRIVER={FreeTDS};SERVER=SQLHOST;PORT=1444;DATABASE=Tools" + tds, ""}},
      {"a password with separators is braced, not split",
       {"", "SQLHOST", "Tools", "sa", "a;b}c"},
       {DbBackend::kOdbc,
        "DRIVER={FreeTDS};SERVER=SQLHOST;DATABASE=Tools;UID=sa;PWD={a;b}}c}" + tds, ""}},
      {"builder: SOCI sqlite3",
       {"CONNECTIONBUILDER", "", "sqlite3://db=/x/Tools.db", "", ""},
       {DbBackend::kSqlite3, "db=/x/Tools.db", ""}},
      {"builder: SOCI postgresql gets the client encoding",
       {"connectionbuilder", "", "postgresql://host=db dbname=tools", "", ""},
       {DbBackend::kPostgresql, "host=db dbname=tools client_encoding=WIN1252", ""}},
      {"builder: a client encoding given is kept",
       {"CONNECTIONBUILDER", "", "postgresql://host=db client_encoding=UTF8", "", ""},
       {DbBackend::kPostgresql, "host=db client_encoding=UTF8", ""}},
      {"builder: a libpq URI goes whole",
       {"CONNECTIONBUILDER", "", "postgresql://tavo@db:5433/tools", "", ""},
       {DbBackend::kPostgresql, "postgresql://tavo@db:5433/tools?client_encoding=WIN1252", ""}},
      {"builder: a libpq URI with options",
       {"CONNECTIONBUILDER", "", "postgres://db/tools?sslmode=disable", "", ""},
       {DbBackend::kPostgresql, "postgres://db/tools?sslmode=disable&client_encoding=WIN1252", ""}},
      {"builder: SOCI odbc",
       {"CONNECTIONBUILDER", "", "odbc://DSN=Tools;UID=x", "", ""},
       {DbBackend::kOdbc, "DSN=Tools;UID=x", ""}},
      {"builder: OLE DB SQL Server string with a quoted password",
       {"CONNECTIONBUILDER", "",
        "Provider=SQLOLEDB.1;Persist Security Info=False;"
        "Data Source=SQLHOST;Initial Catalog=Tools;User ID=sa;Password=\"p;w\"",
        "", ""},
       {DbBackend::kOdbc, "DRIVER={FreeTDS};SERVER=SQLHOST;DATABASE=Tools;UID=sa;PWD={p;w}" + tds,
        ""}},
      {"builder: OLE DB ODBC string",
       {"CONNECTIONBUILDER", "", "provider=msdasql.1;data source=Verktoy;user id=sa", "", ""},
       {DbBackend::kOdbc, "DSN=Verktoy;UID=sa", ""}},
      {"builder: a plain ODBC string",
       {"CONNECTIONBUILDER", "", "DRIVER={FreeTDS};SERVER=h", "", ""},
       {DbBackend::kOdbc, "DRIVER={FreeTDS};SERVER=h", ""}},
      {"builder: unknown provider",
       {"CONNECTIONBUILDER", "", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", "", ""},
       {DbBackend::kNone, "", "Ukjent databaseleverand\xF8r: Microsoft.Jet.OLEDB.4.0"}},
      {"builder: unknown SOCI backend",
       {"CONNECTIONBUILDER", "", "mysql://db=tools", "", ""},
       {DbBackend::kNone, "", "Ukjent databasetype: mysql"}},
      {"builder: nothing",
       {"CONNECTIONBUILDER", "", "  ", "", ""},
       {DbBackend::kNone, "", "Tom tilkoblingsstreng"}},
  };
  // Each field is compared separately, so a mismatch reports which part of the target is wrong.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DbTarget t = DatabaseTarget(c.settings, "/data/Tavo.db");
    EXPECT_EQ(t.backend, c.expected.backend);
    EXPECT_EQ(t.connect, c.expected.connect);
    EXPECT_EQ(t.error, c.expected.error);
  }
}

// A path containing blanks is wrapped in double quotes so it stays one value in the
// space-separated key=value string.
TEST(DatabaseTargetTest, DefaultPathWithSpacesIsQuoted) {
  EXPECT_EQ(DatabaseTarget({}, "/home/cnc/Mine data/Tavo.db").connect,
            "db=\"/home/cnc/Mine data/Tavo.db\" timeout=10");
}

// SqlDateTimeText writes dd.mm.yyyy hh:mm:ss with zero padding. tm_mon counts from 0, so 2 is
// March.
TEST(SqlDateTimeTextTest, FormatsDayMonthYearAndTime) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 17;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(SqlDateTimeText(t), "05.03.2024 17:08:09");

  // tm_isdst = -1 lets mktime work out daylight saving itself. The time-point overload is then
  // given 999 ms extra, which must be cut off rather than rounded up to the next second.
  t.tm_isdst = -1;
  auto stamp = std::chrono::system_clock::from_time_t(std::mktime(&t));
  EXPECT_EQ(SqlDateTimeText(stamp + std::chrono::milliseconds(999)), "05.03.2024 17:08:09");
}

// ---------------------------------------------------------------------------
// Reading the settings

class DatabaseSettingsTest : public test::IniFixture {};

// Values come back as stored, letter case and code-page bytes included, while the 300-character
// Passord shows that each value is cut to 255 characters.
TEST_F(DatabaseSettingsTest, ReadsTheSectionAsStored) {
  std::string longValue(300, 'x');
  UseIni("[Tools]\nKilde=Verktoy\nServer=sqlHost\nDataBase=Verkt\xF8y\nBruker=sa\nPassord=" +
         longValue + "\n[ADO]\nKilde=Annen\n");
  DatabaseSettings s = ReadDatabaseSettings(Conf().iniFileName, "Tools");
  EXPECT_EQ(s.kilde, "Verktoy");
  EXPECT_EQ(s.server, "sqlHost");
  EXPECT_EQ(s.dataBase, "Verkt\xF8y");
  EXPECT_EQ(s.bruker, "sa");
  EXPECT_EQ(s.passord, std::string(255, 'x'));

  DatabaseSettings other = ReadDatabaseSettings(Conf().iniFileName, "ADO");
  EXPECT_EQ(other, (DatabaseSettings{"Annen", "", "", "", ""}));
  // A missing section gives empty settings without an error, and reading never shows a box.
  EXPECT_TRUE(ReadDatabaseSettings(Conf().iniFileName, "Mangler").Empty());
  EXPECT_TRUE(op_->boxes().empty());
}

// ---------------------------------------------------------------------------
// The embedded default and the failure paths on SQLite

class SqliteDatabaseTest : public test::IniFixture {
 protected:
  // Every test starts from an empty [ADO] section, which maps to the embedded SQLite database.
  void SetUp() override { UseIni("[ADO]\n"); }

  // Creates the test table through a command on the connection.
  void CreateTable(DbConnection& conn) {
    DbCommand cmd = PrepareCommand(conn);
    // A fatal assertion inside a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(ExecuteCommand(cmd,
                               "create table verktoy (nr integer, navn varchar(80), "
                               "lengde double precision, endret timestamp)"))
        << cmd.LastError();
  }

  // Fixed local date and time for the timestamp column. tm_mon 11 is December.
  static std::tm Stamp() {
    std::tm t{};
    t.tm_year = 2023 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 24;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    return t;
  }
};

TEST_F(SqliteDatabaseTest, DefaultDatabaseLivesInTheDataDirectory) {
  // The data directory does not exist yet: it is made on the first connect.
  Configuration c = Conf();
  // The trailing slash matters, because the database file is expected at dataDir with Tavo.db
  // appended directly.
  c.dataDir = dir_.path() + "/Data/";
  SetConf(c);
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  ASSERT_TRUE(conn.IsOpen()) << conn.LastError();
  EXPECT_EQ(conn.Target().backend, DbBackend::kSqlite3);
  // ConnectionString still reports the legacy string built from the empty settings, even though
  // SQLite does the work.
  EXPECT_EQ(conn.ConnectionString(), "Provider=MSDASQL.1;Persist Security Info=False;Data Source=");
  ASSERT_NO_FATAL_FAILURE(CreateTable(conn));
  EXPECT_TRUE(HostFs::FileExists(Conf().dataDir + "Tavo.db"));
  EXPECT_TRUE(op_->boxes().empty());
}

// Placeholders are written ':name' and bound by name. Bind returns the command, so binds chain.
TEST_F(SqliteDatabaseTest, BoundValuesGoInAndComeBackUnchanged) {
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  ASSERT_TRUE(conn.IsOpen()) << conn.LastError();
  ASSERT_NO_FATAL_FAILURE(CreateTable(conn));

  // A text that would break a statement built by concatenation.
  const std::string nasty = "O'Brien'); drop table verktoy; --";
  DbCommand cmd = PrepareCommand(conn);
  cmd.Bind("nr", 7).Bind("navn", nasty).Bind("lengde", 12.5).Bind("endret", Stamp());
  ASSERT_TRUE(cmd.Execute("insert into verktoy values (:nr, :navn, :lengde, :endret)"))
      << cmd.LastError();
  EXPECT_EQ(cmd.AffectedRows(), 1);
  // Nothing bound for the previous Execute carries over, so every placeholder is bound again.
  // BindNull stores SQL NULL.
  cmd.Bind("nr", 8).Bind("navn", "Bl\xE5 fres").BindNull("lengde").BindNull("endret");
  ASSERT_TRUE(cmd.Execute("insert into verktoy values (:nr, :navn, :lengde, :endret)"))
      << cmd.LastError();

  DbQuery q = PrepareQuery(conn, "select nr, navn, lengde, endret from verktoy where navn = :navn");
  q.Bind("navn", nasty);
  ASSERT_TRUE(q.Open()) << q.LastError();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldCount(), 4);
  EXPECT_EQ(q.AsInt("NR"), 7);  // names match in any letter case
  EXPECT_EQ(q.AsString("Navn"), nasty);
  EXPECT_DOUBLE_EQ(q.AsReal("lengde"), 12.5);
  std::tm t{};
  ASSERT_TRUE(q.AsDateTime("endret", t));
  EXPECT_EQ(SqlDateTimeText(t), "24.12.2023 23:59:58");
  // Next returns false when it moves past the last row, after which Eof is true.
  EXPECT_FALSE(q.Next());
  EXPECT_TRUE(q.Eof());

  // The same query again with another value.
  q.Bind("navn", "Bl\xE5 fres");
  // Reopening the same query runs it with the new binding and starts again at the first row.
  ASSERT_TRUE(q.Open()) << q.LastError();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.AsInt("nr"), 8);
  EXPECT_EQ(q.AsString("navn"), "Bl\xE5 fres");
  // A NULL column reads as the given default in AsReal and as false in AsDateTime. A column name
  // the result lacks counts as NULL instead of failing.
  EXPECT_TRUE(q.IsNull("lengde"));
  EXPECT_EQ(q.AsReal("lengde", -1), -1);
  EXPECT_FALSE(q.AsDateTime("endret", t));
  EXPECT_TRUE(q.IsNull("finnes_ikke"));

  // Every row, in order.
  DbQuery all = PrepareQuery(conn, "select nr from verktoy order by nr");
  ASSERT_TRUE(all.Open()) << all.LastError();
  std::vector<long long> numbers;
  // Eof is checked before each read, so an empty result adds nothing to the vector.
  for (; !all.Eof(); all.Next())
    numbers.push_back(all.AsInt("nr"));
  EXPECT_EQ(numbers, (std::vector<long long>{7, 8}));
  EXPECT_TRUE(op_->boxes().empty());
}

// PrepareQuery with an ini file and section uses its own connection from the settings. It must see
// the row written through the first connection, which is gone once the block ends.
TEST_F(SqliteDatabaseTest, QueryFromSettingsHasItsOwnConnection) {
  {
    DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
    ASSERT_NO_FATAL_FAILURE(CreateTable(conn));
    DbCommand cmd = PrepareCommand(conn);
    ASSERT_TRUE(cmd.Bind("nr", 3).Execute("insert into verktoy (nr) values (:nr)"));
  }
  DbQuery q = PrepareQuery(Conf().iniFileName, "ADO", "select count(*) as antall from verktoy");
  EXPECT_FALSE(q.Active());  // not opened by the preparation
  ASSERT_TRUE(q.Open()) << q.LastError();
  EXPECT_EQ(q.AsInt("antall"), 1);

  // An open query can be replaced by another one.
  q = PrepareQuery(Conf().iniFileName, "ADO", "select nr from verktoy");
  // After a prepared query is assigned over an open one, the new query still needs its own Open
  // and then reads normally.
  ASSERT_TRUE(q.Open()) << q.LastError();
  EXPECT_EQ(q.AsInt("nr"), 3);
  EXPECT_TRUE(op_->boxes().empty());
}

// Statement errors return false and leave the driver's message in LastError. Only connection
// problems raise a box, as the later tests show.
TEST_F(SqliteDatabaseTest, FailingStatementsGiveFalseWithoutABox) {
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  ASSERT_NO_FATAL_FAILURE(CreateTable(conn));
  DbCommand cmd = PrepareCommand(conn);
  EXPECT_FALSE(ExecuteCommand(cmd, "insert into mangler values (1)"));
  EXPECT_FALSE(cmd.LastError().empty());
  EXPECT_FALSE(ExecuteCommand(cmd, "this is not sql"));
  // A value bound for a name the statement lacks is a failure...
  cmd.Bind("nr", 1);
  // The statement has no :nr, so the stray value makes Execute return false.
  EXPECT_FALSE(cmd.Execute("insert into verktoy (nr) values (2)"));
  // ...and values bound for one statement are not left over for the next.
  cmd.Bind("nr", 1);
  EXPECT_TRUE(cmd.Execute("insert into verktoy (nr) values (:nr)")) << cmd.LastError();
  EXPECT_TRUE(cmd.Execute("insert into verktoy (nr) values (2)")) << cmd.LastError();

  DbQuery q = PrepareQuery(conn, "select * from mangler");
  EXPECT_FALSE(q.Open());
  EXPECT_FALSE(q.LastError().empty());
  // A query that failed to open acts as empty: Eof is true and any column reads as an empty
  // string.
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.AsString("nr"), "");
  EXPECT_TRUE(op_->boxes().empty());
}

// The target maps without error, but unlike the default database the missing directories are not
// created, so the failure comes at connect time.
TEST_F(SqliteDatabaseTest, BrokenConnectStringShowsTheBoxAndTheCallerGoesOn) {
  UseIni("[ADO]\nKilde=CONNECTIONBUILDER\nDataBase=sqlite3://db=" + dir_.path() +
         "/mangler/helt/Tavo.db\n");
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  EXPECT_FALSE(conn.IsOpen());
  // A failed connection has no session, yet PrepareCommand and PrepareQuery still accept it.
  EXPECT_EQ(conn.Session(), nullptr);
  auto boxes = op_->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, Box::Kind::kError);
  EXPECT_EQ(boxes[0].caption, "Database, connection");
  EXPECT_EQ(boxes[0].text, conn.LastError());
  EXPECT_FALSE(boxes[0].text.empty());

  // Later use fails quietly through the results.
  DbCommand cmd = PrepareCommand(conn);
  EXPECT_FALSE(cmd.Execute("create table t (a integer)"));
  DbQuery q = PrepareQuery(conn, "select 1");
  EXPECT_FALSE(q.Open());
  EXPECT_TRUE(q.Eof());
  // The box appears only once, at connect time; later failures on the dead connection add none.
  EXPECT_EQ(op_->boxes().size(), 1u);
}

// The unknown provider is caught when the settings are mapped. PrepareQuery therefore shows a box
// with the connectionstring caption, keeps the SQL, and Open later returns the same text.
// OpenConnection on that section adds a second box with the connection caption.
TEST_F(SqliteDatabaseTest, UnusableConnectionStringShowsTheBoxOnPreparation) {
  UseIni("[Tools]\nKilde=CONNECTIONBUILDER\nDataBase=Provider=Microsoft.Jet.OLEDB.4.0\n");
  DbQuery q = PrepareQuery(Conf().iniFileName, "Tools", "select 1");
  EXPECT_EQ(op_->boxes(),
            (std::vector<Box>{{Box::Kind::kError, "Database, connectionstring",
                               "Ukjent databaseleverand\xF8r: Microsoft.Jet.OLEDB.4.0"}}));
  EXPECT_EQ(q.Sql(), "select 1");
  EXPECT_FALSE(q.Open());
  EXPECT_EQ(q.LastError(), "Ukjent databaseleverand\xF8r: Microsoft.Jet.OLEDB.4.0");

  DbConnection conn = OpenConnection(Conf().iniFileName, "Tools");
  EXPECT_FALSE(conn.IsOpen());
  ASSERT_EQ(op_->boxes().size(), 2u);
  EXPECT_EQ(op_->boxes()[1].caption, "Database, connection");
}

// Default-constructed objects have nothing to run against. They return false and show no box.
TEST_F(SqliteDatabaseTest, UnpreparedObjectsFailQuietly) {
  DbQuery q;
  EXPECT_FALSE(q.Open());
  DbCommand cmd;
  EXPECT_FALSE(cmd.Execute("select 1"));
  DbConnection conn;
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_TRUE(op_->boxes().empty());
}

// ---------------------------------------------------------------------------
// A real PostgreSQL server

class PostgresDatabaseTest : public test::IniFixture {
 protected:
  // The server starts once for the whole suite. If it cannot start, the pointer stays null and
  // error_ keeps the reason, which SetUp reports when it skips each test.
  static void SetUpTestSuite() {
    server_ = new test::PostgresServer;
    if (!server_->Start(error_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no PostgreSQL server for this test: " << error_;
    // The server's own connect string goes in through CONNECTIONBUILDER, so every test connects
    // through the PostgreSQL backend.
    UseIni("[ADO]\nKilde=CONNECTIONBUILDER\nDataBase=" + server_->ConnectString() + "\n");
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite. It is null whenever no server is
  // running.
  static test::PostgresServer* server_;
  static std::string error_;
};

test::PostgresServer* PostgresDatabaseTest::server_ = nullptr;
std::string PostgresDatabaseTest::error_;

TEST_F(PostgresDatabaseTest, BoundInsertAndSelect) {
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  ASSERT_TRUE(conn.IsOpen()) << conn.LastError();
  EXPECT_EQ(conn.Target().backend, DbBackend::kPostgresql);

  DbCommand cmd = PrepareCommand(conn);
  ASSERT_TRUE(
      cmd.Execute("create table verktoy (nr integer, navn varchar(80), "
                  "lengde double precision, endret timestamp)"))
      << cmd.LastError();
  const std::string nasty = "O'Brien'); drop table verktoy; --";
  std::tm t{};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 24;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  cmd.Bind("nr", 7).Bind("navn", nasty).Bind("lengde", 12.5).Bind("endret", t);
  ASSERT_TRUE(cmd.Execute("insert into verktoy values (:nr, :navn, :lengde, :endret)"))
      << cmd.LastError();
  // Windows-1252 text goes through the client encoding unharmed.
  cmd.Bind("nr", 8).Bind("navn", "Bl\xE5 fr\xE6s \xD8").BindNull("lengde").BindNull("endret");
  ASSERT_TRUE(cmd.Execute("insert into verktoy values (:nr, :navn, :lengde, :endret)"))
      << cmd.LastError();
  // A failing statement between successful ones returns false without a box, as on SQLite.
  EXPECT_FALSE(cmd.Execute("insert into mangler values (1)"));

  DbQuery q = PrepareQuery(conn, "select nr, navn, lengde, endret from verktoy where nr = :nr");
  q.Bind("nr", 7);
  ASSERT_TRUE(q.Open()) << q.LastError();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.AsString("navn"), nasty);
  EXPECT_DOUBLE_EQ(q.AsReal("lengde"), 12.5);
  std::tm back{};
  ASSERT_TRUE(q.AsDateTime("endret", back));
  EXPECT_EQ(SqlDateTimeText(back), "24.12.2023 23:59:58");
  EXPECT_FALSE(q.Next());

  // This query opens its own connection from the settings but must still find the row written
  // through conn.
  DbQuery byName = PrepareQuery(Conf().iniFileName, "ADO",
                                "select nr, navn, lengde from verktoy where navn = :navn");
  byName.Bind("navn", "Bl\xE5 fr\xE6s \xD8");
  ASSERT_TRUE(byName.Open()) << byName.LastError();
  ASSERT_FALSE(byName.Eof());
  EXPECT_EQ(byName.AsInt("nr"), 8);
  EXPECT_EQ(byName.AsString("navn"), "Bl\xE5 fr\xE6s \xD8");
  EXPECT_TRUE(byName.IsNull("lengde"));
  EXPECT_TRUE(op_->boxes().empty());
}

TEST_F(PostgresDatabaseTest, ServerNotThereShowsTheBox) {
  // Port 1 is used unless the test server itself listens there, in which case port 2 is used. The
  // test expects no server on that port, and connect_timeout limits the wait to five seconds.
  UseIni("[ADO]\nKilde=CONNECTIONBUILDER\nDataBase=postgresql://host=127.0.0.1 port=" +
         std::to_string(server_->port() == 1 ? 2 : 1) +
         " dbname=postgres user=postgres "
         "connect_timeout=5\n");
  DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
  EXPECT_FALSE(conn.IsOpen());
  auto boxes = op_->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // A refused connection shows exactly one box with the connection caption and a non-empty text.
  EXPECT_EQ(boxes[0].caption, "Database, connection");
  EXPECT_FALSE(boxes[0].text.empty());
}

}  // namespace
}  // namespace tavo
