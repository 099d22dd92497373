// The status page's /api/history read from a real journal file.

#include "journal_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_store.h"
#include "support/temp_dir.h"

namespace tavo::app {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// 14.12.2026 10:00:00 UTC.
const Clock::time_point kT0 = Clock::from_time_t(1797242400);

// Counts every occurrence of what, overlapping ones too, because each search restarts one byte
// past the last hit; the tests count "id": keys to get the number of rows in the JSON.
size_t Count(const std::string& json, const std::string& what) {
  size_t n = 0;
  for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1))
    ++n;
  return n;
}

class JournalHistoryTest : public ::testing::Test {
 protected:
  // TZ is forced to UTC before anything is parsed, so the since texts in the query test are read
  // in the same zone as kT0; tzset makes the new TZ take effect in this process.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    settings.defaultFile = dir / "Journal.db";
    settings.server = "celle";
  }
  // Writes three sent records an hour apart, O100 at kT0, O101 at kT0+1h and O102 at kT0+2h; all
  // three are machine 1, but the last belongs to server celle-2.
  void Fill() {
    JournalStore store;
    std::string error;
    ASSERT_TRUE(store.Open(settings, error)) << error;
    int n = 0;
    for (const char* server : {"celle", "celle", "celle-2"}) {
      TransferRecord r;
      r.time = kT0 + n * 1h;
      r.server = server;
      r.machine = 1;
      r.direction = TransferDirection::kOut;
      r.protocol = "STANDARD";
      r.program = "/srv/nc/O" + std::to_string(100 + n) + ".NC";
      r.result = TransferResult::kSent;
      ++n;
      ASSERT_TRUE(store.Insert(r, error)) << error;
    }
  }

  test::TempDir dir;
  JournalSettings settings;
};

TEST_F(JournalHistoryTest, QueriesSelectWhatThePageAskedFor) {
  Fill();
  JournalHistory history(settings);
  // The machine case keeps only O100 and O101 because O102 is on another server than the one set
  // in SetUp; since, 30 minutes after kT0, keeps the +1h and +2h rows; the day-first dotted date
  // is a later day and keeps none; "o101" finds O101, so program matching ignores case.
  struct Case {
    const char* what;
    HistorySource::Query query;
    std::vector<const char*> programs;
  } cases[] = {
      {"everything", {}, {"O100", "O101", "O102"}},
      {"a machine of this installation", {.machine = 1}, {"O100", "O101"}},
      {"a program", {.program = "o101"}, {"O101"}},
      {"since a time", {.since = "2026-12-14 10:30"}, {"O101", "O102"}},
      {"since a date written the Norwegian way", {.since = "15.12.2026"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json, reason;
    // bad starts true so that the check below shows HistoryJson itself clears it on success.
    bool bad = true;
    ASSERT_TRUE(history.HistoryJson(c.query, json, reason, bad)) << reason;
    EXPECT_FALSE(bad);
    EXPECT_EQ(Count(json, "\"id\":"), c.programs.size()) << json;
    for (const char* program : c.programs)
      EXPECT_NE(json.find(std::string("/srv/nc/") + program + ".NC"), std::string::npos) << json;
  }
}

TEST_F(JournalHistoryTest, FailuresSayWhoseFaultTheyAre) {
  // No Fill here: the journal file does not exist when history is first read.
  JournalHistory never(settings);
  std::string json, reason;
  bool bad = true;
  ASSERT_TRUE(never.HistoryJson({}, json, reason, bad)) << reason;
  EXPECT_EQ(json, "[]\n") << "a journal never written is empty";
  EXPECT_FALSE(std::filesystem::exists(settings.defaultFile)) << "and is not made by looking";

  // A since text that is not a date fails with bad set and a reason that mentions the date, which
  // tells the query's fault apart from the journal's.
  EXPECT_FALSE(never.HistoryJson({.since = "i går"}, json, reason, bad));
  EXPECT_TRUE(bad) << "the query is at fault";
  EXPECT_NE(reason.find("dato"), std::string::npos) << reason;

  // A file that is no database where the journal should be: the journal is
  // at fault.
  dir.Write("Journal.db", std::string(4096, 'x'));
  // The same object, made before the file existed, now sees the broken file, so the file is looked
  // at again on this call; bad stays false because the journal, not the query, is at fault.
  EXPECT_FALSE(never.HistoryJson({}, json, reason, bad));
  EXPECT_FALSE(bad);
  EXPECT_NE(reason.find("Overf\xC3\xB8ringsjournalen kan ikke leses"), std::string::npos) << reason;
}

}  // namespace
}  // namespace tavo::app
