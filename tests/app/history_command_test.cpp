// tavo history: the transfer journal as a table and as JSON, with its
// filters, through the real program.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal_store.h"
#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// 14.12.2026 10:00:00 UTC.
const Clock::time_point kT0 = Clock::from_time_t(1797242400);

// The ini sets ExeKatalog to the test directory, where the journal lies, and [Journal] Navn to
// "celle", the name matched against each record's server. TZ=UTC makes the printed local times the
// UTC times of the records.
class HistoryCommand : public test::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // The data directory (where the journal lies) is the test's directory.
    UseIni("[Journal]\r\nNavn=celle\r\n");
    env_["TZ"] = "UTC";
  }
  // Rewrites Tavo.ini, so a test can switch to a different [Journal] section between runs.
  void UseIni(const std::string& journal) {
    ini_ = dir_.Write("Tavo.ini", "[Program]\r\nExeKatalog=" + dir_.path() + "\r\n" + journal);
  }
  // Puts the ini path and "history" before the test's own arguments.
  ProcessResult History(std::vector<std::string> args) {
    args.insert(args.begin(), {ini_, "history"});
    return Tavo(args);
  }
  // Three transfers: two of this installation's, one of another's sharing
  // the journal.
  void Fill() {
    // The store is opened directly on the file the command reads, so the records are written
    // outside the program under test.
    JournalSettings settings;
    settings.defaultFile = dir_ / "Journal.db";
    JournalStore store;
    std::string error;
    ASSERT_TRUE(store.Open(settings, error)) << error;
    auto record = [](Clock::time_point time, const char* server, int machine, const char* name,
                     TransferDirection direction, const char* protocol, const char* program,
                     std::uint64_t size, const char* sha, TransferResult result, const char* text) {
      TransferRecord r;
      r.time = time;
      r.server = server;
      r.machine = machine;
      r.machineName = name;
      r.direction = direction;
      r.protocol = protocol;
      r.program = program;
      r.size = size;
      r.sha256 = sha;
      r.durationMs = 250;
      r.result = result;
      r.text = text;
      return r;
    };
    const std::string a(64, 'a');
    // Records are inserted in this order, which gives them ids 1, 2 and 3, as the JSON output
    // shows.
    for (const TransferRecord& r : {
             record(kT0 + 500ms, "celle", 1, "DMG", TransferDirection::kIn, "STANDARD",
                    "/srv/nc/O1234.NC", 38,
                    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                    TransferResult::kReceived, "Data lagret"),
             record(kT0 + 1h, "celle", 2, "DREIEBENK \xD8", TransferDirection::kOut, "FTP",
                    "/srv/nc/M2/O1234.NC", 38,
                    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
                    TransferResult::kFetched, "Fil hentet"),
             record(kT0 + 2h, "celle-2", 1, "HURON", TransferDirection::kOut, "STANDARD",
                    "/srv/x/O77.NC", 0, "", TransferResult::kRefused,
                    "Fil sendt: Ugyldig filnavn \"..\\O77\""),
         })
      ASSERT_TRUE(store.Insert(r, error)) << error;
  }

  std::string ini_;
};

// Column widths follow the widest value. Maskin fits "2 DREIEBENK" plus one letter, Server fits
// "celle-2", and Program fits the longest path. The SHA-256 column shows the first 12 hex digits,
// or "-" when empty.
const std::string kHeader =
    "Tid                  Server   Maskin         Retning  Protokoll  Resultat  Byte  SHA-256"
    "       Program              Tekst\n";
const std::string kRow1 =
    "14.12.2026 10:00:00  celle    1 DMG          inn      STANDARD   mottatt   38    0123456789ab"
    "  /srv/nc/O1234.NC     Data lagret\n";
const std::string kRow2 =
    "14.12.2026 11:00:00  celle    2 DREIEBENK \xC3\x98  ut       FTP        hentet    38    "
    "fedcba987654  /srv/nc/M2/O1234.NC  Fil hentet\n";
const std::string kRow3 =
    "14.12.2026 12:00:00  celle-2  1 HURON        ut       STANDARD   avvist    0     -         "
    "    /srv/x/O77.NC        Fil sendt: Ugyldig filnavn \"..\\O77\"\n";

// The columns are as wide as what they show.
const std::string kMachine1 =
    "Tid                  Server  Maskin  Retning  Protokoll  Resultat  Byte  SHA-256       "
    "Program           Tekst\n"
    "14.12.2026 10:00:00  celle   1 DMG   inn      STANDARD   mottatt   38    0123456789ab  "
    "/srv/nc/O1234.NC  Data lagret\n";
// Without the celle-2 row, the Server column narrows to the width of its heading.
const std::string kNarrowHeader =
    "Tid                  Server  Maskin         Retning  Protokoll  Resultat  Byte  SHA-256       "
    "Program              Tekst\n";
const std::string kNarrow1 =
    "14.12.2026 10:00:00  celle   1 DMG          inn      STANDARD   mottatt   38    0123456789ab  "
    "/srv/nc/O1234.NC     Data lagret\n";
const std::string kNarrow2 =
    "14.12.2026 11:00:00  celle   2 DREIEBENK \xC3\x98  ut       FTP        hentet    38    "
    "fedcba987654  /srv/nc/M2/O1234.NC  Fil hentet\n";

// A journal file that was never created reads as empty in both formats. Reading must not create
// the file.
TEST_F(HistoryCommand, AJournalNeverWrittenIsEmptyAndStaysUnmade) {
  for (const char* format : {"", "--json"}) {
    ProcessResult r =
        History(*format ? std::vector<std::string>{format} : std::vector<std::string>{});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, *format ? "[]\n" : "Ingen overf\xC3\xB8ringer funnet.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Journal.db"));
}

// --program ignores letter case and matches both O1234.NC paths. O77 belongs to celle-2, so it is
// not machine 1 of this installation. --since 10:30 drops only the first row. A since of 11:00:00
// with an until of 12:00 keeps row 2 but not the row at exactly 12:00. An until with only a date
// excludes every row of that day.
TEST_F(HistoryCommand, TheTableAndItsFilters) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, kHeader + kRow1 + kRow2 + kRow3},
      // Machine 1 of this installation, not the other's machine 1.
      {{"--machine", "1"}, kMachine1},
      {{"--program", "o1234"}, kNarrowHeader + kNarrow1 + kNarrow2},
      {{"--program", "O77.NC", "--machine", "1"}, "Ingen overf\xC3\xB8ringer funnet.\n"},
      {{"--since", "2026-12-14 10:30"}, kHeader + kRow2 + kRow3},
      {{"--since", "14.12.2026 11:00:00", "--until", "2026-12-14T12:00"}, kNarrowHeader + kNarrow2},
      {{"--until", "14.12.2026"}, "Ingen overf\xC3\xB8ringer funnet.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = History(c.args);
    EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }
}

// JSON carries the full hash and text with quotes and backslashes escaped, the time in UTC with
// milliseconds, and the file name separately as "navn". --program O77 finds O77.NC.
TEST_F(HistoryCommand, JsonHasTheWholeValues) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  ProcessResult r = History({"--json", "--program", "O77"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "{\"id\":3,\"tid\":\"2026-12-14T12:00:00.000Z\",\"server\":\"celle-2\",\"maskin\":1,"
            "\"maskinnavn\":\"HURON\",\"retning\":\"ut\",\"protokoll\":\"STANDARD\","
            "\"program\":\"/srv/x/O77.NC\",\"navn\":\"O77.NC\",\"storrelse\":0,\"sha256\":\"\","
            "\"varighet_ms\":250,\"resultat\":\"avvist\","
            "\"tekst\":\"Fil sendt: Ugyldig filnavn \\\"..\\\\O77\\\"\"}\n"
            "]\n");
  r = History({"--json", "--machine", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "{\"id\":2,\"tid\":\"2026-12-14T11:00:00.000Z\",\"server\":\"celle\",\"maskin\":2,"
            "\"maskinnavn\":\"DREIEBENK \xC3\x98\",\"retning\":\"ut\",\"protokoll\":\"FTP\","
            "\"program\":\"/srv/nc/M2/O1234.NC\",\"navn\":\"O1234.NC\",\"storrelse\":38,"
            "\"sha256\":\"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\","
            "\"varighet_ms\":250,\"resultat\":\"hentet\",\"tekst\":\"Fil hentet\"}\n"
            "]\n");
}

// Bad filters exit with code 2: a machine outside 1..100, an impossible month or hour, and a
// --program with no value, which counts as an unknown argument.
TEST_F(HistoryCommand, BadArgumentsAndAJournalThatCannotBeRead) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  } cases[] = {
      {{"--machine", "0"}, 2, "--machine må være et maskinnummer 1..100"},
      {{"--since", "i går"}, 2, "--since må være en dato (ÅÅÅÅ-MM-DD eller DD.MM.ÅÅÅÅ): i går"},
      {{"--until", "2026-13-01"}, 2, "--until må være en dato"},
      {{"--since", "2026-12-14 25:00"}, 2, "--since må være en dato"},
      {{"--program"}, 2, "ukjent argument: --program"},
      {{"O1234"}, 2, "ukjent argument: O1234"},
  };
  for (const Case& c : cases) {
    ProcessResult r = History(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A journal Kilde the command cannot read is a failure (exit code 1) with the reason on stderr.
  UseIni("[Journal]\r\nKilde=Verktoy\r\n");
  ProcessResult r = History({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "tavo: overføringsjournalen kan ikke leses: Overføringsjournalen må ligge i SQLite "
            "eller PostgreSQL\n");
}

}  // namespace
}  // namespace tavo
