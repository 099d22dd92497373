/*
 * Tests ListingLess, the order used for listing lines, and LineSorter, which sorts lines while
 * holding at most a set number of them in memory. The test drives Add for each line and then Emit,
 * which passes the lines on in order, and expects that no run files named from the given prefix
 * remain afterwards. The results are compared with std::stable_sort, and the tests also cover
 * early stopping and failure reporting.
 */
#include "programs/line_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/host_fs.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// Letters compare without regard to case first; only on a tie do raw bytes decide, so "A" sorts
// before "a".
TEST(ListingLessTest, IgnoresLetterCaseAndBreaksTiesByBytes) {
  EXPECT_TRUE(ListingLess("abc", "ABD"));
  EXPECT_TRUE(ListingLess(" D:\\", ".SUB"));
  EXPECT_TRUE(ListingLess(".SUB", "1"));
  EXPECT_TRUE(ListingLess("A", "AB"));
  EXPECT_TRUE(ListingLess("A", "a"));
  EXPECT_FALSE(ListingLess("a", "A"));
  EXPECT_TRUE(ListingLess("\xE6", "\xC6X"));  // æ sorts as Æ
}

TEST(LineSorterTest, SortsAnyAmountInBoundedBatchesAndCleansUp) {
  test::TempDir dir;
  // A fixed seed makes the random lines the same on every run.
  std::mt19937 random(7);
  // In memory only, a few runs, and more runs than one merge takes.
  for (std::size_t count : {5u, 50u, 1000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
      lines.push_back(std::string(1, static_cast<char>('a' + random() % 3)) +
                      std::to_string(random() % 100));
    std::vector<std::string> got;
    {
      // The limit of 7 lines forces run files for 50 and 1000 lines.
      LineSorter sorter(dir / "run", 7);
      for (const std::string& l : lines)
        ASSERT_TRUE(sorter.Add(l));
      EXPECT_EQ(sorter.Count(), count);
      ASSERT_TRUE(sorter.Emit([&](std::string_view l) {
        got.emplace_back(l);
        return true;
      }));
      EXPECT_LE(sorter.PeakHeld(), 7u);
    }
    // The sorter's output must match stable_sort over the same lines with the same order.
    std::stable_sort(lines.begin(), lines.end(), ListingLess);
    EXPECT_EQ(got, lines);
    std::vector<std::string> left;
    // This search runs after the sorter has been destroyed, and no run file may be left.
    HostFs::FindFiles(dir / "run*", left, true);
    EXPECT_TRUE(left.empty());
  }
}

TEST(LineSorterTest, StopsWhenTheReaderStops) {
  test::TempDir dir;
  LineSorter sorter(dir / "run", 2);
  for (const char* l : {"c", "b", "a", "d", "e"})
    sorter.Add(l);
  int seen = 0;
  // Emit stops, returning false, as soon as the callback returns false, which here happens at the
  // second line.
  EXPECT_FALSE(sorter.Emit([&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST(LineSorterTest, AFailedRunFileIsReported) {
  // The run directory does not exist. The second Add reaches the limit of 2 and fails, and Emit
  // fails as well.
  LineSorter sorter("/nonexistent-dir/run", 2);
  sorter.Add("a");
  EXPECT_FALSE(sorter.Add("b"));
  EXPECT_FALSE(sorter.Emit([](std::string_view) { return true; }));
}

}  // namespace
}  // namespace tavo
