#include "programs/head_buffer.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(HeadBuffer, LinesBecomeSingleBlanks) {
  struct Case {
    size_t limit;
    std::string startName, input, head;
    bool full;
  } cases[] = {
      {100, "", "%\r\nO1001 (AKSEL)\r\n\r\nN10 G0\t1\0", "% O1001(AKSEL) N10G01", false},
      {100, "", "\r\nA", " A", false},  // an empty head gets the blank too
      {5, "", "ABCDEFG", "ABCDE", true},
      // A full head slides to the line holding the mark...
      {8, "(", "%\r\nN1\r\n(PR)\r\nG0", "(PR) G0", false},
      // ...drops its first line when the mark is not there yet, and is
      // emptied when it holds neither the mark nor a line end...
      {6, "(", "AB\r\nCDEFGH", "", false},
      // ...and fills up again until the mark is in it.
      {4, "(", "ABCDE(X)", "E(X)", true},
  };
  for (const auto& c : cases) {
    HeadBuffer head(c.limit, c.startName);
    bool full = false;
    for (char ch : c.input)
      full = head.Feed(static_cast<unsigned char>(ch)) || full;
    EXPECT_EQ(head.Text(), c.head) << c.input;
    EXPECT_EQ(head.Full(), c.full) << c.input;
  }
}

TEST(HeadBuffer, ReportsTheMomentItFills) {
  HeadBuffer head(3, "");
  EXPECT_FALSE(head.Feed('A'));
  EXPECT_FALSE(head.Feed('B'));
  EXPECT_TRUE(head.Feed('C'));
  EXPECT_FALSE(head.Feed('D')) << "nothing more once full";
  EXPECT_EQ(head.Text(), "ABC");
  head.Reset();
  EXPECT_TRUE(head.FeedText("XY"));
  EXPECT_EQ(head.Text(), "XY ");
}

}  // namespace
}  // namespace tavo
