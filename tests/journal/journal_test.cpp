// The transfer journal's table and its writer, on SQLite and on a real
// PostgreSQL server: records come back as they went in, the filters of
// tavo history, the retention, and a journal that cannot be written.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "journal/journal_backend.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "support/ini_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using test::JournalBackend;

// 14.12.2026 10:00:00 UTC.
const Clock::time_point kT0 = Clock::from_time_t(1797242400);

// Builds a record for a program name. The program path becomes /srv/nc/M<machine>/<program>, and
// size and hash are taken from the name itself: Record(3, "O1234.NC", ...) gives
// "/srv/nc/M3/O1234.NC" with size 8. kSent and kFetched count as outgoing, and every other result
// as incoming.
TransferRecord Record(int machine, const std::string& program, TransferResult result,
                      Clock::time_point time, const std::string& server = "cell-a") {
  TransferRecord r;
  r.time = time;
  r.server = server;
  r.machine = machine;
  r.machineName = "MASKIN" + std::to_string(machine);
  r.direction = result == TransferResult::kSent || result == TransferResult::kFetched
                    ? TransferDirection::kOut
                    : TransferDirection::kIn;
  r.protocol = "STANDARD";
  r.program = "/srv/nc/M" + std::to_string(machine) + "/" + program;
  r.size = program.size();
  Sha256 h;
  h.Update(program);
  r.sha256 = h.Finish();
  r.durationMs = 1234;
  r.result = result;
  r.text = "Data lagret";
  return r;
}

class JournalTest : public test::IniFixture, public testing::WithParamInterface<JournalBackend> {
 protected:
  // A missing PostgreSQL server skips the test rather than failing it. The server is set to
  // "cell-a" so that records made with the default server belong to this store's installation.
  void SetUp() override {
    std::string section, why;
    if (!test::FreshJournalSection(GetParam(), section, why)) GTEST_SKIP() << why;
    UseIni("[Program]\r\n" + section);
    settings = ReadJournalSettings();
    settings.server = "cell-a";
    std::string error;
    ASSERT_TRUE(store.Open(settings, error)) << error;
  }
  std::vector<TransferRecord> All() {
    std::vector<TransferRecord> out;
    std::string error;
    EXPECT_TRUE(store.Query({}, out, error)) << error;
    return out;
  }
  // Only the ids are returned, in the order the query gives them.
  std::vector<std::int64_t> Ids(const JournalFilter& filter) {
    std::vector<TransferRecord> out;
    std::string error;
    EXPECT_TRUE(store.Query(filter, out, error)) << error;
    std::vector<std::int64_t> ids;
    for (const auto& r : out)
      ids.push_back(r.id);
    return ids;
  }

  JournalSettings settings;
  JournalStore store;
};

TEST_P(JournalTest, RecordsComeBackAsTheyWentIn) {
  TransferRecord a = Record(3, "O1234.NC", TransferResult::kReceived, kT0 + 1ms);
  // The system's own text encoding, a quote that would end an SQL string,
  // and a row text far past its column's bound.
  TransferRecord b = Record(12, "Bl\xE5 fr\xE6s'.NC", TransferResult::kCut, kT0 + 2s);
  b.machineName = "DREIEBENK \xD8ST";
  b.direction = TransferDirection::kOut;
  b.protocol = "FTP";
  b.sha256.clear();
  b.size = 0;
  b.text = std::string(3000, 'x');
  std::string error;
  ASSERT_TRUE(store.Insert(a, error)) << error;
  ASSERT_TRUE(store.Insert(b, error)) << error;

  std::vector<TransferRecord> got = All();
  ASSERT_EQ(got.size(), 2u);
  // Ids increase in insert order.
  EXPECT_LT(got[0].id, got[1].id);
  // Only the text is cut, to kMaxText. Every other field, including the empty hash and zero size,
  // must come back exactly.
  b.text.resize(JournalStore::kMaxText);
  for (size_t i = 0; i < 2; ++i) {
    const TransferRecord& want = i == 0 ? a : b;
    const TransferRecord& r = got[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.time, want.time);
    EXPECT_EQ(r.server, want.server);
    EXPECT_EQ(r.machine, want.machine);
    EXPECT_EQ(r.machineName, want.machineName);
    EXPECT_EQ(r.direction, want.direction);
    EXPECT_EQ(r.protocol, want.protocol);
    EXPECT_EQ(r.program, want.program);
    EXPECT_EQ(r.size, want.size);
    EXPECT_EQ(r.sha256, want.sha256);
    EXPECT_EQ(r.durationMs, want.durationMs);
    EXPECT_EQ(r.result, want.result);
    EXPECT_EQ(r.text, want.text);
  }
  // Name() is the program's last path part in upper case, in the system's own encoding.
  EXPECT_EQ(got[1].Name(), "BL\xC5 FR\xC6S'.NC");

  // Opening it again finds the tables as they are.
  JournalStore again;
  ASSERT_TRUE(again.Open(settings, error)) << error;
  std::vector<TransferRecord> out;
  ASSERT_TRUE(again.Query({}, out, error)) << error;
  EXPECT_EQ(out.size(), 2u);
}

TEST_P(JournalTest, FiltersSelectByMachineProgramAndTime) {
  const std::vector<TransferRecord> records = {
      Record(1, "O100.NC", TransferResult::kReceived, kT0),                 // id 1
      Record(1, "O100.NC", TransferResult::kSent, kT0 + 24h),               // id 2
      Record(2, "O100.H", TransferResult::kSent, kT0 + 25h),                // id 3
      Record(1, "O1000.NC", TransferResult::kSent, kT0 + 26h),              // id 4
      Record(1, "O100.NC", TransferResult::kFetched, kT0 + 27h, "cell-b"),  // id 5
      Record(2, "A_B.NC", TransferResult::kRefused, kT0 + 48h),             // id 6
      Record(2, "AXB.NC", TransferResult::kRefused, kT0 + 49h),             // id 7
  };
  std::string error;
  for (const auto& r : records)
    ASSERT_TRUE(store.Insert(r, error)) << error;
  std::vector<std::int64_t> all = Ids({});
  ASSERT_EQ(all.size(), records.size());
  // Maps a record's 1-based insert position to the id the backend actually gave it, since the
  // numbering need not start at 1.
  auto id = [&](int n) { return all[static_cast<size_t>(n - 1)]; };

  // Traces: "O100" without an extension matches O100.NC and O100.H but not O1000.NC. since
  // includes kT0+25h (id 3), and until excludes kT0+26h (id 4). newest picks the last records but
  // keeps them in ascending order.
  struct Case {
    const char* what;
    JournalFilter filter;
    std::vector<int> want;
  } cases[] = {
      {"everything, oldest first", {}, {1, 2, 3, 4, 5, 6, 7}},
      {"one machine of this installation", {.machine = 1, .server = "cell-a"}, {1, 2, 4}},
      {"the same number on another installation", {.machine = 1, .server = "cell-b"}, {5}},
      {"a program by its whole name, any letter case", {.program = "o100.nc"}, {1, 2, 5}},
      {"a program without its extension", {.program = "O100"}, {1, 2, 3, 5}},
      {"a program given with its directory", {.program = "/x/y/O1000.NC"}, {4}},
      {"an underscore is no wildcard", {.program = "A_B"}, {6}},
      {"since a time", {.since = kT0 + 25h}, {3, 4, 5, 6, 7}},
      {"between two times", {.since = kT0 + 24h, .until = kT0 + 26h}, {2, 3}},
      {"all at once",
       {.machine = 1, .server = "cell-a", .program = "O100", .since = kT0 + 1s},
       {2}},
      {"nothing", {.program = "O999"}, {}},
      {"the newest two, still oldest first", {.newest = 2}, {6, 7}},
      {"the newest of one machine", {.machine = 1, .server = "cell-a", .newest = 1}, {4}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> want;
    for (int n : c.want)
      want.push_back(id(n));
    EXPECT_EQ(Ids(c.filter), want) << c.what;
  }
}

TEST_P(JournalTest, TheWriterKeepsOnlyTheRetentionOfItsOwnRecords) {
  const auto now = Clock::now();
  std::string error;
  ASSERT_TRUE(store.Insert(Record(1, "OLD.NC", TransferResult::kSent, now - 40 * 24h), error));
  ASSERT_TRUE(store.Insert(Record(1, "KEPT.NC", TransferResult::kSent, now - 20 * 24h), error));
  ASSERT_TRUE(
      store.Insert(Record(1, "OTHER.NC", TransferResult::kSent, now - 40 * 24h, "cell-b"), error));
  // With 30 days, OLD (40 days, cell-a) goes and KEPT (20 days) stays. OTHER is 40 days old but
  // belongs to cell-b, so it stays too.
  settings.days = 30;
  std::vector<std::string> reports;
  {
    JournalWriter writer(settings, [&](int, const std::string& text) { reports.push_back(text); });
    writer.Start();
    TransferRecord fresh = Record(4, "NEW.NC", TransferResult::kReceived, now);
    fresh.server.clear();  // the writer's installation
    writer.Record(fresh);
    // The block ends the writer's life before the store is read.
    ASSERT_TRUE(writer.Flush(10s));
  }
  std::vector<std::string> names;
  for (const auto& r : All())
    names.push_back(r.Name() + "@" + r.server);
  // All() lists the rows by time: OTHER was inserted last of the three but is the oldest.
  EXPECT_EQ(names,
            (std::vector<std::string>{"OTHER.NC@cell-b", "KEPT.NC@cell-a", "NEW.NC@cell-a"}));
  EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
}

TEST_P(JournalTest, AFullQueueDropsRecordsAndSaysSoOnce) {
  std::mutex mutex;
  std::vector<std::string> reports;
  // The limit is 3 with five records queued before Start, so P4 and P5 are dropped. Machine 2 gets
  // one note at the first drop, and machine 0 gets a count of 2 once the writer catches up.
  JournalWriter writer(
      settings,
      [&](int machine, const std::string& text) {
        // The reporter may be called from the writer's thread, so the list is guarded.
        std::lock_guard lock(mutex);
        reports.push_back(std::to_string(machine) + ": " + text);
      },
      /*queueLimit=*/3);
  // Not started yet: nothing leaves the queue.
  for (int i = 1; i <= 5; ++i)
    writer.Record(Record(2, "P" + std::to_string(i) + ".NC", TransferResult::kSent,
                         Clock::now() + std::chrono::milliseconds(i)));
  writer.Start();
  ASSERT_TRUE(writer.Flush(10s));
  std::vector<std::string> names;
  for (const auto& r : All())
    names.push_back(r.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"P1.NC", "P2.NC", "P3.NC"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "2: Overf\xF8ringsjournalen henger etter; overf\xF8ringer blir ikke skrevet i "
                "journalen f\xF8r den har tatt igjen",
                "0: 2 overf\xF8ringer ble ikke skrevet i journalen fordi den hang etter"}));
}

// Every JournalTest runs once for each backend, named by JournalBackendName.
INSTANTIATE_TEST_SUITE_P(Backends, JournalTest,
                         testing::Values(JournalBackend::kSqlite, JournalBackend::kPostgres),
                         test::JournalBackendName);

class JournalFailureTest : public test::IniFixture {};

// A journal that cannot be written never holds up or fails the one who
// records: each record it loses is one line for its machine.
TEST_F(JournalFailureTest, AJournalThatCannotBeWrittenIsReportedPerRecord) {
  struct Case {
    const char* what;
    std::string journal;
    const char* reason;  // in the text reported
  } cases[] = {
      {"a file in a directory that cannot be made",
       "Kilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" + dir_.path() + "/fil/under/Journal.db",
       ""},
      {"a server that is not there",
       "Kilde=CONNECTIONBUILDER\r\nDataBase=postgresql://host=127.0.0.1 port=1 dbname=x "
       "connect_timeout=2",
       ""},
      {"a database other than SQLite or PostgreSQL", "Kilde=Verktoy\r\n",
       "Overf\xF8ringsjournalen m\xE5 ligge i SQLite eller PostgreSQL"},
  };
  // "fil" is a file, so no directory can be made under it for the SQLite case.
  dir_.Write("fil", "a file, not a directory");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni("[Journal]\r\n" + c.journal + "\r\n");
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> reports;
    JournalWriter writer(ReadJournalSettings(), [&](int machine, const std::string& text) {
      std::lock_guard lock(mutex);
      reports.emplace_back(machine, text);
    });
    writer.Start();
    auto t0 = std::chrono::steady_clock::now();
    writer.Record(Record(5, "O5.NC", TransferResult::kReceived, kT0));
    // Handing in a record stays under 100 ms even though the open is failing.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "handing in must not wait";
    // 30 s leaves room for the two-second connect timeout.
    ASSERT_TRUE(writer.Flush(30s));
    std::lock_guard lock(mutex);
    // There are two reports: the failed open on machine 0, then the lost record on machine 5. An
    // empty reason is found in any text, so only the third case checks its reason.
    ASSERT_EQ(reports.size(), 2u) << testing::PrintToString(reports);
    EXPECT_EQ(reports[0].first, 0);
    EXPECT_TRUE(reports[0].second.starts_with("Overf\xF8ringsjournalen kan ikke \xE5pnes: "))
        << reports[0].second;
    EXPECT_EQ(reports[1].first, 5);
    EXPECT_TRUE(reports[1].second.starts_with(
        "Overf\xF8ringen av O5.NC (mottatt) kunne ikke skrives i overf\xF8ringsjournalen: "))
        << reports[1].second;
    EXPECT_NE(reports[1].second.find(c.reason), std::string::npos) << reports[1].second;
  }
}

// The program stops while the journal fails: it is not waited for record
// by record.
TEST_F(JournalFailureTest, AtTheStopWhatAFailingJournalHoldsIsGivenUp) {
  // The journal file would go under the file "fil", so opening fails.
  UseIni("[Journal]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" + dir_.path() +
         "/fil/Journal.db\r\n");
  dir_.Write("fil", "a file, not a directory");
  std::vector<std::string> reports;
  {
    JournalWriter writer(ReadJournalSettings(), [&](int machine, const std::string& text) {
      reports.push_back(std::to_string(machine) + ": " + text);
    });
    for (int i = 1; i <= 3; ++i)
      writer.Record(Record(i, "O" + std::to_string(i) + ".NC", TransferResult::kSent, kT0));
    // Stop comes before Start. The open failure and the first record's failure are reported, and
    // the other two records are only counted as given up at the stop.
    writer.Stop();
    writer.Start();
  }
  const std::vector<std::string> starts = {
      "0: Overf\xF8ringsjournalen kan ikke \xE5pnes: ",
      "1: Overf\xF8ringen av O1.NC (sendt) kunne ikke skrives",
      "0: 2 overf\xF8ringer ble ikke skrevet i journalen da programmet stoppet",
  };
  ASSERT_EQ(reports.size(), starts.size()) << testing::PrintToString(reports);
  for (size_t i = 0; i < starts.size(); ++i)
    EXPECT_TRUE(reports[i].starts_with(starts[i])) << reports[i];
}

TEST(JournalTimeTest, TheTimeColumnIsUtcWithMilliseconds) {
  // kT0 + 1234 ms prints as 10:00:01.234. Parsing needs exactly that form: the milliseconds are
  // required, and any trailing character is rejected.
  EXPECT_EQ(JournalStore::TimeText(kT0 + 1234ms), "2026-12-14 10:00:01.234");
  Clock::time_point back;
  ASSERT_TRUE(JournalStore::ParseTimeText("2026-12-14 10:00:01.234", back));
  EXPECT_EQ(back, kT0 + 1234ms);
  for (const char* bad : {"", "2026-12-14", "2026-12-14 10:00:01", "2026-12-14 10:00:01.234x"})
    EXPECT_FALSE(JournalStore::ParseTimeText(bad, back)) << bad;
}

}  // namespace
}  // namespace tavo
