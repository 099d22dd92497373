// The LSV2 block on the line, its reader on byte tables, the spontaneous
// reports and their queue.

#include "links/lsv2_telegram.h"

#include <gtest/gtest.h>

#include "links/lsv2_queue.h"

namespace tavo {
namespace {

using State = Lsv2BlockReader::State;

TEST(Lsv2Telegram, FramesAndBlockChecks) {
  struct Case {
    const char* what;
    std::string text;
    unsigned char end;
    std::string frame;
  } cases[] = {
      {"T FD", "T FD", kLsv2Etx, "\x10\x02T FD\x10\x03\x75"},
      {"empty text", "", kLsv2Etx, "\x10\x02\x10\x03\x03"},
      {"ETB is in the check", "AB", kLsv2Etb,
       "\x10\x02"
       "AB\x10\x17\x14"},
      {"a DLE in the text is not doubled", "A\x10", kLsv2Etx,
       "\x10\x02"
       "A\x10\x10\x03\x52"},
      {"bytes of 0x80 and more", "\xC1\xF8", kLsv2Etx, "\x10\x02\xC1\xF8\x10\x03\x3A"},
  };
  // Expected checks are the XOR of the text bytes and the end byte; DLE STX and the DLE before the
  // end are outside it. "AB" gives 0x41^0x42 = 0x03, and with ETB (0x17) that makes 0x14. An empty
  // text leaves just ETX, 0x03. A DLE in the text goes out single.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lsv2Frame(c.text, c.end), c.frame);
  }
  EXPECT_EQ(Lsv2Bcc(""), 0);
  // Lsv2Bcc leaves the end byte out: 0x76 here, and 0x76^0x03 gives the frame's 0x75.
  EXPECT_EQ(Lsv2Bcc("T FD"), 0x76);
}

TEST(Lsv2Telegram, ReadsBlocks) {
  const std::string longest(Lsv2BlockReader::kMaxText, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    State state;
    std::string text;
    unsigned char end = kLsv2Etx;
    size_t fed = SIZE_MAX;  // bytes taken before the state settled (all by default)
  } cases[] = {
      {"good block", Lsv2Frame("M RR  "), State::kComplete, "M RR  "},
      {"ETB block", Lsv2Frame("R PR1234", kLsv2Etb), State::kComplete, "R PR1234", kLsv2Etb},
      {"empty text", Lsv2Frame(""), State::kComplete, ""},
      {"DLE as the text", Lsv2Frame("\x10"), State::kComplete, "\x10"},
      {"longest text", Lsv2Frame(longest), State::kComplete, longest},
      {"wrong check", "\x10\x02T FD\x10\x03\x76", State::kBadCheck, "T FD"},
      {"first byte not DLE is noise", "x\x10\x02", State::kNoise, "", kLsv2Etx, 1},
      {"no STX", "\x10T FD\x10\x03\x75", State::kMalformed, ""},
      {"ETX without DLE", "\x10\x02T\x03\x57", State::kMalformed, ""},
      {"too short", "\x10\x03\x03", State::kMalformed, ""},
      {"one byte over the limit", Lsv2Frame(longest + "x"), State::kTooLong, "", kLsv2Etx,
       Lsv2BlockReader::kMaxBytes + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lsv2BlockReader reader;
    size_t fed = 0;
    // fed also counts the byte that settled the state. A complete block therefore reports its full
    // length, "x" settles as noise after one byte, and an over-long block after kMaxBytes + 1.
    for (char b : c.bytes) {
      if (reader.Feed(static_cast<unsigned char>(b)) != State::kMore) {
        ++fed;
        break;
      }
      ++fed;
    }
    EXPECT_EQ(reader.state(), c.state);
    EXPECT_EQ(fed, c.fed == SIZE_MAX ? c.bytes.size() : c.fed);
    // Text and End are compared only where a whole block was read.
    if (c.state == State::kComplete || c.state == State::kBadCheck) {
      EXPECT_EQ(reader.Text(), c.text);
      EXPECT_EQ(reader.End(), c.end);
    }
    // The state holds until Reset, and Reset starts afresh.
    EXPECT_EQ(reader.Feed(0x10), c.state);
    reader.Reset();
    EXPECT_EQ(reader.state(), State::kMore);
    EXPECT_TRUE(reader.Text().empty());
  }
}

TEST(Lsv2Telegram, BadCheckNamesTheExpectedByte) {
  Lsv2BlockReader reader;
  // The length 9 keeps the trailing \x00, which the C-string constructor would stop before.
  for (char b : std::string("\x10\x02T FD\x10\x03\x00", 9))
    reader.Feed(static_cast<unsigned char>(b));
  EXPECT_EQ(reader.state(), State::kBadCheck);
  // Expected gives the check the text called for, 0x75, not the 0x00 received.
  EXPECT_EQ(reader.Expected(), 0x75);
}

TEST(Lsv2Telegram, SpontaneousReports) {
  struct Case {
    std::string text;
    bool spontaneous, kept;
  } cases[] = {
      {"R ST I1002", true, true},
      {"R AL I12 34", true, true},
      {"R BM I", true, true},
      {"R BM I0000000000000001", true, true},    // 22 characters: no flag yet
      {"R BM I00000000000000001", true, true},   // flag 1
      {"R BM I00000000000000000", true, false},  // flag 0
      {"R BM I00000000000000002XYZ", true, false},
      {"R ST  1002", false, true},
      {"R BM", false, true},
      {"", false, true},
  };
  // The spontaneous cases all begin with "R", a two-letter code and " I". For BM, the 23rd
  // character is a flag. With no flag or flag 1 the report is kept; with 0 or 2 it is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lsv2IsSpontaneous(c.text), c.spontaneous);
    EXPECT_EQ(Lsv2KeepSpontaneous(c.text), c.kept);
  }
}

TEST(Lsv2Queue, FirstInFirstOutBoundedAndCut) {
  Lsv2Queue queue;
  std::string text;
  EXPECT_FALSE(queue.Pop(text));
  for (size_t i = 0; i < Lsv2Queue::kSlots; ++i)
    EXPECT_TRUE(queue.Push("R ST I" + std::to_string(i) + std::string(60, 'x')));
  // A push into a full queue fails and leaves the queue as it was.
  EXPECT_FALSE(queue.Push("R ST I overflow"));
  EXPECT_EQ(queue.Size(), Lsv2Queue::kSlots);
  for (size_t i = 0; i < Lsv2Queue::kSlots; ++i) {
    ASSERT_TRUE(queue.Pop(text));
    EXPECT_EQ(text.size(), Lsv2Queue::kText);
    // The cut keeps the front. The index right after "R ST I", followed by 'x', shows that pop
    // order matches push order.
    EXPECT_TRUE(text.starts_with("R ST I" + std::to_string(i) + "x"));
  }
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace tavo
