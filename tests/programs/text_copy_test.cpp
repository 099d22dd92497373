// Copying a file's bytes through the line-end, NUL and SUB rules, in the
// runs the copy writes, including runs that cross its read chunks.

#include "programs/text_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tavo {
namespace {

// One table row; the name is streamed with each failed check, so it tells which row broke.
struct CopyCase {
  const char* name;
  std::string input;
  TextCopyOptions options;
  std::string expected;
};

// The three flags go in the order line ends, drop NUL, SUB ends, which is how the case table reads
// them.
TextCopyOptions Options(bool lineEnds, bool dropNul, bool subEnds) {
  TextCopyOptions o;
  o.normaliseLineEnds = lineEnds;
  o.dropNul = dropNul;
  o.subEnds = subEnds;
  return o;
}

std::string Copy(const std::string& input, const TextCopyOptions& options, bool& ok) {
  // The input is copied because fmemopen needs a writable buffer, and the caller's string is
  // const.
  std::string data = input;
  std::FILE* f = fmemopen(data.data(), data.size(), "rb");
  std::string out;
  // An empty input has nothing to open in memory; it copies to nothing.
  if (!f) {
    ok = true;
    return out;
  }
  // The sink appends each run it is handed and returns true so the copy goes on; the copy's own
  // result becomes ok.
  ok = CopyTextData(
      f,
      [&](std::string_view b) {
        out.append(b);
        return true;
      },
      options);
  std::fclose(f);
  return out;
}

TEST(TextCopyTest, RulesApplyAcrossRunsAndChunks) {
  // 64 KiB less one byte, so the byte after it is the last of a 64 KiB block and the next one
  // opens the following block; the chunk cases count on this to straddle the copy's reads.
  const std::string chunk(64 * 1024 - 1, 'A');
  // The length is given explicitly because a "\0" literal read as a C string would be empty.
  const std::string nul("\0", 1);
  const std::vector<CopyCase> cases = {
      {"nothing asked: bytes unchanged", "O1\r\r\n" + nul + "N1\x1AX" + nul,
       Options(false, false, false), "O1\r\r\n" + nul + "N1\x1AX" + nul},
      {"every run of CR and LF becomes one CR LF", "O1\n\nN1\r\rN2\n\r\nN3",
       Options(true, false, false), "O1\r\nN1\r\nN2\r\nN3"},
      {"a leading run too, and a trailing one", "\r\n\nO1\n\n", Options(true, false, false),
       "\r\nO1\r\n"},
      {"NUL bytes dropped inside a line and inside a line-end run",
       "O" + nul + "1\r" + nul + "\nN1", Options(true, true, false), "O1\r\nN1"},
      {"NUL kept unless asked", "O" + nul + "1", Options(true, false, false), "O" + nul + "1"},
      {"SUB ends the data", "O1\nN1\x1AN2\n", Options(true, false, true), "O1\r\nN1"},
      {"SUB kept unless asked", "O1\x1AN2", Options(true, false, false), "O1\x1AN2"},
      {"a line-end run split by the read chunk stays one line end", chunk + "\r\nB",
       Options(true, false, false), chunk + "\r\nB"},
      {"a SUB in the second chunk", chunk + "BC\x1A" + "D", Options(false, false, true),
       chunk + "BC"},
      {"plain copy of several chunks", chunk + chunk + "xyz", Options(false, false, false),
       chunk + chunk + "xyz"},
  };
  // Each case checks both the bytes produced and that the copy reported success.
  for (const CopyCase& c : cases) {
    bool ok = false;
    EXPECT_EQ(Copy(c.input, c.options, ok), c.expected) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

// A sink that refuses its first run must make the copy return false, both in the plain path and in
// the line-end path.
TEST(TextCopyTest, AFailedWriteIsReported) {
  std::string data = "O1\nN1\n";
  std::FILE* f = fmemopen(data.data(), data.size(), "rb");
  ASSERT_NE(f, nullptr);
  for (bool plain : {true, false}) {
    // The first pass has already read the stream, so it is rewound for the second pass.
    std::rewind(f);
    EXPECT_FALSE(CopyTextData(
        f, [](std::string_view) { return false; }, Options(!plain, false, false)));
  }
  std::fclose(f);
}

}  // namespace
}  // namespace tavo
