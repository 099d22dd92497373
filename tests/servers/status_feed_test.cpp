// The status page's feed beside a grid: numbering, changes merged per
// machine, the ring of event-log lines and when a reader must start over,
// and the pace of running counts.

#include "servers/web/status_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavo {
namespace {

using namespace std::chrono_literals;

class StatusFeedTest : public ::testing::Test {
 protected:
  void Follow(StatusFeed& f, int machines = 3) {
    grid.SetCell(0, StatusGrid::kName, "Maskin");
    for (int m = 1; m <= machines; ++m)
      grid.SetCell(m, StatusGrid::kName, "M" + std::to_string(m));
    f.Reset(grid, machines);
    grid.AddCellFollower([&f](int r, int c, const std::string& t) { f.CellChanged(r, c, t); });
  }
  static std::string Count(const FeedRow& r) { return r.cells[StatusGrid::kCount]; }

  StatusGrid grid;
};

TEST_F(StatusFeedTest, SnapshotHoldsTheGridsCells) {
  grid.SetCell(2, StatusGrid::kStatus, "Mottar");
  StatusFeed feed;
  Follow(feed);
  grid.SetCell(2, StatusGrid::kFileName, "O1234");
  StatusFeed::Snapshot s = feed.TakeSnapshot();
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.headings[StatusGrid::kName], "Maskin");
  for (int m = 1; m <= 3; ++m) {
    const FeedRow& r = s.rows[static_cast<size_t>(m) - 1];
    EXPECT_EQ(r.machine, m);
    for (int c = 0; c < StatusGrid::kColumns; ++c)
      EXPECT_EQ(r.cells[static_cast<size_t>(c)], grid.Cell(m, c)) << m << "," << c;
  }
  EXPECT_EQ(s.seq, s.rows[1].seq);  // the last change was machine 2's
}

TEST_F(StatusFeedTest, ChangesAreMergedPerMachineInTheirLatestState) {
  StatusFeed feed;
  Follow(feed);
  const std::uint64_t seen = feed.Seq();
  for (int i = 0; i < 50; ++i) {
    grid.SetCell(1, StatusGrid::kStatus, "Status " + std::to_string(i));
    grid.SetCell(3, StatusGrid::kMessage, "Melding " + std::to_string(i));
  }
  feed.AddLine(3, "linje");
  StatusFeed::Changes c = feed.ChangesSince(seen);
  ASSERT_TRUE(c.resumable);
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].machine, 1);
  EXPECT_EQ(c.rows[0].cells[StatusGrid::kStatus], "Status 49");
  EXPECT_EQ(c.rows[1].machine, 3);
  EXPECT_EQ(c.rows[1].cells[StatusGrid::kMessage], "Melding 49");
  EXPECT_LT(c.rows[0].seq, c.rows[1].seq);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].name, "M3");
  EXPECT_EQ(c.lines[0].text, "linje");
  EXPECT_GT(c.lines[0].seq, c.rows[1].seq);
  EXPECT_EQ(c.seq, c.lines[0].seq);
  // Nothing is new after the newest number; a cell set to its own text is
  // no change.
  grid.SetCell(1, StatusGrid::kStatus, "Status 49");
  StatusFeed::Changes none = feed.ChangesSince(c.seq);
  EXPECT_TRUE(none.resumable);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.lines.empty());
}

TEST_F(StatusFeedTest, LinesResumeFromTheRingUntilTheyHaveLeftIt) {
  StatusFeed::Options o;
  o.ringLines = 4;
  StatusFeed feed(o);
  Follow(feed);
  const std::uint64_t start = feed.Seq();
  for (int i = 1; i <= 4; ++i)
    feed.AddLine(1, "linje " + std::to_string(i));
  StatusFeed::Changes all = feed.ChangesSince(start);
  ASSERT_TRUE(all.resumable);
  ASSERT_EQ(all.lines.size(), 4u);
  // From the middle: only the lines after it, never one twice.
  StatusFeed::Changes rest = feed.ChangesSince(all.lines[1].seq);
  ASSERT_EQ(rest.lines.size(), 2u);
  EXPECT_EQ(rest.lines[0].text, "linje 3");
  // A fifth line pushes the first out: a reader that has not seen it must
  // start over; one that has can go on.
  feed.AddLine(1, "linje 5");
  EXPECT_FALSE(feed.ChangesSince(start).resumable);
  EXPECT_TRUE(feed.ChangesSince(all.lines[0].seq).resumable);
  StatusFeed::Snapshot s = feed.TakeSnapshot();
  ASSERT_EQ(s.lines.size(), 4u);
  EXPECT_EQ(s.lines.front().text, "linje 2");
  EXPECT_EQ(s.lines.back().text, "linje 5");
  // A number this feed never gave (a reader from an earlier run).
  EXPECT_FALSE(feed.ChangesSince(feed.Seq() + 1).resumable);
}

TEST_F(StatusFeedTest, EventIdsNameTheirFeed) {
  StatusFeed feed, other;
  EXPECT_NE(feed.Instance(), other.Instance());
  EXPECT_EQ(feed.ParseEventId(feed.EventId(42)), 42u);
  EXPECT_EQ(feed.ParseEventId(other.EventId(42)), std::nullopt);
  for (std::string bad : {std::string(), feed.Instance(), feed.Instance() + "-",
                          feed.Instance() + "-4x", feed.Instance() + "-99999999999999999999999",
                          feed.Instance() + "--1", "x" + feed.EventId(1)})
    EXPECT_EQ(feed.ParseEventId(bad), std::nullopt) << bad;
}

TEST_F(StatusFeedTest, RunningCountsAreNumberedAtMostOncePerInterval) {
  StatusFeed::Options o;
  o.progressInterval = 300ms;
  StatusFeed feed(o);
  Follow(feed);
  // A count that starts goes out at once.
  std::uint64_t seen = feed.Seq();
  grid.SetCell(1, StatusGrid::kCount, "10");
  StatusFeed::Changes c = feed.ChangesSince(seen);
  ASSERT_EQ(c.rows.size(), 1u);
  seen = c.seq;
  // The counts after it within the interval wait; the last one comes when
  // the interval has passed.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 11; i <= 500; ++i)
    grid.SetCell(1, StatusGrid::kCount, std::to_string(i));
  EXPECT_TRUE(feed.ChangesSince(seen).rows.empty());
  ASSERT_TRUE(feed.WaitBeyond(seen, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  c = feed.ChangesSince(seen);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(Count(c.rows[0]), "500");
  seen = c.seq;
  // Another cell of the row goes out at once, with the count as it is.
  grid.SetCell(1, StatusGrid::kCount, "501");
  grid.SetCell(1, StatusGrid::kStatus, "Mottatt");
  c = feed.ChangesSince(seen);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(Count(c.rows[0]), "501");
  seen = c.seq;
  // So does a count that is cleared, and nothing is left waiting.
  grid.SetCell(1, StatusGrid::kCount, "");
  c = feed.ChangesSince(seen);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(Count(c.rows[0]), "");
  EXPECT_FALSE(feed.WaitBeyond(c.seq, 400ms));
}

TEST_F(StatusFeedTest, LongTextsAreCut) {
  StatusFeed::Options o;
  o.maxText = 8;
  StatusFeed feed(o);
  Follow(feed);
  grid.SetCell(1, StatusGrid::kMessage, std::string(100, 'x'));
  feed.AddLine(1, std::string(100, 'y'));
  StatusFeed::Snapshot s = feed.TakeSnapshot();
  EXPECT_EQ(s.rows[0].cells[StatusGrid::kMessage], std::string(8, 'x'));
  EXPECT_EQ(s.lines[0].text, std::string(8, 'y'));
}

TEST_F(StatusFeedTest, RowsOutsideTheMachinesAreIgnored) {
  StatusFeed feed;
  Follow(feed, 2);
  const std::uint64_t seen = feed.Seq();
  grid.SetCell(3, StatusGrid::kStatus, "x");
  feed.CellChanged(-1, 0, "x");
  feed.CellChanged(1, StatusGrid::kColumns, "x");
  EXPECT_EQ(feed.Seq(), seen);
  feed.AddLine(7, "uten maskin");  // a line is kept, without a name
  EXPECT_EQ(feed.ChangesSince(seen).lines.at(0).name, "");
}

}  // namespace
}  // namespace tavo
