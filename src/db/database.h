#pragma once
// SQL database access for the channels and windows that read tool data,
// machine records or transport orders.
//
// The connection is configured in a section of an ini file (keys Kilde,
// Server, DataBase, Bruker, Passord). The parameters are turned into an OLE DB
// style connection string (kept as the sites know it: it is what is shown and
// logged), and that is mapped to a SOCI backend:
//  - "Provider=MSDASQL.1" goes to the ODBC backend with the data source name;
//  - "Provider=SQLOLEDB.1" goes to the ODBC backend with the FreeTDS driver;
//  - Kilde = CONNECTIONBUILDER hands DataBase over as the whole connection
//    string; a SOCI connect string there ("sqlite3://db=...",
//    "postgresql://host=... dbname=...", "odbc://DSN=...") selects that
//    backend directly, an OLE DB string is mapped as above and anything else
//    is given to ODBC as it stands;
//  - with no settings at all the embedded default is used: the SQLite file
//    Tavo.db in the data directory.
//
// No function here throws. A failure to connect or to prepare is shown to the
// operator as an error box (caption "Database, connection" or "Database,
// connectionstring") and the caller goes on with the object it got; opening
// or executing later fails again and is reported through the result.
// Values reach the database only as bound parameters (":name" in the SQL
// text), never spliced into the SQL text.

#include <chrono>
#include <concepts>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace soci {
class session;
}

namespace tavo {

inline constexpr const char* kDbConnectionCaption = "Database, connection";
inline constexpr const char* kDbConnectionStringCaption = "Database, connectionstring";

struct DatabaseSettings {
  std::string kilde;     // ODBC data source name, or the word CONNECTIONBUILDER
  std::string server;    // SQL Server host
  std::string dataBase;  // catalogue; with CONNECTIONBUILDER the whole connection string
  std::string bruker;    // user name
  std::string passord;   // password

  // True when all five are empty.
  bool Empty() const;
  bool operator==(const DatabaseSettings&) const = default;
};

// Reads the settings from a section of an ini file as stored (no upper-casing,
// no notation), each value cut to 255 characters; missing keys are empty.
DatabaseSettings ReadDatabaseSettings(std::string_view iniFile, std::string_view section);

// The OLE DB connection string for the settings. With Kilde CONNECTIONBUILDER
// (any letter case) it is DataBase unchanged; else
// "Provider=SQLOLEDB.1" (Server and DataBase both set) or "Provider=MSDASQL.1",
// then ";Persist Security Info=False", ";Data Source=" with Server or Kilde,
// and ";Initial Catalog=", ";User ID=", ";Password=" for the values that are
// set. Nothing is quoted.
std::string ConnectionString(const DatabaseSettings& settings);

enum class DbBackend { kNone, kSqlite3, kPostgresql, kOdbc };

// Where a connection goes: a backend and the backend's own connect string,
// or kNone with the reason.
struct DbTarget {
  DbBackend backend = DbBackend::kNone;
  std::string connect;
  std::string error;

  bool operator==(const DbTarget&) const = default;
};

// Maps the settings to a backend (see the top of this file). defaultDb is the
// host path of the embedded default database file. Pure: touches nothing.
DbTarget DatabaseTarget(const DatabaseSettings& settings, std::string_view defaultDb);

// Host path of the embedded default database: Tavo.db in the data directory.
std::string DefaultDatabasePath();

// "DD.MM.YYYY HH:NN:SS" (24-hour clock) for SQL texts.
std::string SqlDateTimeText(const std::tm& time);
// The same for a time stamp, in local time.
std::string SqlDateTimeText(std::chrono::system_clock::time_point time);

// A value bound to a parameter: null, text, integer, real or date-time.
using DbValue = std::variant<std::monostate, std::string, long long, double, std::tm>;

class DbQuery;
class DbCommand;

namespace db_detail {
struct ConnectionState;
struct Param {
  std::string name;
  DbValue value;
};
}  // namespace db_detail

// A connection. It may be unopened (the connect failed); every query or
// command on it then fails when run.
class DbConnection {
 public:
  DbConnection();
  ~DbConnection();
  DbConnection(DbConnection&&) noexcept;
  DbConnection& operator=(DbConnection&&) noexcept;

  bool IsOpen() const;
  // The OLE DB connection string the settings gave.
  const std::string& ConnectionString() const;
  const DbTarget& Target() const;
  // Why the last connect failed; empty when it did not.
  const std::string& LastError() const;
  // The SOCI session for what the wrappers below do not offer; nullptr when
  // unopened.
  soci::session* Session();

 private:
  friend class DbQuery;
  friend class DbCommand;
  friend DbConnection OpenConnection(std::string_view, std::string_view);
  friend DbConnection ConnectQuietly(const DatabaseSettings&, std::string_view);
  friend DbQuery PrepareQuery(DbConnection&, std::string_view);
  friend DbCommand PrepareCommand(DbConnection&);
  std::shared_ptr<db_detail::ConnectionState> state_;
};

// Collects parameter values; a name is given without the colon. Binding a
// name again replaces its value.
class DbParams {
 public:
  void Bind(std::string_view name, std::string_view value) { Set(name, std::string(value)); }
  void Bind(std::string_view name, const char* value) { Set(name, std::string(value)); }
  void Bind(std::string_view name, const std::string& value) { Set(name, value); }
  template <std::integral T>
  void Bind(std::string_view name, T value) {
    Set(name, static_cast<long long>(value));
  }
  void Bind(std::string_view name, double value) { Set(name, value); }
  void Bind(std::string_view name, const std::tm& value) { Set(name, value); }
  void BindNull(std::string_view name) { Set(name, std::monostate{}); }
  void Clear() { params_.clear(); }

  const std::vector<db_detail::Param>& params() const { return params_; }

 private:
  void Set(std::string_view name, DbValue value);
  std::vector<db_detail::Param> params_;
};

// A query returning rows. Bind values, Open, then read the current row while
// !Eof() and move on with Next().
class DbQuery {
 public:
  DbQuery();
  ~DbQuery();
  DbQuery(DbQuery&&) noexcept;
  DbQuery& operator=(DbQuery&&) noexcept;

  // The SQL text; SetSql replaces it (closing the query), AddSql appends a
  // line.
  void SetSql(std::string_view sql);
  void AddSql(std::string_view line);
  const std::string& Sql() const;

  // Binds a parameter for the next Open (closes an open query).
  template <typename T>
  DbQuery& Bind(std::string_view name, const T& value) {
    Close();
    params_.Bind(name, value);
    return *this;
  }
  DbQuery& BindNull(std::string_view name);
  void ClearParams();

  // Runs the query (connecting first when the query has its own connection
  // settings) and moves to the first row. False on failure, see LastError.
  bool Open();
  void Close();
  bool Active() const;
  bool Eof() const;
  // Moves to the next row; false at the end or on failure.
  bool Next();
  const std::string& LastError() const;

  // The current row's fields. Names are matched without regard to letter
  // case; an unknown name reads as null.
  int FieldCount() const;
  std::string FieldName(int index) const;
  int FieldIndex(std::string_view name) const;  // -1 when unknown
  bool IsNull(std::string_view name) const;
  // Text of the value ("" for null; a date as "DD.MM.YYYY HH:NN:SS").
  std::string AsString(std::string_view name) const;
  // The value as a number; def for null or a text that is no number.
  long long AsInt(std::string_view name, long long def = 0) const;
  double AsReal(std::string_view name, double def = 0) const;
  // The value as a date-time (a date column, or a text "YYYY-MM-DD[ HH:MM:SS]"
  // or "DD.MM.YYYY[ HH:MM:SS]"); false for null or anything else.
  bool AsDateTime(std::string_view name, std::tm& time) const;

 private:
  friend DbQuery PrepareQuery(std::string_view, std::string_view, std::string_view);
  friend DbQuery PrepareQuery(DbConnection&, std::string_view);
  struct Cursor;
  std::shared_ptr<db_detail::ConnectionState> conn_;
  std::string sql_;
  DbParams params_;
  std::unique_ptr<Cursor> cursor_;
  std::string error_;
};

// A statement without rows (insert, update, delete, DDL).
class DbCommand {
 public:
  DbCommand();
  ~DbCommand();
  DbCommand(DbCommand&&) noexcept;
  DbCommand& operator=(DbCommand&&) noexcept;

  // Binds a parameter for the next Execute.
  template <typename T>
  DbCommand& Bind(std::string_view name, const T& value) {
    params_.Bind(name, value);
    return *this;
  }
  DbCommand& BindNull(std::string_view name);

  // Runs sql with the values bound since the last Execute, then forgets
  // them. True on success; false on any failure, without a message.
  bool Execute(std::string_view sql);
  // Rows touched by the last successful Execute (-1 when unknown).
  long long AffectedRows() const { return affected_; }
  const std::string& LastError() const { return error_; }

 private:
  friend DbCommand PrepareCommand(DbConnection&);
  std::shared_ptr<db_detail::ConnectionState> conn_;
  DbParams params_;
  long long affected_ = -1;
  std::string error_;
};

// Reads the settings from the section of the ini file, builds the connection
// and opens it at once. A failure is shown ("Database, connection") and the
// connection comes back unopened.
DbConnection OpenConnection(std::string_view iniFile, std::string_view section);

// Connects to where settings point, defaultDb being the host path of the
// SQLite file used when they are all empty. Nothing is shown: the caller
// looks at IsOpen and LastError (for a service that must not stop anyone).
DbConnection ConnectQuietly(const DatabaseSettings& settings, std::string_view defaultDb);

// A query with its own connection from the settings in the section of the
// ini file (connected when opened), holding sql as its one line. It is not
// opened. A failure is shown ("Database, connectionstring").
DbQuery PrepareQuery(std::string_view iniFile, std::string_view section, std::string_view sql);
// A query on an existing connection. A failure is shown
// ("Database, connection").
DbQuery PrepareQuery(DbConnection& connection, std::string_view sql);
// A command on an existing connection. A failure is shown
// ("Database, connection").
DbCommand PrepareCommand(DbConnection& connection);
// Executes sql on the command; false, without a message, on any failure.
bool ExecuteCommand(DbCommand& command, std::string_view sql);

}  // namespace tavo
