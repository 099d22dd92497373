// The sending side of a channel's program files: which file is sent for the name in
// the machine's file-name field (revisions, alternative directories,
// substitutes, acknowledgement texts, file formats, system programs), the
// character filters of NextByte, ReadLine and ReadProgramLine, and the
// confinement of names that a machine asks for.

#include "channels/file/program_files.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "channels/base/status_grid.h"
#include "core/host_fs.h"

namespace tavo {
namespace {

using FileChannel = test::ScriptChannelOf<LineChannel>;

// What one send produced.
struct Sent {
  bool ok = false;
  bool binary = false;
  std::string kind;     // the kind word
  std::string data;     // every byte NextByte delivered
  std::string field;    // the file-name field afterwards
  std::string message;  // the message field afterwards
};

// Everything NextByte delivers until the data ends (at most a few MB, so a
// filter that never ends the data fails instead of hanging).
std::string Drain(LineChannel& ch) {
  std::string out;
  unsigned char b;
  while (out.size() < (8u << 20) && ch.Files().NextByte(b))
    out.push_back(static_cast<char>(b));
  return out;
}

// The same through runs of at most max bytes, taking the bytes in special
// (and whatever ends a run) one by one, as a send does.
std::string DrainRuns(LineChannel& ch, const CharSet& special, size_t max) {
  ch.Files().PrepareRuns(special);
  std::string out;
  std::vector<unsigned char> run(max);
  while (out.size() < (8u << 20) && ch.Files().HasMoreData()) {
    if (size_t n = ch.Files().TakeRun(run.data(), max); n > 0) {
      for (size_t i = 0; i < n; ++i)
        EXPECT_FALSE(special.test(run[i])) << "byte " << int(run[i]) << " came in a run";
      out.append(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(n));
      continue;
    }
    unsigned char b;
    if (!ch.Files().NextByte(b)) break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Every line ReadLine delivers until it fails.
std::vector<std::string> Lines(LineChannel& ch, bool program) {
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < 1000 &&
         (program ? ch.Files().ReadProgramLine(line) : ch.Files().ReadLine(line)))
    lines.push_back(line);
  return lines;
}

class FileSend : public test::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    HostFs::SetDriveMap({{"D", dir.path() + "/d"}});
    dir.Write("d/NC/.keep", "");
    Machine("");
  }
  void TearDown() override {
    HostFs::SetDriveMap({});
    ChannelFixture::TearDown();
  }

  // Machine 1 with the main directory katalog and the given keys; program
  // keys go to the Program section.
  void Machine(const std::string& keys, const std::string& programKeys = "",
               const std::string& katalog = "D:\\NC\\") {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n" + programKeys + "[Maskin1]\r\nKatalog=" + katalog +
             "\r\n" + keys);
  }

  void RunFile(std::function<void(FileChannel&)> script) { Run<LineChannel>(1, std::move(script)); }

  // Opens what OpenForSending picks after prepare has run, and reads it all.
  Sent Send(const std::function<void(FileChannel&)>& prepare, bool substitute = false,
            bool acknowledgement = false, bool errorAcknowledgement = false,
            const std::function<std::string(LineChannel&)>& drain = Drain) {
    Sent s;
    OnUi([&] { grid.SetCell(1, StatusGrid::kMessage, ""); });
    RunFile([&](FileChannel& ch) {
      prepare(ch);
      std::string message;
      s.ok = ch.Files().OpenForSending(false, false, substitute, errorAcknowledgement,
                                       acknowledgement, s.binary, message, s.kind);
      if (s.ok) s.data = drain(ch);
      ch.Files().CloseFile();
      s.field = ch.Files().FileNameField();
    });
    OnUi([&] { s.message = grid.Cell(1, StatusGrid::kMessage); });
    return s;
  }

  // Sends the program named in the file-name field, as the operator set it.
  Sent SendName(const std::string& field, bool substitute = false) {
    return Send([&](FileChannel& ch) { ch.Files().ShowFileName(field); }, substitute);
  }

  // Sends what a machine's fetch request for name resolves to: the request
  // %, (name), M30, % comes in, is analysed, and the program is opened.
  Sent Request(const std::string& name) {
    return Send([&](FileChannel& ch) {
      ch.Files().ShowFileName("0000.NC");
      ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
      for (const std::string& line :
           {std::string("%"), "(" + name + ")", std::string("M30"), std::string("%")})
        ch.Files().FeedHeadText(line);
      ch.Files().AnalyseHead();
      ch.Files().CloseFile();
    });
  }
};

// ---- the filters of NextByte ----

TEST_F(FileSend, NextByteFilters) {
  struct Case {
    const char* keys;
    std::string content, expected;
  } cases[] = {
      {"", "G1 x1\r\n\r\nM30\r\n", "G1 x1\r\n\r\nM30\r\n"},
      // Upper case, Windows-1252 letters included.
      {"StoreBokstaver=True\r\n", "g1 x1 (\xE6\xF8\xE5)\r\n", "G1 X1 (\xC6\xD8\xC5)\r\n"},
      // ByttFra/ByttTil keep their case unless everything is upper-cased.
      {"ByttFra=X\r\nByttTil=U\r\n", "G1 X1 x2\r\n", "G1 U1 x2\r\n"},
      {"ByttFra=x\r\nByttTil=y\r\nStoreBokstaver=True\r\n", "G1 x1 X2\r\n", "G1 Y1 Y2\r\n"},
      // Each character is replaced once, all at the same time.
      {"ByttFra=XY\r\nByttTil=YX\r\n", "XY YX\r\n", "YX XY\r\n"},
      // Lengths differ: no substitution at all.
      {"ByttFra=XY\r\nByttTil=Z\r\n", "XYZ\r\n", "XYZ\r\n"},
      {"FjernTegn=%[32]\r\n", "% G1 X1\r\n", "G1X1\r\n"},
      // The substituted byte is the one the removal sets look at.
      {"ByttFra=A\r\nByttTil=B\r\nFjernTegn=B\r\n", "ABC\r\n", "C\r\n"},
      // A line starting with a FjernLinje character goes with its line end
      // and any empty lines after it; inside a line the rest of the line
      // goes, but not its line end.
      {"FjernLinje=(\r\n", "(HEAD)\r\nG1 (C)\r\nG2\r\n", "G1 \r\nG2\r\n"},
      {"FjernLinje=(\r\n", "(A)\r\n(B)\r\n\r\n(C)\r\nG1\r\n", "G1\r\n"},
      {"FjernLinje=(\r\n", "G1\r\n(END", "G1\r\n"},
      {"FjernLinje=(\r\n", "G1 (END", "G1 "},
      {"FjernLinje=(\r\n", "G1 (A)\n(B)\nG2\n", "G1 \nG2\n"},
      // "*" drops a line only at its start.
      {"FjernLinje=*\r\n", "*REM\r\nG1*2\r\n", "G1*2\r\n"},
      // SUB ends the data unless SubOK.
      {"", "G1\r\n\x1AJUNK\r\n", "G1\r\n"},
      {"SubOK=True\r\n", "G1\r\n\x1AJUNK\r\n", "G1\r\n\x1AJUNK\r\n"},
      {"FjernLinje=(\r\n", "G1\r\n(C\x1A\r\nJUNK\r\n", "G1\r\n"},
  };
  std::string longContent, longExpected;
  for (int i = 0; i < 1500; ++i) {
    longContent += "G1 X" + std::to_string(i) + "\r\n";
    longExpected += "G1X" + std::to_string(i) + "\r\n";
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Runs across the file's read buffer, bytes dropped among them.
  all.push_back({"FjernTegn=[32]\r\n", longContent, longExpected});
  CharSet special;
  for (unsigned char b : {'%', 'X', '\r'})
    special.set(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " | " + c.content);
    Machine(c.keys);
    dir.Write("d/NC/O1.NC", c.content);
    Sent s = SendName("O1.NC");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.data, c.expected);
  }
  // Taken in runs, with bytes that must come alone among them, the data is
  // the same byte for byte.
  for (size_t max : {size_t{1}, size_t{3}, size_t{4096}}) {
    auto runs = [&](LineChannel& ch) { return DrainRuns(ch, special, max); };
    for (const Case& tc : all) {
      SCOPED_TRACE(std::string(tc.keys) + " | runs of " + std::to_string(max) + " | " +
                   tc.content.substr(0, 40));
      Machine(tc.keys);
      dir.Write("d/NC/O1.NC", tc.content);
      Sent s = Send([](FileChannel& ch) { ch.Files().ShowFileName("O1.NC"); }, false, false, false,
                    runs);
      EXPECT_TRUE(s.ok);
      EXPECT_EQ(s.data, tc.expected);
    }
  }
}

// SUB ends the data also where the rest of a line is being removed: what
// follows it (often padding of a fixed-size record) never goes out.
TEST_F(FileSend, SubEndsDataInsideARemovedLineRest) {
  Machine("FjernLinje=(\r\n");
  dir.Write("d/NC/O1.NC", "G1 (C\x1A\r\nJUNK\r\n");
  Sent s = SendName("O1.NC");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.data, "G1 ");
}

// ---- ReadLine and ReadProgramLine ----

TEST_F(FileSend, ReadLineRunsOfLineEnds) {
  struct Case {
    const char* keys;
    std::string content;
    std::vector<std::string> expected;
  } cases[] = {
      {"", "A\r\nB\r\n", {"A", "B"}},
      // A run of CR and LF in any order is one line end.
      {"", "A\n\r\n\rB", {"A", "B"}},
      {"", "A", {"A"}},
      // Leading line ends make one empty line.
      {"", "\r\n\r\nA\r\n", {"", "A"}},
      {"", "", {}},
      {"",
       "A\r\nB\x1A"
       "C\r\n",
       {"A", "B"}},
      {"", "A\r\n\x1A", {"A"}},
      {"SubOK=True\r\n",
       "A\r\nB\x1A"
       "C\r\n",
       {"A",
        "B\x1A"
        "C"}},
      {"FjernTegn=[32]\r\nStoreBokstaver=True\r\n", "g1 x1\r\n", {"G1X1"}},
      {"ByttFra=X\r\nByttTil=U\r\n", "G1 X1\r\n", {"G1 U1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " | " + c.content);
    Machine(c.keys);
    dir.Write("d/NC/O1.NC", c.content);
    std::vector<std::string> lines;
    bool ok = false;
    RunFile([&](FileChannel& ch) {
      ch.Files().ShowFileName("O1.NC");
      bool binary, exists;
      ok = ch.Files().OpenProgramForSending(false, binary, exists);
      lines = Lines(ch, false);
      ch.Files().CloseFile();
    });
    EXPECT_EQ(ok, !c.expected.empty());
    EXPECT_EQ(lines, c.expected);
  }
}

TEST_F(FileSend, ReadLinePushesBackTheNextByte) {
  Machine("FjernLinje=(\r\n");
  dir.Write("d/NC/O1.NC", "A\r\n\r\nBC\r\n(DROP)\r\nD\r\n");
  RunFile([&](FileChannel& ch) {
    ch.Files().ShowFileName("O1.NC");
    bool binary, exists;
    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    std::string line;
    ASSERT_TRUE(ch.Files().ReadLine(line));
    EXPECT_EQ(line, "A");
    // The byte read past the line ends comes next, and is counted as left.
    EXPECT_EQ(ch.Files().BytesLeft(), 15);
    unsigned char b = 0;
    ASSERT_TRUE(ch.Files().NextByte(b));
    EXPECT_EQ(b, 'B');
    ASSERT_TRUE(ch.Files().ReadLine(line));
    EXPECT_EQ(line, "C");
    // After a line the next byte is at a line start: the whole line goes.
    ASSERT_TRUE(ch.Files().NextByte(b));
    EXPECT_EQ(b, 'D');
    ch.Files().CloseFile();
  });
}

TEST_F(FileSend, ReadProgramLineFilters) {
  struct Case {
    const char* keys;
    std::string content;
    std::vector<std::string> expected;
  } cases[] = {
      {"FjernLinje=(\r\n", "(HEAD)\r\nG1 X1 (C)\r\n(X)\r\nM30\r\n", {"G1 X1 ", "M30"}},
      // "*" inside a line stays; at a line start it drops the line.
      {"FjernLinje=(*\r\n", "*REM\r\nG1*2(C)\r\n", {"G1*2"}},
      {"FjernLinje=(\r\n", "(A)\r\n(B)\r\n", {}},
      // Spaces go up to the first "(" only.
      {"FjernSpace=True\r\n", "G 1 X 1 (A B)\r\nM 30\r\n", {"G1X1(A B)", "M30"}},
      {"FjernSpace=True\r\nFjernLinje=(\r\n", "N1 G1 (X Y)\r\n", {"N1G1"}},
      // Without the settings lines come as they are.
      {"", "N1 G1 (X Y)\r\n", {"N1 G1 (X Y)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " | " + c.content);
    Machine(c.keys);
    dir.Write("d/NC/O1.NC", c.content);
    std::vector<std::string> lines;
    RunFile([&](FileChannel& ch) {
      ch.Files().ShowFileName("O1.NC");
      bool binary, exists;
      ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
      lines = Lines(ch, true);
      ch.Files().CloseFile();
    });
    EXPECT_EQ(lines, c.expected);
  }
}

// ---- counting ----

TEST_F(FileSend, BytesLeftCountsDownAndAtEndAfter) {
  std::string content(3000, 'X');
  dir.Write("d/NC/O1.NC", content);
  dir.Write("d/NC/O2.NC", "ABC\x1AXYZ");
  RunFile([&](FileChannel& ch) {
    ch.Files().ShowFileName("O1.NC");
    bool binary, exists;
    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    EXPECT_EQ(ch.Files().BytesLeft(), 3000);
    unsigned char b;
    ASSERT_TRUE(ch.Files().NextByte(b));
    EXPECT_EQ(ch.Files().BytesLeft(), 2999);
    // Across the refill of the read buffer.
    for (int i = 0; i < 1100; ++i)
      ASSERT_TRUE(ch.Files().NextByte(b));
    EXPECT_EQ(ch.Files().BytesLeft(), 1899);
    bool ok = false;
    EXPECT_FALSE(ch.Files().AtEndAfter(1000, ok));
    EXPECT_EQ(ch.Files().BytesLeft(), 899);
    EXPECT_TRUE(ch.Files().AtEndAfter(899, ok));
    EXPECT_EQ(ch.Files().BytesLeft(), 0);
    EXPECT_FALSE(ch.Files().HasMoreData());

    // SUB ends the data: AtEndAfter sees the end before the file's.
    ch.Files().ShowFileName("O2.NC");
    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    EXPECT_EQ(ch.Files().BytesLeft(), 7);
    EXPECT_FALSE(ch.Files().AtEndAfter(2, ok));
    EXPECT_TRUE(ch.Files().AtEndAfter(1, ok));
    EXPECT_FALSE(ch.Files().HasMoreData());
    EXPECT_TRUE(ch.Files().HasMoreRaw());
    ch.Files().CloseFile();
  });
}

// ---- empty files ----

TEST_F(FileSend, EmptyFileIsNotSent) {
  struct Case {
    const char* keys;
    std::string content;
    bool sent;
  } cases[] = {
      {"", "", false},
      {"", "\x1AG1\r\n", false},
      {"SubOK=True\r\n", "\x1AG1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " | " + c.content);
    Machine(c.keys);
    dir.Write("d/NC/O1.NC", c.content);
    std::int64_t before = clock->TickMs();
    Sent s = SendName("O1.NC");
    EXPECT_EQ(s.ok, c.sent);
    if (c.sent) {
      EXPECT_EQ(s.data, c.content);
    } else {
      EXPECT_EQ(s.message, "Filen er tom");
      // The message stands for a second before the file is given up.
      EXPECT_GE(clock->TickMs() - before, 1000);
    }
  }
}

// An empty program counts as not found, so the machine gets the "no file"
// text rather than nothing at all.
TEST_F(FileSend, EmptyFileSendsIngenFil) {
  Machine("IngenFil=(TOM)\r\n");
  dir.Write("d/NC/O1.NC", "\x1A");
  Sent s = SendName("O1.NC");
  EXPECT_EQ(s.message, "Filen er tom");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.data, "(TOM)");
}

// ---- acknowledgements ----

TEST_F(FileSend, AcknowledgementTexts) {
  struct Case {
    const char* keys;
    bool error;
    bool ok;
    std::string expected;
  } cases[] = {
      {"", false, true, "\r%\r(FIL LAGRET)\r%\r"},
      // #N and #B once each; the text is upper-cased.
      {"Kvittering=[CR](lagret #n #b #N #B)[LF]\r\n", false, true, "\r(LAGRET O12.NC 345 #N #B)\n"},
      {"FeilMelding=(FEIL #N)\r\n", true, true, "(FEIL O12.NC)"},
      // No error acknowledgement unless one is set.
      {"", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Machine(c.keys);
    Sent s = Send(
        [&](FileChannel& ch) {
          // A reception of 345 bytes ends (not complete, so nothing is stored).
          ASSERT_TRUE(ch.Files().OpenReceiveBuffer());
          bool noise = false;
          ch.Files().CloseAndStore(false, 345, noise);
          ch.Files().ShowFileName("O12.NC");
        },
        false, true, c.error);
    EXPECT_EQ(s.ok, c.ok);
    EXPECT_EQ(s.data, c.expected);
    EXPECT_EQ(s.kind, "kvitterings");
  }
}

// ---- missing programs ----

TEST_F(FileSend, MissingProgram) {
  dir.Write("d/NC/FEIL.NC", "(FEILFIL)\r\n");
  struct Case {
    const char* keys;
    bool substitute;
    bool ok;
    std::string expected;
  } cases[] = {
      {"", false, false, ""},
      {"IngenFil=(INGEN[CR]FIL)\r\n", false, true, "(INGEN\rFIL)"},
      // The substitute file is only for protocols that ask for one ...
      {"FeilFil=D:\\NC\\FEIL.NC\r\n", false, false, ""},
      {"FeilFil=D:\\NC\\FEIL.NC\r\nIngenFil=(INGEN)\r\n", true, true, "(FEILFIL)\r\n"},
      // ... and those never get the text.
      {"IngenFil=(INGEN)\r\n", true, false, ""},
      {"FeilFil=D:\\NC\\MANGLER.NC\r\n", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Machine(c.keys);
    bool exists = true;
    std::string data;
    bool ok = false;
    RunFile([&](FileChannel& ch) {
      ch.Files().ShowFileName("O1.NC");
      bool binary;
      ok = ch.Files().OpenProgramForSending(c.substitute, binary, exists);
      if (ok) data = Drain(ch);
      ch.Files().CloseFile();
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(data, c.expected);
  }
}

// exists tells whether the program itself was found, not whether a
// substitute went out in its place.
TEST_F(FileSend, ExistsMeansTheProgramItself) {
  Machine("FeilFil=D:\\NC\\FEIL.NC\r\nIngenFil=(INGEN)\r\n");
  dir.Write("d/NC/FEIL.NC", "(FEILFIL)\r\n");
  dir.Write("d/NC/O2.NC", "G1\r\n");
  struct Case {
    std::string name;
    bool substitute;
    bool exists;
  } cases[] = {
      {"O1.NC", true, false},
      {"O1.NC", false, false},
      {"O2.NC", true, true},
      {"O2.NC", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " substitute=" << c.substitute);
    bool ok = false, exists = !c.exists;
    RunFile([&](FileChannel& ch) {
      ch.Files().ShowFileName(c.name);
      bool binary;
      ok = ch.Files().OpenProgramForSending(c.substitute, binary, exists);
      ch.Files().CloseFile();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(exists, c.exists);
  }
}

TEST_F(FileSend, MissingDirectoryIsReported) {
  Machine("", "", "D:\\MANGLER\\");
  Sent s = SendName("O1.NC");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message, "Katalog eksisterer ikke: D:\\MANGLER\\");

  // An existing directory with the program missing says nothing of the kind.
  Machine("");
  s = SendName("O1.NC");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message, "");
}

// ---- resolving the name ----

TEST_F(FileSend, ResolveDirectory) {
  struct Case {
    std::string katalog;
    bool primary;
    std::string name, expected;
  } cases[] = {
      {"D:\\PROG\\", true, "O1.NC", "D:\\PROG\\"},
      {"D:\\PROG\\", false, "O1.NC", "D:\\SEK\\"},
      {"D:\\PROG\\", true, "SUB\\O1.NC", "D:\\PROG\\"},
      {"D:\\PROG\\", true, "\\NC\\O1.NC", "D:"},
      {"D:\\PROG\\", false, "\\NC\\O1.NC", "D:"},
      {"\\\\SRV\\SHARE\\PROG\\", true, "\\NC\\O1.NC", "\\\\SRV"},
      {"D:\\PROG\\", true, "E:\\X\\O1.NC", ""},
      {"D:\\PROG\\", true, "\\\\SRV\\SHARE\\O1.NC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.katalog + " " + c.name);
    Machine("Katalog2=D:\\SEK\\\r\n", "", c.katalog);
    std::string got;
    RunFile([&](FileChannel& ch) { got = ch.Files().ResolveDirectory(c.primary, c.name); });
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(FileSend, RootRelativeNameUsesTheDriveOfTheMainDirectory) {
  Machine("", "", "D:\\PROG\\");
  dir.Write("d/PROG/.keep", "");
  dir.Write("d/NC/O1.NC", "G1\r\n");
  Sent s = SendName("\\NC\\O1.NC");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.data, "G1\r\n");
  std::string sentPath;
  RunFile([&](FileChannel& ch) {
    ch.Files().ShowFileName("\\NC\\O1");
    bool binary, exists;
    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    sentPath = ch.Files().SentPath();
    ch.Files().CloseFile();
  });
  EXPECT_EQ(sentPath, "D:\\NC\\O1.NC");
}

TEST_F(FileSend, Revisions) {
  using namespace std::chrono;
  const auto old = system_clock::now() - hours(2);
  const auto recent = system_clock::now() - hours(1);
  struct Case {
    int revision;
    std::vector<std::pair<std::string, bool>> files;  // name, recent
    std::string expected;                             // "" = nothing sent
  } cases[] = {
      {0, {{"O1A.NC", false}}, ""},
      {1, {{"O1A.NC", false}}, "O1A.NC"},
      {1, {{"O1A.NC", false}, {"O1B.NC", true}}, ""},
      {2, {{"O1A.NC", false}, {"O1B.NC", true}}, "O1B.NC"},
      {2, {{"O1A.NC", true}, {"O1B.NC", false}}, "O1A.NC"},
      {2, {{"O1A.NC", false}, {"O1B.NC", true}, {"O1C.NC", false}}, "O1B.NC"},
      // The name itself wins over its revisions.
      {1, {{"O1.NC", false}, {"O1A.NC", true}, {"O1B.NC", true}}, "O1.NC"},
      // Only files of the extension count.
      {1, {{"O1A.NC", false}, {"O1B.TXT", true}}, "O1A.NC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Revisjon=" << c.revision << " " << c.files.size());
    for (const char* n : {"O1.NC", "O1A.NC", "O1B.NC", "O1C.NC", "O1B.TXT"})
      HostFs::DeleteFile(std::string("D:\\NC\\") + n);
    for (const auto& [name, isRecent] : c.files) {
      dir.Write("d/NC/" + name, "(" + name + ")");
      ASSERT_TRUE(HostFs::SetFileTime("D:\\NC\\" + name, isRecent ? recent : old));
    }
    Machine("Revisjon=" + std::to_string(c.revision) + "\r\n");
    Sent s = SendName("O1.NC");
    if (c.expected.empty()) {
      EXPECT_FALSE(s.ok);
      EXPECT_EQ(s.data, "");
    } else {
      EXPECT_TRUE(s.ok);
      EXPECT_EQ(s.data, "(" + c.expected + ")");
      // A revision found is shown with its path.
      if (c.expected != "O1.NC") {
        EXPECT_EQ(s.field, "D:\\NC\\" + c.expected);
      }
    }
  }
}

// A revision of a name with a directory part is looked for, and found, in
// that directory: the file sent is the one that matched.
TEST_F(FileSend, RevisionOfANameInASubdirectory) {
  Machine("Revisjon=1\r\n");
  dir.Write("d/NC/SUB/O1A.NC", "(SUB O1A)");
  Sent s = SendName("SUB\\O1.NC");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.data, "(SUB O1A)");
  EXPECT_EQ(s.field, "D:\\NC\\SUB\\O1A.NC");

  // A file of the same name in the main directory is not the one meant.
  dir.Write("d/NC/O1A.NC", "(MAIN O1A)");
  s = SendName("SUB\\O1.NC");
  EXPECT_EQ(s.data, "(SUB O1A)");
}

TEST_F(FileSend, AlternativeDirectories) {
  const std::string alt = "AltKatalog1=D:\\ALT1\\\r\nAltKatalog2=D:\\ALT2\\\r\n";
  dir.Write("d/ALT1/.keep", "");
  dir.Write("d/ALT2/O1.NC", "(ALT2 O1)");
  dir.Write("d/ALT2/O2.NC", "(ALT2 O2)");
  dir.Write("d/ALT1/O2.NC", "(ALT1 O2)");
  dir.Write("d/ALT2/O3B.NC", "(ALT2 O3B)");
  dir.Write("d/ALT2/SUB/O4.NC", "(ALT2 SUB O4)");
  struct Case {
    std::string keys, name, expected;
  } cases[] = {
      {alt, "O1.NC", "(ALT2 O1)"},
      {alt, "O2.NC", "(ALT1 O2)"},
      // Revisions are searched in each alternative directory too.
      {alt, "O3.NC", ""},
      {alt + "Revisjon=1\r\n", "O3.NC", "(ALT2 O3B)"},
      // A name with a directory is not looked for elsewhere.
      {alt, "SUB\\O4.NC", ""},
      // The list ends at the first empty entry.
      {"AltKatalog2=D:\\ALT2\\\r\n", "O1.NC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.name);
    Machine(c.keys);
    Sent s = SendName(c.name);
    EXPECT_EQ(s.ok, !c.expected.empty());
    EXPECT_EQ(s.data, c.expected);
  }
}

// ---- what is sent ----

TEST_F(FileSend, FileFormatSendsTheConvertedFile) {
  const std::string program = "JUNK\r\n%\r\nG1\r\n#X\r\nM30\r\n";
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"PROSENT", "%\r\nG1\r\nM30\r\n"},
      {"KOPI", program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Machine(std::string("FilFormat=") + c.format + "\r\n");
    dir.Write("d/NC/O1.NC", program);
    HostFs::DeleteFile("D:\\TEMP\\Maskin1.TX");
    Sent s = SendName("O1.NC");
    EXPECT_TRUE(s.ok);
    EXPECT_FALSE(s.binary);
    EXPECT_EQ(s.kind, "");
    EXPECT_EQ(s.data, c.expected);
    // The conversion went to the temporary file; the program is unchanged.
    EXPECT_EQ(dir.Read("d/TEMP/Maskin1.TX"), c.expected);
    EXPECT_EQ(dir.Read("d/NC/O1.NC"), program);
  }
}

TEST_F(FileSend, SystemProgramIsSentAsBinaryWithoutConversion) {
  const std::string program = std::string("BIN\0\x1A\xFF\r\n%\r\n#", 12);
  dir.Write("d/NC/SYS.SPR", program);
  HostFs::DeleteFile("D:\\TEMP\\Maskin1.TX");
  // A system program holds SUB as data.
  Machine("FilFormat=PROSENT\r\nSubOK=True\r\n");
  Sent s = SendName("SYS.SPR");
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(s.binary);
  EXPECT_EQ(s.kind, "bin\xE6r");
  EXPECT_EQ(s.data, program);
  EXPECT_FALSE(HostFs::FileExists("D:\\TEMP\\Maskin1.TX"));

  // The extension counts anywhere after the first character of the path.
  dir.Write("d/NC/SYS.SPR.OLD", "X");
  s = SendName("SYS.SPR.OLD");
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(s.binary);

  // A program is not binary.
  dir.Write("d/NC/O1.NC", "%\r\nG1\r\n");
  s = SendName("O1.NC");
  EXPECT_FALSE(s.binary);
  EXPECT_EQ(s.kind, "");
}

// ---- names that came from the machine ----

// A fetch request is answered only with a file under the machine's own
// directories; anything else gets the "no file" text.
TEST_F(FileSend, MachineRequestIsConfined) {
  // Files a request might reach: outside the drive, on the drive outside
  // the machine's directory, and a link out of it.
  dir.Write("ETC/PASSWD.NC", "(SECRET OUTSIDE)");
  dir.Write("d/ETC/PASSWD.NC", "(SECRET ETC)");
  dir.Write("d/ETC/X.NC", "(SECRET X)");
  dir.Write("d/SUB/P1.NC", "(SIBLING P1)");
  dir.Write("d/SUB/P2A.NC", "(SIBLING P2A)");
  dir.Write("d/NC/SUB/P1.NC", "(OWN SUB P1)");
  dir.Write("d/NC/P1.NC", "(OWN P1)");
  dir.Write("secret.txt", "(SECRET LINK)");
  ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (dir / "d/NC/LINK.NC").c_str()), 0);
  dir.Write("outside/P1.NC", "(SECRET LINKED DIR)");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "d/NC/OUT").c_str()), 0);

  const std::string ingen = "IngenFil=(INGEN FIL)\r\n";
  struct Case {
    std::string keys, name, expected;
  } cases[] = {
      {ingen, "P1", "(OWN P1)"},
      {ingen, "SUB/P1", "(OWN SUB P1)"},
      {ingen, "../../ETC/PASSWD", "(INGEN FIL)"},
      {ingen, "../ETC/X", "(INGEN FIL)"},
      {ingen, "../SUB/P1", "(INGEN FIL)"},
      {ingen + "Revisjon=2\r\n", "../SUB/P2", "(INGEN FIL)"},
      {ingen, "D:/ETC/X", "(INGEN FIL)"},
      {ingen, "/ETC/X", "(INGEN FIL)"},
      {ingen, "LINK", "(INGEN FIL)"},
      {ingen, "OUT/P1", "(INGEN FIL)"},
      // Without the text nothing is sent at all.
      {"", "../ETC/X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.name);
    Machine(c.keys);
    Sent s = Request(c.name);
    EXPECT_EQ(s.ok, !c.expected.empty());
    EXPECT_EQ(s.data, c.expected);
  }

  // The operator may send any file by naming it.
  Machine(ingen);
  EXPECT_EQ(SendName("D:\\SUB\\P1.NC").data, "(SIBLING P1)");
}

// With shared directories a request may name a sibling of the machine's
// directory, but nothing above their common parent.
TEST_F(FileSend, SharedDirectoriesAllowSiblingsOnly) {
  dir.Write("ETC/PASSWD.NC", "(SECRET OUTSIDE)");
  dir.Write("d/ETC/PASSWD.NC", "(SECRET ETC)");
  dir.Write("d/ETC/X.NC", "(SECRET X)");
  dir.Write("d/CNC/SUB/P1.NC", "(SIBLING P1)");
  dir.Write("d/CNC/NC/P1.NC", "(OWN P1)");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"SUB/P1", "(SIBLING P1)"},
      // The machine's own directory by name.
      {"NC/P1", "(OWN P1)"},
      {"../ETC/X", "(INGEN FIL)"},
      {"../../ETC/PASSWD", "(INGEN FIL)"},
      {"../../../ETC/PASSWD", "(INGEN FIL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine("IngenFil=(INGEN FIL)\r\n", "FellesKataloger=True\r\n", "D:\\CNC\\NC\\");
    Sent s = Request(c.name);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.data, c.expected);
  }
}

// ---- memory ----

// Resident set size of the process in kB.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// A large program streams through: sending it byte by byte or line by line
// (one line of many MB included) does not grow the process.
TEST_F(FileSend, LargeProgramStreams) {
  const std::string path = dir.path() + "/d/NC/BIG.NC";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(64 * 1024, 'X');
    for (int i = 0; i < 64; ++i)
      std::fwrite(block.data(), 1, block.size(), f);  // one 4 MB line
    std::string lines;
    for (int i = 0; i < 4000; ++i)
      lines += "N" + std::to_string(i) + " G1 X1 Y1 Z1\r\n";
    for (int i = 0; i < 16; ++i)
      std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
  Machine("FjernLinje=(\r\n");
  long growthBytes = 0, growthLines = 0;
  std::int64_t bytes = 0;
  size_t lines = 0;
  RunFile([&](FileChannel& ch) {
    ch.Files().ShowFileName("BIG.NC");
    bool binary, exists;
    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    long before = ResidentKb();
    unsigned char b;
    while (ch.Files().NextByte(b))
      ++bytes;
    growthBytes = ResidentKb() - before;

    ASSERT_TRUE(ch.Files().OpenProgramForSending(false, binary, exists));
    before = ResidentKb();
    std::string line;
    while (ch.Files().ReadProgramLine(line))
      ++lines;
    growthLines = ResidentKb() - before;
    ch.Files().CloseFile();
  });
  std::uint64_t size = 0;
  ASSERT_TRUE(HostFs::FileSize("D:\\NC\\BIG.NC", size));
  EXPECT_EQ(bytes, static_cast<std::int64_t>(size));
  // The long line comes in pieces, the others one by one.
  EXPECT_EQ(lines, 4 * 1024 * 1024 / ProgramFiles::kMaxLineLength + 16 * 4000);
  EXPECT_LT(growthBytes, 2048);
  EXPECT_LT(growthLines, 2048);
}

}  // namespace
}  // namespace tavo
