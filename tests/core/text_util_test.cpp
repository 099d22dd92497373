#include "core/text_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;

// Every line ReadTextLine gives for the bytes, until it reports no more.
std::vector<std::string> ReadAllLines(const std::string& path) {
  TextFile f;
  bool ok = true;
  OpenTextRead(path, f, ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> lines;
  std::string line;
  for (int guard = 0; ok && guard < 100; ++guard) {
    ReadTextLine(f, line, ok);
    if (ok) lines.push_back(line);
  }
  EXPECT_EQ(line, "");  // the failed read past the end leaves no text behind
  return lines;
}

// Every line ReadRecordLine gives for the bytes, until it reports none.
std::vector<std::string> ReadAllRecords(const std::string& path) {
  TextFile f;
  bool ok = true;
  OpenTextRead(path, f, ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> lines;
  char carry = 0;
  std::string line;
  for (int guard = 0; ok && guard < 100; ++guard) {
    ReadRecordLine(f, carry, line, ok);
    if (ok) lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextUtil, WritesLinesWithCrLf) {
  TempDir d;
  std::string p = d / "out.txt";
  d.Write("out.txt", "old content that must go");
  TextFile f;
  bool ok = true;
  OpenTextWrite(p, f, ok);
  WriteTextLine(f, "T01 \xE6", ok);
  WriteTextLine(f, "", ok);
  WriteTextRaw(f, "raw", ok);
  EXPECT_EQ(d.Read("out.txt"), "T01 \xE6\r\n\r\nraw");  // raw writes are flushed at once
  WriteTextLine(f, "end", ok);
  CloseText(f, ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(d.Read("out.txt"), "T01 \xE6\r\n\r\nrawend\r\n");
}

TEST(TextUtil, ReadTextLineAcceptsEveryLineEnd) {
  struct Case {
    std::string bytes;
    Lines want;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},        // last line without a line end
      {"a\r\r\nb", {"a", "", "b"}},  // lone CR, then CR LF
      {"a\n\rb", {"a", "", "b"}},    // LF CR is two line ends
      {"\r\n", {""}},
      {"", {}},
      {"x\t\xE6\x01y\n", {"x\t\xE6\x01y"}},  // bytes kept as they are
  };
  TempDir d;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAllLines(d.Write("in.txt", c.bytes)), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(TextUtil, ReadTextLineAcrossTheReadBuffer) {
  // A CR LF split between two buffer fills is still one line end.
  for (std::size_t len : {65535u, 65536u, 200000u}) {
    TempDir d;
    std::string longLine(len, 'a');
    std::string p = d.Write("in.txt", longLine + "\r\nb\r\n");
    EXPECT_EQ(ReadAllLines(p), (Lines{longLine, "b"})) << len;
  }
}

TEST(TextUtil, ReadTextCharAndTextHasMore) {
  TempDir d;
  TextFile f;
  bool ok = true;
  OpenTextRead(d.Write("in.txt", "a\xE6"), f, ok);
  char ch = 0;
  ASSERT_TRUE(TextHasMore(f));
  ReadTextChar(f, ch, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ch, 'a');
  ReadTextChar(f, ch, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ch, '\xE6');
  EXPECT_FALSE(TextHasMore(f));
  ReadTextChar(f, ch, ok);  // past the end
  EXPECT_FALSE(ok);
  CloseText(f, ok);  // does nothing once ok is false
  EXPECT_TRUE(f.IsOpen());
}

TEST(TextUtil, ReadRecordLine) {
  struct Case {
    std::string bytes;
    Lines want;
  } cases[] = {
      {"A\r\n\r\nB\n", {"A", "B"}},
      {"A\n\rB\n\r", {"A", "B"}},  // LF CR line ends
      {"A\rB\r", {"A", "B"}},
      {"AB\nCD", {"AB", "CD"}},        // no final line end
      {"\r\n\n\rA\r\n", {"A"}},        // leading blank lines
      {"A\tB\n", {"AB"}},              // TAB dropped
      {"\xE6x\xF8\n", {"\xE6x\xF8"}},  // Windows-1252 letters kept
      {"A\n\tB\n", {"A", "B"}},        // a control character read ahead is dropped too
      {"A\n\x01\n", {"A"}},            // a line of control characters only is blank
      {"", {}},
      {"\r\n\r\n", {}},
      {"X", {"X"}},
  };
  TempDir d;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAllRecords(d.Write("in.txt", c.bytes)), c.want)
        << testing::PrintToString(c.bytes);
  }
}

TEST(TextUtil, ReadRecordLineCarriesTheNextLinesFirstCharacter) {
  TempDir d;
  TextFile f;
  bool ok = true;
  OpenTextRead(d.Write("in.txt", "A\r\n\r\nBC\n"), f, ok);
  char carry = 0;
  std::string line;
  ReadRecordLine(f, carry, line, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(line, "A");
  EXPECT_EQ(carry, 'B');
  ReadRecordLine(f, carry, line, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(line, "BC");
  EXPECT_EQ(carry, 0);  // the file ended: nothing carried into another call
  ReadRecordLine(f, carry, line, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(line, "");
  // Once ok is false nothing is touched.
  carry = 'Q';
  line = "keep";
  ReadRecordLine(f, carry, line, ok);
  EXPECT_EQ(line, "keep");
  EXPECT_EQ(carry, 'Q');
}

TEST(TextUtil, OpenFailures) {
  TempDir d;
  TextFile f;
  bool ok = true;
  OpenTextRead(d / "missing.txt", f, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Error(), ENOENT);

  ok = true;
  OpenTextRead(d.path(), f, ok);  // a directory is no text file
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Error(), EISDIR);

  ok = true;
  OpenTextWrite(d / "no-such-dir/out.txt", f, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Error(), ENOENT);

  ok = true;
  OpenTextRead("", f, ok);
  EXPECT_FALSE(ok);

  ok = false;  // nothing happens once ok is false
  OpenTextWrite(d / "new.txt", f, ok);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(d.Read("new.txt"), "");

  ok = true;
  CloseText(f, ok);  // nothing open
  EXPECT_FALSE(ok);
}

class TextUtilWarning : public testing::Test {
 protected:
  static void Record(const std::string& caption, const std::string& text) {
    calls.push_back({caption, text});
  }
  void SetUp() override {
    calls.clear();
    SetTextWarningHook(&Record);
  }
  void TearDown() override {
    SetTextWarningHook(nullptr);
    SetTextUtilDebug(false);
  }
  static inline std::vector<std::pair<std::string, std::string>> calls;
};

TEST_F(TextUtilWarning, MissingFileWarnsOnlyInDebugMode) {
  TempDir d;
  std::string name = d / "missing.txt";
  TextFile f;
  bool ok = true;
  SetTextUtilDebug(false);
  OpenTextRead(name, f, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(calls.empty());

  SetTextUtilDebug(true);
  ok = true;
  OpenTextRead(name, f, ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "\xC5pne " + name);
  EXPECT_EQ(calls[0].second, "IOResult = 2");

  ok = true;  // an existing file opens without a word
  OpenTextRead(d.Write("x.txt", "x"), f, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(calls.size(), 1u);
}

TEST(TextUtil, IoErrorsReachTheFlag) {
  {
    // Every write to /dev/full fails with "no space".
    TextFile f;
    bool ok = true;
    OpenTextWrite("/dev/full", f, ok);
    ASSERT_TRUE(ok);
    WriteTextRaw(f, "x", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.Error(), ENOSPC);
  }
  {
    // A buffered line fails at the latest when the file is closed.
    TextFile f;
    bool ok = true;
    OpenTextWrite("/dev/full", f, ok);
    WriteTextLine(f, "x", ok);
    CloseText(f, ok);
    EXPECT_FALSE(ok);
  }
  // Reading the unmapped start of the own address space fails with EIO.
  TextFile f;
  bool ok = true;
  OpenTextRead("/proc/self/mem", f, ok);
  if (!ok) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  std::string line = "x";
  ReadTextLine(f, line, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Error(), EIO);
  EXPECT_FALSE(TextHasMore(f));
  ok = true;
  char carry = 0;
  ReadRecordLine(f, carry, line, ok);
  EXPECT_FALSE(ok);
}

TEST(TextUtil, WriteFillerToolLines) {
  TempDir d;
  TextFile f;
  bool ok = true;
  OpenTextWrite(d / "tools.txt", f, ok);
  int n = 8;
  WriteFillerToolLines(f, 11, n, ok);
  EXPECT_EQ(n, 11);
  WriteFillerToolLines(f, 5, n, ok);  // already past the count: nothing
  EXPECT_EQ(n, 11);
  CloseText(f, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.Read("tools.txt"),
            "T08 X0000.000 Z0000.000 R00.000 L0 \r\n"
            "T09 X0000.000 Z0000.000 R00.000 L0 \r\n"
            "T10 X0000.000 Z0000.000 R00.000 L0 \r\n");

  // A failing write stops the loop with n at the line not written.
  TextFile full;
  ok = true;
  OpenTextWrite("/dev/full", full, ok);
  n = 0;
  WriteFillerToolLines(full, 100000, n, ok);
  EXPECT_FALSE(ok);
  EXPECT_LT(n, 100000);
}

}  // namespace
}  // namespace tavo
