// The Heidenhain block and command parsers on bytes alone: check bytes and
// framing, the block reader's answers, command blocks, ESC commands and the
// names the control may use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/heidenhain/block_codec.h"
#include "protocols/heidenhain/command_parser.h"

namespace tavo::heidenhain {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// Each case gives the exact block FrameBlock must produce. In the plain case the check is 0x02 ^
// 0x47 ^ 0x31 ^ 0x17 = 0x63, so "G1" frames as STX, "G1", ETB, 'c'.
TEST(HeidenhainFrame, TextsAreFramedWithTheirCheckByteAndNeverACheckBelowSpace) {
  struct {
    const char* name;
    std::string text;
    bool lineCheck;
    std::string block;
  } cases[] = {
      {"plain", "G1", false, "\x02G1\x17" + Bytes({0x02 ^ 'G' ^ '1' ^ 0x17})},
      // STX ^ A ^ A ^ ETB = 0x15: a space is added, the check becomes 0x35.
      {"check below space gets a space", "AA", false,
       "\x02"
       "AA \x17\x35"},
      // A text ending in a space loses it instead: STX ^ "5 " ^ ETB = 0x00,
      // STX ^ "5" ^ ETB = 0x20.
      {"trailing space dropped", "5 ", false,
       "\x02"
       "5\x17 "},
      // The empty text: STX ^ ETB = 0x15, so it becomes one space.
      {"empty text", "", false, "\x02 \x17\x35"},
      // Line check: control bytes become spaces, high bytes "D".
      {"line check", "X\tY\xE6", true,
       "\x02X YD\x17" + Bytes({0x02 ^ 'X' ^ ' ' ^ 'Y' ^ 'D' ^ 0x17})},
  };
  // SCOPED_TRACE tags any failure with the case name, so a wrong block points to its rule.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameBlock(c.text, c.lineCheck), c.block);
  }
}

// Tries every printable first byte with a fixed "QR" tail. Whatever padding or trimming FrameBlock
// applies, the stored check must still match the bytes actually sent.
TEST(HeidenhainFrame, TheCheckIsChangedOnlyOnce) {
  // Whatever the text, the block ends in ETB and a check byte that is the
  // XOR of STX, the body and ETB.
  for (int a = 0x20; a < 0x7F; ++a) {
    std::string text{static_cast<char>(a), 'Q', 'R'};
    std::string block = FrameBlock(text, false);
    // A block is at least STX, one body byte, ETB and the check, so the substr and the [size - 2]
    // index below stay in range.
    ASSERT_GE(block.size(), 4u);
    std::string body = block.substr(0, block.size() - 1);
    // The body passed to BlockCheck includes the STX and the ETB. The check covers the framing
    // bytes as well as the text.
    EXPECT_EQ(static_cast<unsigned char>(block.back()), BlockCheck(body)) << a;
    EXPECT_EQ(block[block.size() - 2], '\x17');
  }
}

// Feeds bytes; the steps seen.
std::vector<BlockReader::Step> FeedAll(BlockReader& reader, const std::string& bytes) {
  std::vector<BlockReader::Step> steps;
  // One step is recorded per fed byte, so the test can demand that only the final byte reports
  // anything other than kMore.
  for (char c : bytes)
    steps.push_back(reader.Feed(static_cast<unsigned char>(c)));
  return steps;
}

TEST(HeidenhainBlockReader, BlocksEndsAndBadChecksAreTold) {
  using S = BlockReader::Step;
  const std::string good = FrameBlock("G1 X10", false);
  // The block's bytes before ETB (the framing may have padded the text).
  const std::string goodData = good.substr(0, good.size() - 2);
  // Flipping the low bit of the check byte keeps the framing intact but breaks the XOR, which must
  // yield kBad and no data.
  std::string bad = good;
  bad.back() = static_cast<char>(bad.back() ^ 0x01);
  struct {
    const char* name;
    std::string bytes;
    S last;
    std::string data;
  } cases[] = {
      {"good line", good, S::kGood, goodData},
      {"bad check", bad, S::kBad, ""},
      {"etx ends", "\x03", S::kEnd, ""},
      {"eot ends", "\x04", S::kEnd, ""},
      {"eot in place of the check",
       "\x02"
       "AB\x17\x04",
       S::kEnd, ""},
      {"noise before the block is dropped", "zz" + good, S::kGood, goodData},
      {"command block", "\x01H1234A\x17" + Bytes({0x01 ^ 'H' ^ '1' ^ '2' ^ '3' ^ '4' ^ 'A' ^ 0x17}),
       S::kGood, "\x01H1234A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockReader reader;
    auto steps = FeedAll(reader, c.bytes);
    // Every byte before the last must be kMore. This includes the dropped noise bytes and the ETB
    // before the check byte.
    EXPECT_EQ(steps.back(), c.last);
    for (size_t i = 0; i + 1 < steps.size(); ++i)
      EXPECT_EQ(steps[i], S::kMore) << i;
    // Data is compared only after kGood. It holds the leading STX or SOH and the body, without the
    // ETB and the check byte.
    if (c.last == S::kGood) {
      EXPECT_EQ(reader.Data(), c.data);
    }
  }
}

TEST(HeidenhainBlockReader, ABlockLongerThanTheBoundIsRefusedAndTheNextOneRead) {
  BlockReader reader;
  // The text exceeds the bound by 10 bytes, so the reader must stop collecting before the block
  // ends.
  std::string text(kMaxBlock + 10, 'X');
  // Even with the check byte of the whole text it is refused.
  auto steps = FeedAll(reader, FrameBlock(text, false));
  EXPECT_EQ(steps.back(), BlockReader::Step::kBad);
  EXPECT_TRUE(reader.Overflowed());
  EXPECT_LE(reader.Data().size(), kMaxBlock);
  // The same reader is reused without a reset call. Reading the next block must therefore clear
  // the overflow state and the earlier data by itself.
  steps = FeedAll(reader, FrameBlock("G1", false));
  EXPECT_EQ(steps.back(), BlockReader::Step::kGood);
  EXPECT_EQ(reader.Data(), "\x02G1");
  EXPECT_FALSE(reader.Overflowed());
}

// A command block is SOH, a type letter, an optional name and a final letter. "\x01HE" gives an
// empty name. A block missing the final letter, or starting with STX, is refused.
TEST(HeidenhainCommand, CommandBlocksGiveTypeNameAndLetter) {
  struct {
    std::string block;
    bool ok;
    char type;
    std::string name;
    char letter;
  } cases[] = {
      {"\x01H1234A", true, 'H', "1234", 'A'}, {"\x01HE", true, 'H', "", 'E'},
      {"\x01T0A", true, 'T', "0", 'A'},       {"\x01H", false, 0, "", 0},
      {"\x02H1234A", false, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    CommandBlock out;
    ASSERT_EQ(ParseCommandBlock(c.block, out), c.ok);
    // The output fields are checked only for accepted blocks; nothing is expected of them after a
    // refusal.
    if (!c.ok) continue;
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.letter, c.letter);
  }
}

TEST(HeidenhainEsc, CollectedBytesBecomeCommands) {
  using S = EscCollector::Step;
  struct {
    const char* name;
    std::string bytes;
    S last;
  } cases[] = {
      {"directory", "\x1BO D\r\n", S::kDirectory},
      {"delete",
       "\x1B"
       "D H12\r\n",
       S::kFile},
      {"rename", "\x1BN HA, B\r\n", S::kFile},
      {"make directory",
       "\x1B"
       "F SUB\r\n",
       S::kFile},
      {"unknown P", "\x1BP HX\r\n", S::kFile},
      {"SOH is left for the command block", "\x1BO\x01", S::kSoh},
      {"too short",
       "\x1B"
       "D\r\n",
       S::kMore},
      {"unknown letter", "\x1BX H1\r\n", S::kMore},
      {"a new ESC starts afresh", "\x1BO Q\x1BO D\r\n", S::kDirectory},
      {"ETX starts afresh", "\x1BO\x03\x1BO D\r\n", S::kDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EscCollector collector;
    // The step starts as kMore, and only the step after the last byte is compared.
    S step = S::kMore;
    for (char b : c.bytes)
      step = collector.Feed(static_cast<unsigned char>(b));
    EXPECT_EQ(step, c.last);
  }
}

TEST(HeidenhainEsc, ACollectionNeverGrowsPastItsBound) {
  EscCollector collector;
  // One ESC opens a collection, then 10000 bytes arrive with no CR LF to end it.
  collector.Feed(0x1B);
  for (int i = 0; i < 10000; ++i) {
    collector.Feed('x');
    // The size is checked after every byte, so the bound holds at each step and not only at the
    // end.
    ASSERT_LE(collector.Bytes().size(), kMaxEscCommand);
  }
  EXPECT_TRUE(collector.Overflowed());
  // Restart clears the overflow flag, so a new collection can begin.
  collector.Restart();
  EXPECT_FALSE(collector.Overflowed());
}

// A file command is split into its letter, an optional type letter, and a first and second name
// divided by a comma. For F the whole argument "SUB" is the name and the type is 0.
TEST(HeidenhainEsc, FileCommandsAreTakenApart) {
  struct {
    std::string bytes;
    char letter, type;
    std::string first, second;
  } cases[] = {
      {"\x1B"
       "D H12\r\n",
       'D', 'H', "12", ""},
      {"\x1BN HOLD, NEW\r\n", 'N', 'H', "OLD", "NEW"},
      {"\x1BN HOLD,\r\n", 'N', 'H', "OLD", ""},
      {"\x1B"
       "F SUB\r\n",
       'F', 0, "SUB", ""},
      {"\x1BP TX\r\n", 'P', 'T', "X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    FileCommand out;
    ASSERT_TRUE(ParseFileCommand(c.bytes, out));
    EXPECT_EQ(out.letter, c.letter);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.first, c.first);
    EXPECT_EQ(out.second, c.second);
  }
  FileCommand out;
  EXPECT_FALSE(ParseFileCommand("\x1BX H1\r\n", out));
  // Without the closing CR LF the command is refused, even with a known letter.
  EXPECT_FALSE(
      ParseFileCommand("\x1B"
                       "D H1",
                       out));
}

// NameProblem returns an empty string for an acceptable name, or otherwise a reason text. The
// limit 20 lets 20 nines pass and refuses 21.
TEST(HeidenhainNames, OnlyPlainNamesWithinTheLengthPass) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"1234", true},
      {"PART_7-A", true},
      {std::string(20, '9'), true},
      {std::string(21, '9'), false},
      {"", false},
      {"..", false},
      {"..\\X", false},
      {"A\\B", false},
      {"A/B", false},
      {"C:X", false},
      {"*", false},
      {"A?", false},
      {"A\tB", false},
      {std::string("A\0B", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On a mismatch, the reason text is printed beside the failure.
    EXPECT_EQ(NameProblem(c.name, 20).empty(), c.ok) << NameProblem(c.name, 20);
  }
  EXPECT_EQ(NameProblem(std::string(21, '9'), 20), "lengre enn 20 tegn");
  EXPECT_EQ(NameProblem("..\\X", 20), "peker ut av katalogen");
}

}  // namespace
}  // namespace tavo::heidenhain
