// The shortest edit script: checked against a plain longest common
// subsequence on many random pairs, and its bound.

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "programs/edit_script.h"

namespace tavo {
namespace {

using Seq = std::vector<std::uint64_t>;

std::size_t LongestCommon(const Seq& a, const Seq& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Applies the script to a; the edits it made go to edits.
Seq Apply(const Seq& a, const Seq& b, const std::vector<EditRun>& script, std::size_t& edits) {
  Seq out;
  std::size_t i = 0, j = 0;
  edits = 0;
  for (const EditRun& r : script) {
    EXPECT_GT(r.count, 0u);
    for (std::size_t k = 0; k < r.count; ++k) {
      if (r.kind == EditRun::kEqual) {
        EXPECT_LT(i, a.size());
        EXPECT_LT(j, b.size());
        if (i >= a.size() || j >= b.size()) return out;
        EXPECT_EQ(a[i], b[j]);
        out.push_back(a[i++]);
        ++j;
      } else if (r.kind == EditRun::kDelete) {
        ++i;
        ++edits;
      } else {
        if (j >= b.size()) return out;
        out.push_back(b[j++]);
        ++edits;
      }
    }
  }
  EXPECT_EQ(i, a.size());
  return out;
}

TEST(EditScript, IsShortestAndValidOnRandomPairs) {
  std::mt19937 random(33);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + round % 4;
    std::uniform_int_distribution<int> length(0, 40), symbol(0, alphabet - 1);
    Seq a(static_cast<std::size_t>(length(random))), b;
    for (auto& x : a)
      x = static_cast<std::uint64_t>(symbol(random));
    // Half of the pairs are edits of one another, as versions are.
    if (round % 2) {
      b = a;
      for (int e = length(random) % 8; e > 0; --e) {
        std::size_t at = b.empty() ? 0 : random() % (b.size() + 1);
        if (random() % 2 && at < b.size())
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        else
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                   static_cast<std::uint64_t>(symbol(random)));
      }
    } else {
      b.resize(static_cast<std::size_t>(length(random)));
      for (auto& x : b)
        x = static_cast<std::uint64_t>(symbol(random));
    }
    std::vector<EditRun> script;
    ASSERT_TRUE(ShortestEditScript(a, b, 1000, script));
    std::size_t edits = 0;
    ASSERT_EQ(Apply(a, b, script, edits), b) << "round " << round;
    EXPECT_EQ(edits, a.size() + b.size() - 2 * LongestCommon(a, b)) << "round " << round;
    // Grouped: kinds alternate, a deletion before the insertion it meets.
    for (std::size_t k = 1; k < script.size(); ++k) {
      EXPECT_NE(script[k].kind, script[k - 1].kind);
      EXPECT_FALSE(script[k].kind == EditRun::kDelete && script[k - 1].kind == EditRun::kInsert);
    }
  }
}

TEST(EditScript, GivesUpPastTheBound) {
  const Seq a = {1, 2, 3, 4, 5, 6}, b = {1, 9, 3, 9, 5, 9};  // three blocks replaced: 6 edits
  std::vector<EditRun> script;
  EXPECT_FALSE(ShortestEditScript(a, b, 5, script));
  EXPECT_TRUE(script.empty());
  ASSERT_TRUE(ShortestEditScript(a, b, 6, script));
  // On one side only: all of b is new.
  EXPECT_FALSE(ShortestEditScript({}, b, 5, script));
  ASSERT_TRUE(ShortestEditScript({}, b, 6, script));
  EXPECT_EQ(script, (std::vector<EditRun>{{EditRun::kInsert, 6}}));
  // Equal sequences need no edit at all.
  ASSERT_TRUE(ShortestEditScript(a, a, 0, script));
  EXPECT_EQ(script, (std::vector<EditRun>{{EditRun::kEqual, 6}}));
}

}  // namespace
}  // namespace tavo
