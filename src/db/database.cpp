/*
 * Turns ini-file database settings into a backend and connect string, opens SOCI sessions on it,
 * and runs queries and commands with bound parameters over a shared connection state.
 * ReadDatabaseSettings reads the settings. ConnectionString renders them as an OLE DB text for
 * display, while DatabaseTarget maps the fields themselves to a DbTarget, and MapConnectString
 * parses a CONNECTIONBUILDER text by its scheme or its OLE DB provider. A ConnectionState holds
 * the target and the soci::session and connects lazily, so the DbConnection, DbQuery and DbCommand
 * objects sharing its shared_ptr all reach one session. Queries and commands first pass
 * ReadyToRun, then bind parameters by name and let SOCI prepare and execute; a failure becomes
 * text in an error field rather than an exception.
 */
#include "db/database.h"

#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/config.h"
#include "core/host_fs.h"
#include "core/operator.h"
#include "core/win1252.h"

namespace tavo {

namespace {

// Longest value kept per ini key; ReadDatabaseSettings cuts anything longer to this many bytes.
constexpr size_t kMaxSetting = 255;
// Kilde value, compared after AnsiUpper, that makes DataBase the whole connection string.
constexpr const char* kBuilderWord = "CONNECTIONBUILDER";

// The system's texts are Windows-1252; the servers are told so.
constexpr const char* kPgClientEncoding = "client_encoding=WIN1252";
// SqlServerTarget appends this to every FreeTDS string it builds, whereas PostgresTarget adds
// kPgClientEncoding only when the text does not already name client_encoding.
constexpr const char* kTdsCharset = "ClientCharset=CP1252";

// Strips spaces and tabs only; an all-blank input gives an empty string because b meets e.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return std::string(s.substr(b, e - b));
}

// Lower-cases byte by byte with std::tolower, for OLE DB keys, URI schemes and the client_encoding
// search; the unsigned char cast keeps bytes of 128 and above valid arguments.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Upper-cases only the first prefix.size() characters of text, so prefix must itself be upper
// case; "sqloledb.1" yields "SQLOLEDB" and matches. A text shorter than prefix is compared whole
// and fails.
bool StartsWithUpper(std::string_view text, std::string_view prefix) {
  return AnsiUpper(text.substr(0, prefix.size())) == prefix;
}

// A value in an ODBC connection string: braced when it holds a character
// that would end or confuse the attribute, with "}" doubled inside.
std::string OdbcValue(std::string_view v) {
  // Plain means no ";", "{", "}" or "=" and no leading or trailing space; "my;db" becomes
  // "{my;db}", "a}b" becomes "{a}}b}", and an empty value stays empty.
  bool plain = v.find_first_of(";{}=") == std::string_view::npos &&
               (v.empty() || (v.front() != ' ' && v.back() != ' '));
  if (plain) return std::string(v);
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// An empty value leaves the attribute out entirely, so an unset user or password never appears;
// the ";" is skipped only while out is still empty.
void AppendOdbc(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  if (!out.empty()) out += ';';
  out += key;
  out += '=';
  out += OdbcValue(value);
}

// DSN is always written, even when empty, while catalog, user and password follow only when set;
// dsn "Lager" with user "u1" gives "DSN=Lager;UID=u1".
DbTarget DsnTarget(std::string_view dsn, std::string_view catalog, std::string_view user,
                   std::string_view password) {
  std::string c = "DSN=" + OdbcValue(dsn);
  AppendOdbc(c, "DATABASE", catalog);
  AppendOdbc(c, "UID", user);
  AppendOdbc(c, "PWD", password);
  return {DbBackend::kOdbc, c, {}};
}

// "srv, 1433" splits at the first comma into SERVER=srv and PORT=1433, both trimmed; with no
// comma, substr(0, npos) keeps the whole host and no PORT is written. The TDS version and the
// character set always close the string.
DbTarget SqlServerTarget(std::string_view server, std::string_view catalog, std::string_view user,
                         std::string_view password) {
  std::string c = "DRIVER={FreeTDS}";
  // "host,port" is the usual way of giving a port to SQL Server clients.
  size_t comma = server.find(',');
  AppendOdbc(c, "SERVER", Trim(server.substr(0, comma)));
  if (comma != std::string_view::npos) AppendOdbc(c, "PORT", Trim(server.substr(comma + 1)));
  AppendOdbc(c, "DATABASE", catalog);
  AppendOdbc(c, "UID", user);
  AppendOdbc(c, "PWD", password);
  c += ";TDS_Version=7.4;";
  c += kTdsCharset;
  return {DbBackend::kOdbc, c, {}};
}

// The attributes of an OLE DB connection string: "key=value" separated by
// ";", a value optionally in double or single quotes (a doubled quote inside
// standing for one). Keys are lower-cased.
std::vector<std::pair<std::string, std::string>> OleDbAttributes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // Each pass reads one attribute starting at i and leaves i just past its terminating ";" or at
  // the end of the text.
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    // With no "=" before the next ";", the segment has no value; if no ";" is left either, the
    // rest of the text is dropped.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (semi == std::string_view::npos) break;
      i = semi + 1;  // an attribute without "=" is skipped
      continue;
    }
    // Keys are trimmed and lower-cased, so "Data Source" and " data source " meet the same lookup;
    // a repeated key becomes a second entry, and Attribute takes the first.
    std::string key = Lower(Trim(text.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < text.size() && text[v] == ' ')
      ++v;
    std::string value;
    // A quoted value is taken verbatim up to the matching quote, and a doubled quote yields one,
    // so 'it''s' gives it's. Text after the closing quote up to the next ";" is discarded, and an
    // unclosed quote runs to the end.
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      char q = text[v++];
      while (v < text.size()) {
        if (text[v] == q) {
          if (v + 1 < text.size() && text[v + 1] == q) {
            value += q;
            v += 2;
            continue;
          }
          ++v;
          break;
        }
        value += text[v++];
      }
      size_t end = text.find(';', v);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      // An unquoted value runs to the next ";" and is trimmed, so it cannot itself hold ";".
      size_t end = text.find(';', v);
      if (end == std::string_view::npos) end = text.size();
      value = Trim(text.substr(v, end - v));
      i = end + 1;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// Keys are tried in the order given, so for {"data source", "server", "address"} a Data Source
// entry wins wherever it stands in the text; no match gives an empty string, which callers treat
// as absent.
std::string Attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                      std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    for (const auto& [key, value] : attrs)
      if (key == k) return value;
  return {};
}

// "scheme://" at the start: the lower-cased scheme and the rest.
bool SplitScheme(std::string_view text, std::string& scheme, std::string& rest) {
  size_t pos = text.find("://");
  if (pos == std::string_view::npos || pos == 0) return false;
  for (char c : text.substr(0, pos))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  scheme = Lower(text.substr(0, pos));
  rest = std::string(text.substr(pos + 3));
  return true;
}

// A libpq "key=value ..." text (as against a URI).
bool IsKeyValueForm(std::string_view s) {
  // Skips spaces, reads a word of letters, digits or underscores, skips spaces, and requires "="
  // next; "host=db1 dbname=x" passes, while "user@host/db" and "=x" do not.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  size_t start = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
    ++i;
  while (i < s.size() && s[i] == ' ')
    ++i;
  return i > start && i < s.size() && s[i] == '=';
}

DbTarget PostgresTarget(const std::string& full, const std::string& rest) {
  bool keyValue = IsKeyValueForm(rest);
  // A URI goes to libpq whole; SOCI's own form passes what follows "://".
  std::string c = keyValue ? rest : full;
  if (Lower(c).find("client_encoding") == std::string::npos) {
    if (keyValue)
      c += std::string(" ") + kPgClientEncoding;
    else
      c += std::string(c.find('?') == std::string::npos ? "?" : "&") + kPgClientEncoding;
  }
  return {DbBackend::kPostgresql, c, {}};
}

// Checks run in order: an empty text fails, a scheme prefix picks the backend directly, and
// otherwise the text is read as OLE DB attributes. Without a Provider attribute, the trimmed text
// goes to ODBC unchanged. Providers match by prefix, so "SQLOLEDB.1" and "SQLNCLI11" both reach
// FreeTDS.
DbTarget MapConnectString(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty()) return {DbBackend::kNone, {}, "Tom tilkoblingsstreng"};

  std::string scheme, rest;
  if (SplitScheme(s, scheme, rest)) {
    if (scheme == "sqlite3" || scheme == "sqlite") return {DbBackend::kSqlite3, rest, {}};
    if (scheme == "postgresql" || scheme == "postgres") return PostgresTarget(s, rest);
    if (scheme == "odbc") return {DbBackend::kOdbc, rest, {}};
    return {DbBackend::kNone, {}, "Ukjent databasetype: " + scheme};
  }

  auto attrs = OleDbAttributes(s);
  std::string provider = Attribute(attrs, {"provider"});
  if (provider.empty()) return {DbBackend::kOdbc, s, {}};  // an ODBC string as it stands

  std::string source = Attribute(attrs, {"data source", "server", "address"});
  std::string catalog = Attribute(attrs, {"initial catalog", "database"});
  std::string user = Attribute(attrs, {"user id", "uid"});
  std::string password = Attribute(attrs, {"password", "pwd"});
  if (StartsWithUpper(provider, "MSDASQL")) return DsnTarget(source, catalog, user, password);
  if (StartsWithUpper(provider, "SQLOLEDB") || StartsWithUpper(provider, "SQLNCLI") ||
      StartsWithUpper(provider, "MSOLEDBSQL"))
    return SqlServerTarget(source, catalog, user, password);
  return {DbBackend::kNone, {}, "Ukjent databaseleverand\xF8r: " + provider};
}

// Wraps the path in double quotes only when it holds a space or a double quote; any other path is
// passed as it stands.
std::string QuotedSqlitePath(std::string_view path) {
  if (path.find_first_of(" \"") == std::string_view::npos) return std::string(path);
  return "\"" + std::string(path) + "\"";
}

// Trailing newlines, carriage returns and spaces are dropped, and a fixed text stands in when
// nothing remains, so error is never empty after a failure.
std::string ErrorText(const std::exception& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "Ukjent databasefeil" : text;
}

// Any exception from the error box is swallowed, so callers here do not throw even when the
// display fails.
void ShowFailure(const char* caption, const std::string& text) {
  try {
    CurrentOperator().ShowError(caption, text);
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and mapping

bool DatabaseSettings::Empty() const {
  // Only these five fields decide emptiness; all-empty settings select the embedded SQLite default
  // in DatabaseTarget and NewState.
  return kilde.empty() && server.empty() && dataBase.empty() && bruker.empty() && passord.empty();
}

DatabaseSettings ReadDatabaseSettings(std::string_view iniFile, std::string_view section) {
  // Each key is read raw with an empty default and cut to kMaxSetting bytes; a cut value is not
  // reported.
  auto read = [&](std::string_view key) {
    std::string v = ReadIniRaw(iniFile, section, key, "");
    if (v.size() > kMaxSetting) v.resize(kMaxSetting);
    return v;
  };
  DatabaseSettings s;
  s.kilde = read("Kilde");
  s.server = read("Server");
  s.dataBase = read("DataBase");
  s.bruker = read("Bruker");
  s.passord = read("Passord");
  return s;
}

std::string ConnectionString(const DatabaseSettings& s) {
  // Display text only: DatabaseTarget maps from the fields, not from this string. Kilde "Lager"
  // with Bruker "u1" gives "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Lager;User
  // ID=u1".
  if (AnsiUpper(s.kilde) == kBuilderWord) return s.dataBase;
  bool native = !s.server.empty() && !s.dataBase.empty();
  std::string c = native ? "Provider=SQLOLEDB.1" : "Provider=MSDASQL.1";
  c += ";Persist Security Info=False";
  c += ";Data Source=" + (native ? s.server : s.kilde);
  if (!s.dataBase.empty()) c += ";Initial Catalog=" + s.dataBase;
  if (!s.bruker.empty()) c += ";User ID=" + s.bruker;
  if (!s.passord.empty()) c += ";Password=" + s.passord;
  return c;
}

DbTarget DatabaseTarget(const DatabaseSettings& s, std::string_view defaultDb) {
  // The default target passes timeout=10 to SOCI's SQLite backend beside the quoted file path.
  if (s.Empty())
    return {DbBackend::kSqlite3, "db=" + QuotedSqlitePath(defaultDb) + " timeout=10", {}};
  // CONNECTIONBUILDER is tested before Server and DataBase, so with it DataBase is parsed as a
  // connection string and Server is ignored.
  if (AnsiUpper(s.kilde) == kBuilderWord) return MapConnectString(s.dataBase);
  // Mapped from the settings themselves rather than from the OLE DB text, so
  // that a value holding ";" cannot spill into the next attribute.
  if (!s.server.empty() && !s.dataBase.empty())
    return SqlServerTarget(s.server, s.dataBase, s.bruker, s.passord);
  // Every other non-empty setting uses Kilde as a DSN, even when only one of Server or DataBase is
  // set.
  return DsnTarget(s.kilde, s.dataBase, s.bruker, s.passord);
}

std::string DefaultDatabasePath() {
  // Conf().dataDir is joined to the file name directly, so the path is only right when dataDir
  // ends with a separator; ToHost then gives the host form.
  return HostFs::ToHost(Conf().dataDir + "Tavo.db");
}

std::string SqlDateTimeText(const std::tm& t) {
  char buf[64];
  // tm fields are printed without normalisation; tm_mon counts from 0 and tm_year from 1900, hence
  // the +1 and +1900.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string SqlDateTimeText(std::chrono::system_clock::time_point time) {
  std::time_t tt = std::chrono::system_clock::to_time_t(time);
  std::tm t{};
  // localtime_r is POSIX and converts in the process's local time zone.
  localtime_r(&tt, &t);
  return SqlDateTimeText(t);
}

// ---------------------------------------------------------------------------
// Connections

namespace db_detail {

// One per configured connection, shared through shared_ptr by the DbConnection and by every
// DbQuery or DbCommand made from it, so the session lives until the last holder goes;
// connectionString is for display, while target drives Connect.
struct ConnectionState {
  std::string connectionString;
  DbTarget target;
  bool isDefault = false;  // the embedded default database
  soci::session session;
  bool open = false;
  std::string error;

  // Connects when not connected yet; false with error set on failure.
  bool Connect() {
    // Once open, nothing is redone; a failed connect leaves open false, so the next run tries
    // again from scratch.
    if (open) return true;
    error.clear();
    // A target that could not be mapped fails here with its mapping reason, before any factory is
    // chosen, so the null factory of the kNone case below is never dereferenced.
    if (target.backend == DbBackend::kNone) {
      error = target.error;
      return false;
    }
    try {
      // Creates the data directory of the embedded default before SQLite opens the file inside it.
      if (isDefault) HostFs::ForceDirectories(Conf().dataDir);
      const soci::backend_factory* factory = nullptr;
      switch (target.backend) {
        case DbBackend::kSqlite3:
          factory = soci::factory_sqlite3();
          break;
        case DbBackend::kPostgresql:
          factory = soci::factory_postgresql();
          break;
        case DbBackend::kOdbc:
          factory = soci::factory_odbc();
          break;
        case DbBackend::kNone:
          break;
      }
      soci::connection_parameters params(*factory, target.connect);
      // Never let a driver prompt for missing login data.
      params.set_option(soci::odbc_option_driver_complete, "0");
      session.open(params);
      // Set only after session.open returns; an exception from open leaves open false and the
      // message in error.
      open = true;
    } catch (const std::exception& e) {
      error = ErrorText(e);
    } catch (...) {
      error = "Ukjent databasefeil";
    }
    return open;
  }
};

}  // namespace db_detail

namespace {

// Builds the state without connecting; defaultDb reaches DatabaseTarget only for all-empty
// settings.
std::shared_ptr<db_detail::ConnectionState> NewState(const DatabaseSettings& settings,
                                                     std::string_view defaultDb) {
  auto state = std::make_shared<db_detail::ConnectionState>();
  state->connectionString = ConnectionString(settings);
  state->isDefault = settings.Empty();
  state->target = DatabaseTarget(settings, state->isDefault ? defaultDb : std::string_view());
  return state;
}

std::shared_ptr<db_detail::ConnectionState> NewState(std::string_view iniFile,
                                                     std::string_view section) {
  DatabaseSettings settings = ReadDatabaseSettings(iniFile, section);
  // DefaultDatabasePath, which reads the configuration, is evaluated only for empty settings.
  return NewState(settings, settings.Empty() ? DefaultDatabasePath() : std::string());
}

// The first bound name that the statement does not use as ":name"; empty when
// every one is used. Such a statement is refused before the database sees it
// (the driver would fail in the middle of building the statement).
std::string UnusedParameter(std::string_view sql, const std::vector<db_detail::Param>& params) {
  auto isNameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  // A use counts only when ":name" is followed by a non-name character or the end, so binding "id"
  // against a text holding only ":idx" is reported unused; the search continues past such partial
  // matches. A ":name" in the SQL without a binding is not checked here.
  for (const auto& param : params) {
    std::string mark = ":" + param.name;
    bool used = false;
    for (size_t at = sql.find(mark); at != std::string_view::npos && !used;
         at = sql.find(mark, at + 1)) {
      size_t end = at + mark.size();
      used = end == sql.size() || !isNameChar(sql[end]);
    }
    if (!used) return param.name;
  }
  return {};
}

// What a query or a command checks before it runs: a connection, connected
// now if it was not yet, and no bound name that the statement leaves unused.
// False with the reason in error.
bool ReadyToRun(db_detail::ConnectionState* conn, std::string_view sql,
                const std::vector<db_detail::Param>& params, std::string& error) {
  if (conn == nullptr) {
    error = "Ingen databaseforbindelse";
    return false;
  }
  // While unopened, Connect is tried on every run, so a connection that failed at setup may still
  // succeed later.
  if (!conn->Connect()) {
    error = conn->error;
    return false;
  }
  if (std::string unused = UnusedParameter(sql, params); !unused.empty()) {
    error = "Ukjent parameter: " + unused;
    return false;
  }
  return true;
}

// Binds every parameter to the statement being prepared. The values and
// indicators must stay where they are until the statement is gone.
void BindParams(soci::details::prepare_temp_type& p, std::vector<db_detail::Param>& params,
                std::vector<soci::indicator>& indicators, std::vector<std::string>& nullTexts) {
  // Every slot starts as i_null with an empty text; only null parameters use them, but sizing both
  // once up front keeps their elements at fixed addresses while SOCI holds references.
  indicators.assign(params.size(), soci::i_null);
  nullTexts.assign(params.size(), std::string());
  for (size_t i = 0; i < params.size(); ++i) {
    db_detail::Param& param = params[i];
    // The held alternative chooses the soci::use overload, and each binds by reference to the
    // stored value, so params must stay unchanged until the statement is gone; monostate binds an
    // empty text flagged null.
    if (auto* s = std::get_if<std::string>(&param.value))
      p, soci::use(*s, param.name);
    else if (auto* n = std::get_if<long long>(&param.value))
      p, soci::use(*n, param.name);
    else if (auto* d = std::get_if<double>(&param.value))
      p, soci::use(*d, param.name);
    else if (auto* t = std::get_if<std::tm>(&param.value))
      p, soci::use(*t, param.name);
    else
      p, soci::use(nullTexts[i], indicators[i], param.name);
  }
}

}  // namespace

DbConnection::DbConnection() = default;
DbConnection::~DbConnection() = default;
// A moved-from connection has no state and reads as unopened with empty texts.
DbConnection::DbConnection(DbConnection&&) noexcept = default;
DbConnection& DbConnection::operator=(DbConnection&&) noexcept = default;

bool DbConnection::IsOpen() const {
  return state_ && state_->open;
}

const std::string& DbConnection::ConnectionString() const {
  // Function-local statics give a lasting reference when there is no state.
  static const std::string empty;
  return state_ ? state_->connectionString : empty;
}

const DbTarget& DbConnection::Target() const {
  static const DbTarget none;
  return state_ ? state_->target : none;
}

const std::string& DbConnection::LastError() const {
  static const std::string empty;
  return state_ ? state_->error : empty;
}

// Gives the session only after a successful connect; it never tries to connect itself.
soci::session* DbConnection::Session() {
  return IsOpen() ? &state_->session : nullptr;
}

// The returned connection keeps its state even after a failed connect, so LastError works and
// later runs retry; only an exception while building the state leaves it without one.
DbConnection OpenConnection(std::string_view iniFile, std::string_view section) {
  DbConnection connection;
  try {
    connection.state_ = NewState(iniFile, section);
    if (!connection.state_->Connect()) ShowFailure(kDbConnectionCaption, connection.state_->error);
  } catch (const std::exception& e) {
    ShowFailure(kDbConnectionCaption, ErrorText(e));
  } catch (...) {
    ShowFailure(kDbConnectionCaption, "Ukjent databasefeil");
  }
  return connection;
}

// Same path as OpenConnection without a box; if building the state throws, the state is dropped,
// so the result reads as unopened with an empty LastError.
DbConnection ConnectQuietly(const DatabaseSettings& settings, std::string_view defaultDb) {
  DbConnection connection;
  try {
    connection.state_ = NewState(settings, defaultDb);
    connection.state_->Connect();
  } catch (...) {
    connection.state_.reset();
  }
  return connection;
}

// ---------------------------------------------------------------------------
// Parameters

void DbParams::Set(std::string_view name, DbValue value) {
  // Exact, case-sensitive name search; a repeated name is overwritten in place, so BindParams sees
  // names in the order they were first bound.
  for (auto& p : params_)
    if (p.name == name) {
      p.value = std::move(value);
      return;
    }
  params_.push_back({std::string(name), std::move(value)});
}

// ---------------------------------------------------------------------------
// Queries

struct DbQuery::Cursor {
  // The cursor's own copy of the parameters and their null slots, since the statement's bindings
  // point into them.
  std::vector<db_detail::Param> params;
  std::vector<soci::indicator> indicators;
  std::vector<std::string> nullTexts;
  soci::row row;
  // Declared last, so it is destroyed first, before the bound values and the row it fills.
  std::unique_ptr<soci::statement> statement;
  // Starts true, so a cursor that has not yet executed reads as past the end.
  bool eof = true;
};

DbQuery::DbQuery() = default;
DbQuery::~DbQuery() {
  // Close swallows exceptions from statement teardown, which must not leave a destructor.
  Close();
}
DbQuery::DbQuery(DbQuery&&) noexcept = default;
DbQuery& DbQuery::operator=(DbQuery&& other) noexcept {
  if (this == &other) return *this;
  // The open statement goes before the connection it runs on.
  Close();
  conn_ = std::move(other.conn_);
  sql_ = std::move(other.sql_);
  params_ = std::move(other.params_);
  cursor_ = std::move(other.cursor_);
  error_ = std::move(other.error_);
  return *this;
}

// Any change to the SQL or the parameters closes the open cursor, which was prepared from the old
// text and bindings.
void DbQuery::SetSql(std::string_view sql) {
  Close();
  sql_ = std::string(sql);
}

void DbQuery::AddSql(std::string_view line) {
  Close();
  // Lines are joined with a newline; the first line gets no separator.
  if (!sql_.empty()) sql_ += '\n';
  sql_ += line;
}

const std::string& DbQuery::Sql() const {
  return sql_;
}

DbQuery& DbQuery::BindNull(std::string_view name) {
  Close();
  params_.BindNull(name);
  return *this;
}

void DbQuery::ClearParams() {
  Close();
  params_.Clear();
}

// Closes first, so a failed Open leaves the query inactive with the reason in error_; parameters
// are copied into the cursor, so later Bind calls cannot move values under a live statement.
bool DbQuery::Open() {
  Close();
  error_.clear();
  if (!ReadyToRun(conn_.get(), sql_, params_.params(), error_)) return false;
  try {
    auto cursor = std::make_unique<Cursor>();
    cursor->params = params_.params();
    soci::details::prepare_temp_type p = (conn_->session.prepare << sql_);
    BindParams(p, cursor->params, cursor->indicators, cursor->nullTexts);
    // into(row) lets SOCI describe the columns at run time, so FieldCount and the names come from
    // the result itself.
    p, soci::into(cursor->row);
    cursor->statement = std::make_unique<soci::statement>(p);
    // execute(true) runs the statement and fetches the first row; false means no rows, so Eof is
    // true at once.
    cursor->eof = !cursor->statement->execute(true);
    // cursor_ is set only after execute returned, so Active stays false on any failure.
    cursor_ = std::move(cursor);
    return true;
  } catch (const std::exception& e) {
    error_ = ErrorText(e);
  } catch (...) {
    error_ = "Ukjent databasefeil";
  }
  return false;
}

void DbQuery::Close() {
  try {
    // Destroying the cursor destroys the statement; an exception from that is swallowed, so every
    // setter and the destructor can call Close.
    cursor_.reset();
  } catch (...) {
  }
}

bool DbQuery::Active() const {
  return cursor_ != nullptr;
}

bool DbQuery::Eof() const {
  // No cursor reads as Eof, so the field readers on a closed query return their defaults.
  return !cursor_ || cursor_->eof;
}

bool DbQuery::Next() {
  if (Eof()) return false;
  try {
    // A fetch failure ends the rows and records error_, so a read loop stops instead of repeating
    // the same row.
    cursor_->eof = !cursor_->statement->fetch();
  } catch (const std::exception& e) {
    error_ = ErrorText(e);
    cursor_->eof = true;
  } catch (...) {
    error_ = "Ukjent databasefeil";
    cursor_->eof = true;
  }
  return !cursor_->eof;
}

const std::string& DbQuery::LastError() const {
  return error_;
}

int DbQuery::FieldCount() const {
  return cursor_ ? static_cast<int>(cursor_->row.size()) : 0;
}

std::string DbQuery::FieldName(int index) const {
  // FieldCount is 0 without a cursor, so any index then gives an empty name.
  if (index < 0 || index >= FieldCount()) return {};
  try {
    return cursor_->row.get_properties(static_cast<size_t>(index)).get_name();
  } catch (...) {
    return {};
  }
}

int DbQuery::FieldIndex(std::string_view name) const {
  // Scans with Windows-1252 case folding on every call; when names repeat, the first matching
  // column wins.
  for (int i = 0; i < FieldCount(); ++i)
    if (SameText(FieldName(i), name)) return i;
  return -1;
}

namespace {

// The value of a field of the current row; monostate for null.
DbValue FieldValue(const soci::row& row, size_t i) {
  // Null is tested before the type, so a null of any column type reads as monostate.
  if (row.get_indicator(i) == soci::i_null) return std::monostate{};
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
      return row.get<std::string>(i);
    case soci::dt_double:
      return row.get<double>(i);
    case soci::dt_integer:
      // Every integer type is widened to long long, leaving callers one integer alternative.
      return static_cast<long long>(row.get<int>(i));
    case soci::dt_long_long:
      return row.get<long long>(i);
    case soci::dt_unsigned_long_long:
      return static_cast<long long>(row.get<unsigned long long>(i));
    case soci::dt_date:
      return row.get<std::tm>(i);
    // Blobs are not read and come out as null.
    case soci::dt_blob:
      break;
  }
  return std::monostate{};
}

bool ParseDateTime(const std::string& text, std::tm& t) {
  int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  // The %c fields take the date separators; a result of 5 means a date alone, and 8 means a date
  // with a time.
  int n = std::sscanf(text.c_str(), "%d%c%d%c%d %d:%d:%d", &a, &sep1, &b, &sep2, &c, &h, &mi, &s);
  // A partial time such as hours and minutes alone gives 7 and is refused.
  if (n != 5 && n != 8) return false;
  if (n == 5) h = mi = s = 0;
  int year, month, day;
  // "-" separators put the year first, "." separators put the day first; mixed separators fail.
  if (sep1 == '-' && sep2 == '-') {
    year = a, month = b, day = c;
  } else if (sep1 == '.' && sep2 == '.') {
    day = a, month = b, year = c;
  } else {
    return false;
  }
  // Day is checked against 1 to 31 alone, not against the month; seconds up to 60 pass.
  if (month < 1 || month > 12 || day < 1 || day > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return false;
  t = std::tm{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // tm_isdst -1 leaves daylight saving undetermined.
  t.tm_isdst = -1;
  return true;
}

}  // namespace

bool DbQuery::IsNull(std::string_view name) const {
  int i = FieldIndex(name);
  // Unknown names and the no-row state both read as null, as does an exception while reading.
  if (i < 0 || Eof()) return true;
  try {
    return std::holds_alternative<std::monostate>(FieldValue(cursor_->row, static_cast<size_t>(i)));
  } catch (...) {
    return true;
  }
}

// Reals use %.15g, so 0.1 prints "0.1" and 1e20 prints "1e+20"; dates use SqlDateTimeText, and
// null or unreadable values give an empty string.
std::string DbQuery::AsString(std::string_view name) const {
  int i = FieldIndex(name);
  if (i < 0 || Eof()) return {};
  try {
    DbValue v = FieldValue(cursor_->row, static_cast<size_t>(i));
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", *d);
      return buf;
    }
    if (auto* t = std::get_if<std::tm>(&v)) return SqlDateTimeText(*t);
  } catch (...) {
  }
  return {};
}

long long DbQuery::AsInt(std::string_view name, long long def) const {
  int i = FieldIndex(name);
  if (i < 0 || Eof()) return def;
  try {
    DbValue v = FieldValue(cursor_->row, static_cast<size_t>(i));
    if (auto* n = std::get_if<long long>(&v)) return *n;
    // Reals are truncated toward zero, so 2.9 gives 2.
    if (auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
      std::string t = Trim(*s);
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(t.c_str(), &end, 10);
      // Text must be a whole base-10 integer after trimming: "12" gives 12, while "12a", "" or a
      // value beyond the range (errno set) give def.
      if (!t.empty() && end && *end == '\0' && errno == 0) return n;
    }
  } catch (...) {
  }
  return def;
}

double DbQuery::AsReal(std::string_view name, double def) const {
  int i = FieldIndex(name);
  if (i < 0 || Eof()) return def;
  try {
    DbValue v = FieldValue(cursor_->row, static_cast<size_t>(i));
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
    if (auto* s = std::get_if<std::string>(&v)) {
      std::string t = Trim(*s);
      char* end = nullptr;
      // strtod follows the current C locale's decimal point and also accepts forms such as "1e3";
      // any trailing character gives def.
      double d = std::strtod(t.c_str(), &end);
      if (!t.empty() && end && *end == '\0') return d;
    }
  } catch (...) {
  }
  return def;
}

// A date column is copied; a text goes through ParseDateTime; numbers, null and failed parses give
// false and leave time unchanged.
bool DbQuery::AsDateTime(std::string_view name, std::tm& time) const {
  int i = FieldIndex(name);
  if (i < 0 || Eof()) return false;
  try {
    DbValue v = FieldValue(cursor_->row, static_cast<size_t>(i));
    if (auto* t = std::get_if<std::tm>(&v)) {
      time = *t;
      return true;
    }
    if (auto* s = std::get_if<std::string>(&v)) return ParseDateTime(Trim(*s), time);
  } catch (...) {
  }
  return false;
}

// The query holds a fresh state of its own and connects only at Open; an unmappable target is
// shown here, while a connect failure surfaces later through Open's LastError.
DbQuery PrepareQuery(std::string_view iniFile, std::string_view section, std::string_view sql) {
  DbQuery query;
  try {
    query.conn_ = NewState(iniFile, section);
    query.SetSql(sql);
    if (query.conn_->target.backend == DbBackend::kNone)
      ShowFailure(kDbConnectionStringCaption, query.conn_->target.error);
  } catch (const std::exception& e) {
    ShowFailure(kDbConnectionStringCaption, ErrorText(e));
  } catch (...) {
    ShowFailure(kDbConnectionStringCaption, "Ukjent databasefeil");
  }
  return query;
}

// Shares the connection's state; a connection without state yields a query whose Open fails with
// the no-connection error.
DbQuery PrepareQuery(DbConnection& connection, std::string_view sql) {
  DbQuery query;
  try {
    query.conn_ = connection.state_;
    query.SetSql(sql);
  } catch (const std::exception& e) {
    ShowFailure(kDbConnectionCaption, ErrorText(e));
  } catch (...) {
    ShowFailure(kDbConnectionCaption, "Ukjent databasefeil");
  }
  return query;
}

// ---------------------------------------------------------------------------
// Commands

DbCommand::DbCommand() = default;
DbCommand::~DbCommand() = default;
DbCommand::DbCommand(DbCommand&&) noexcept = default;
DbCommand& DbCommand::operator=(DbCommand&&) noexcept = default;

DbCommand& DbCommand::BindNull(std::string_view name) {
  params_.BindNull(name);
  return *this;
}

bool DbCommand::Execute(std::string_view sql) {
  error_.clear();
  affected_ = -1;
  // Parameters are taken and cleared before any check, so a failed Execute forgets them as well.
  std::vector<db_detail::Param> params = params_.params();
  params_.Clear();
  if (!ReadyToRun(conn_.get(), sql, params, error_)) return false;
  try {
    // Declared before the statement, so they outlive it within this scope.
    std::vector<soci::indicator> indicators;
    std::vector<std::string> nullTexts;
    soci::details::prepare_temp_type p = (conn_->session.prepare << sql);
    BindParams(p, params, indicators, nullTexts);
    soci::statement statement(p);
    statement.execute(true);
    // affected_ stays -1 unless execute returned.
    affected_ = statement.get_affected_rows();
    return true;
  } catch (const std::exception& e) {
    error_ = ErrorText(e);
  } catch (...) {
    error_ = "Ukjent databasefeil";
  }
  return false;
}

// Only copies the shared state; nothing connects until Execute, and a connection without state
// gives a command whose every Execute fails.
DbCommand PrepareCommand(DbConnection& connection) {
  DbCommand command;
  try {
    command.conn_ = connection.state_;
  } catch (...) {
    ShowFailure(kDbConnectionCaption, "Ukjent databasefeil");
  }
  return command;
}

// Any reason for failure stays in command.LastError().
bool ExecuteCommand(DbCommand& command, std::string_view sql) {
  return command.Execute(sql);
}

}  // namespace tavo
