/*
 * Tests ConvertForSending, which turns a stored NC program into the bytes a machine expects for
 * each FileFormat. It also tests the line-level converter interface and the reading of the
 * FilFormat setting. The fixture writes the input into a fresh temporary directory under a source
 * name, converts it to Maskin1.TX and returns both the result and the target's bytes, so each test
 * compares exact output. The golden cases all run through one loop with the start code fixed to
 * "[S]" and an optional CR line-end flag. Further tests cover how source lines are split, the
 * line-length limit, formats that send the stored file unchanged, and file errors.
 */
#include "programs/file_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "programs/file_format_lines.h"
#include "support/ini_fixture.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::string_literals;
using test::Box;
using test::ScopedOperator;
using test::ScriptedOperator;
using test::TempDir;

// Builds n NUL bytes for the leaders and trailers several formats write; Nuls(3) gives three zero
// bytes.
std::string Nuls(std::size_t n) {
  return std::string(n, '\0');
}

// A source program and a target in a fresh directory.
class FileFormatTest : public ::testing::Test {
 protected:
  // Holds the result together with the target's bytes, so a test can check both from one call.
  struct Converted {
    FormatResult result;
    std::string target;  // content of the target file
  };

  // Writes input under sourceName, converts it to Maskin1.TX in the same directory and reads the
  // target back. For a format that writes no target, the standard-format test expects this read to
  // come back empty.
  Converted Convert(FileFormat format, const std::string& input, FormatOptions options = {},
                    const std::string& sourceName = "P1234.NC") {
    // Write returns the full path of the new file, and that path is what the converter gets as its
    // source.
    std::string source = dir_.Write(sourceName, input);
    Converted c;
    // The target always lies next to the source, so sendPath can be compared with dir_ /
    // "Maskin1.TX".
    c.result = ConvertForSending(format, source, dir_ / "Maskin1.TX", options);
    c.target = dir_.Read("Maskin1.TX");
    return c;
  }

  // Within one test all cases share this directory, so each Convert overwrites the source and
  // target of the case before it.
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Golden input and output of every format

struct GoldenCase {
  // Label passed to SCOPED_TRACE, so a failing case can be told apart inside the loop.
  const char* what;
  FileFormat format;
  std::string input;
  std::string expected;
  // Copied into FormatOptions::crLineEnds; only the CR cases of NJNC and NJCINCI set it, and their
  // expected output uses a lone CR as line end.
  bool crLineEnds = false;
  // EMCO builds its start line from the digits of this name, so P0012.NC yields the start line
  // "%0012 ".
  std::string sourceName = "P1234.NC";
};

using FileFormatGolden = FileFormatTest;

// One case per format and per edge case. Each case must report ok and converted, send the target
// path, and write exactly the expected bytes.
TEST_F(FileFormatGolden, EachFormatWritesTheExpectedBytes) {
  // Inputs holding NUL bytes use the s suffix, because a plain literal would end at the first NUL.
  // In the SIEMENSCLEAR cases the delete list comes first and ends with M30 and an empty line, and
  // after it every source line follows unchanged. The NJNC case with CR line ends shows that the
  // flag also changes the framing lines.
  const std::vector<GoldenCase> cases = {
      {"FANUC: O at line start becomes a colon, (O is kept", FileFormat::kFanuc,
       "O1234\r\n(O COMMENT)\r\nG0 XO1\r\n", ":1234\r\n(O COMMENT)\r\nG0 XO1\r\n"},
      {"PROSENT: from the first % line, later # lines dropped", FileFormat::kProsent,
       "HEAD\nX#1\n%#\nO1\n#VAR\nM30\n", "%#\r\nO1\r\nM30\r\n"},
      {"PROSENT: no % line gives an empty file", FileFormat::kProsent, "O1\nM30\n", ""},
      {"HAKMO: (+ lines among the first four dropped", FileFormat::kHakmo,
       "(+A)\nO1\n(+B)\nN1\n(+C)\n", "O1\r\nN1\r\n(+C)\r\n"},
      {"OKUMA5000: body between the % lines", FileFormat::kOkuma5000, "O1\n\n%\nN1\nN2\n%\nN3\n",
       "N1\r\nN2\r\n"},
      {"OKUMA5000: body up to the end without a closing %", FileFormat::kOkuma5000, "%\nN1\nN2",
       "N1\r\nN2\r\n"},
      {"OKUMA3000: NUL leader, start code, NAK * and \xA7 lines dropped", FileFormat::kOkuma3000,
       "*C\nN1\n\x15X\n\xA7Y\n\nN2", Nuls(3) + "[S]" + "N1\r\n\r\nN2\r\n" + Nuls(1)},
      {"SMT: N blocks only, one leading character removed", FileFormat::kSmt,
       "%\nN1 G0\n N2\nXN3\nG1\nN\n", Nuls(4) + "N1 G0\nN2\nN3\n\n" + Nuls(2)},
      {"KBGCNC200: from the line after %", FileFormat::kKbgCnc200, "O1\n%\nG0\nX%\nN2\n",
       Nuls(3) + "\n%\n\r" + "G0\r\nN2\r\n" + "%\n" + Nuls(3)},
      {"KBGCNC200: from the first N line", FileFormat::kKbgCnc200, "A\nN1\nN%\nB\n",
       Nuls(3) + "\n%\n\r" + "N1\r\nB\r\n" + "%\n" + Nuls(3)},
      {"SIEMENSCLEAR: delete list, then the whole file", FileFormat::kSiemensClear,
       "%123\nL200\n%SP\nN10\nM17\n",
       "%CL\r\n%123\r\nL2\r\nM30\r\n\r\n%123\r\nL200\r\n%SP\r\nN10\r\nM17\r\n"},
      {"SIEMENSCLEAR: blanks removed, digits only, %CL and short names left out",
       FileFormat::kSiemensClear, "% 45 A\nL 1 0 0\nL00\n%CL\n%MPF1\nL7\n",
       "%CL\r\n%45\r\nL1\r\nL7\r\nM30\r\n\r\n% 45 A\r\nL 1 0 0\r\nL00\r\n%CL\r\n%MPF1\r\nL7\r\n"},
      {"EMCO: N start gets a start line from the file name", FileFormat::kEmco,
       "\0\0(HEAD)\nN10G0X5(C)\nN20 G1 Z-1 F100\n%\nN30\nX1\nN40(A)M30\n"s,
       "%0012 \r\nN10  G0 X5\r\nN20  G1 Z-1 F100\r\nN40  M30\r\n", false, "P0012.NC"},
      {"EMCO: at most the last four digits of the name", FileFormat::kEmco, "N1G0\n",
       "%3456 \r\nN1  G0\r\n", false, "A123456.NC"},
      {"EMCO: a name without digits gives 0005", FileFormat::kEmco, "N1G0\n",
       "%0005 \r\nN1  G0\r\n", false, "PROG.NC"},
      {"EMCO: an O start line gets a blank", FileFormat::kEmco, "(X)\nO12(X)\nN1G0\n",
       "O12 \r\nN1  G0\r\n"},
      {"NJ: one start line, first N line kept, % end line", FileFormat::kNj,
       "HEAD\nN1 G0\nX#1\n\x03\nN2\n%\nN3\n", "\r%\r\nN1 G0\r\nN2\r\n%\r\n"},
      {"NJBTR: body without framing", FileFormat::kNjBtr, "HEAD\nN1 G0\nX#1\n\x03\nN2\n%\nN3\n",
       "N1 G0\r\nN2\r\n"},
      {"NJBTR: a % line ends the search and is not copied", FileFormat::kNjBtr,
       "%\nO1\nN1\n#C#\nN2\n", "O1\r\nN1\r\n"},
      {"NJBTR: the last line of the file is written", FileFormat::kNjBtr, "N1\nN2", "N1\r\nN2\r\n"},
      {"NJNC: every program framed, LF line ends", FileFormat::kNjNc,
       "JUNK\nN1 X\nG0\n%\nSKIP\nT2\nG1\n",
       Nuls(19) + "\n%\nN1 X\nG0\n%" + Nuls(2) + Nuls(19) + "\n%\nT2\nG1\n%" + Nuls(2)},
      {"NJNC: CR line ends with the line-end flag", FileFormat::kNjNc, "H1\nG0\n#C#\nT2\n",
       Nuls(19) + "\r%\rH1\rG0\r%" + Nuls(2) + Nuls(19) + "\r%\rT2\r%" + Nuls(2), true},
      {"NJNC: no header line gives an empty file", FileFormat::kNjNc, "N\nX1\n", ""},
      {"NJCINCI: header, body, last line of the file not sent", FileFormat::kNjCinci,
       "X\nN100\nG0\nG1\nLAST\n", Nuls(1) + "N100\r\n\r\nG0\r\nG1\r\n" + Nuls(10)},
      {"NJCINCI: stops at #C#", FileFormat::kNjCinci, "&1\nA\n#C#\nB\n",
       Nuls(1) + "&1\r\rA\r" + Nuls(10), true},
      {"NJCINCI: no header gives only the NUL bytes", FileFormat::kNjCinci, "X\nY\n", Nuls(11)},
      {"KOPI: the bytes as they are", FileFormat::kKopi, "A\rB\n\0C"s, "A\rB\n\0C"s},
  };
  // Each golden case gets the same options, apart from its own line-end flag.
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    FormatOptions options;
    options.crLineEnds = c.crLineEnds;
    // Of the expected outputs, only the OKUMA3000 one contains this start code, just after its NUL
    // leader.
    options.startCode = "[S]";
    Converted out = Convert(c.format, c.input, options, c.sourceName);
    EXPECT_TRUE(out.result.ok);
    // converted is true here because every one of these formats writes a new target, unlike
    // STANDARD.
    EXPECT_TRUE(out.result.converted);
    EXPECT_EQ(out.result.sendPath, dir_ / "Maskin1.TX");
    EXPECT_EQ(out.target, c.expected);
  }
}

struct CommentCase {
  const char* what;
  std::string input;
  std::string expected;
};

// Uses the source name SUB/P1.NC under the main directory. The comment "(SUB/P1)" is that relative
// path without its extension, and the cases show where it is placed in the header.
TEST_F(FileFormatGolden, KommentarerPutsTheNameIntoTheHeader) {
  const std::vector<CommentCase> cases = {
      {"a short first line, the rest of the header becomes a second line", "%\nO1 (OLD)\nN1\nN2#\n",
       "%\r\nO1 (SUB/P1)\r\n(OLD)\r\nN1\r\n"},
      {"MPF gets %, the comment a line of its own", "MPF123\nN1\n",
       "%MPF123\r\n(SUB/P1)\r\nN1\r\n"},
      {"a second line equal to the comment is dropped", "O1\n(SUB/P1)\nN1\n",
       "O1(SUB/P1)\r\nN1\r\n"},
      {"a header that already holds the comment is kept", "O1(SUB/P1)\nN1#\nN2\n",
       "O1(SUB/P1)\r\nN2\r\n"},
      {"a one-line program", "O1", "O1(SUB/P1)\r\n"},
      {"two short lines: no header", "%\n\nN1\n", "%\r\n\r\nN1\r\n"},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.what);
    FormatOptions options;
    // The trailing slash makes the main directory a prefix of the source path, so removing it
    // leaves "SUB/P1.NC".
    options.mainDirectory = dir_.path() + "/";
    options.ext = ".nc";  // matched without regard to case
    Converted out = Convert(FileFormat::kKommentarer, c.input, options, "SUB/P1.NC");
    EXPECT_TRUE(out.result.ok);
    EXPECT_EQ(out.target, c.expected);
  }
}

TEST_F(FileFormatGolden, KommentarerOutsideTheMainDirectoryKeepsTheWholePath) {
  FormatOptions options;
  // The source is not under this directory, so no prefix is removed and the whole path goes into
  // the comment.
  options.mainDirectory = "C:\\NC\\";
  options.ext = ".NC";
  // The comment is taken from the path text; the file itself lies elsewhere.
  std::string source = dir_.Write("P9.NC", "O9\n");
  // The full source path minus its three-character ".NC", wrapped in parentheses.
  std::string expectedName = "(" + source.substr(0, source.size() - 3) + ")";
  ASSERT_TRUE(ConvertForSending(FileFormat::kKommentarer, source, dir_ / "T", options).ok);
  EXPECT_EQ(dir_.Read("T"), "O9" + expectedName + "\r\n");
}

// ---------------------------------------------------------------------------
// Reading the source

TEST_F(FileFormatTest, LineEndsOfTheSourceAreCrLfLfOrCr) {
  // Mixes CRLF, LF and lone CR ends. "\r\r" gives one empty line, and the last line, which has no
  // end, still gets CRLF.
  Converted out = Convert(FileFormat::kFanuc, "O1\r\nA\nB\rC\r\rD");
  EXPECT_TRUE(out.result.ok);
  EXPECT_EQ(out.target, ":1\r\nA\r\nB\r\nC\r\n\r\nD\r\n");
}

TEST_F(FileFormatTest, ALineOverTheLimitFailsTheConversion) {
  // One character over kMaxSourceLine must fail the whole conversion, even with valid lines around
  // it.
  std::string longLine(kMaxSourceLine + 1, 'X');
  Converted out = Convert(FileFormat::kFanuc, "O1\n" + longLine + "\nM30\n");
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, FormatError::kLineTooLong);
  // On failure no path is given to send, so nothing half-written is sent.
  EXPECT_TRUE(out.result.sendPath.empty());

  // Exactly kMaxSourceLine characters with no line end still converts and gets CRLF.
  std::string atLimit(kMaxSourceLine, 'X');
  out = Convert(FileFormat::kFanuc, atLimit);
  EXPECT_TRUE(out.result.ok);
  EXPECT_EQ(out.target, atLimit + "\r\n");
}

// ---------------------------------------------------------------------------
// Results of the conversion

TEST_F(FileFormatTest, StandardSendsTheStoredFileAndWritesNothing) {
  // STANDARD converts nothing. It reports converted false, and the path to send is the stored
  // source itself.
  Converted out = Convert(FileFormat::kStandard, "O1\n");
  EXPECT_TRUE(out.result.ok);
  EXPECT_FALSE(out.result.converted);
  EXPECT_EQ(out.result.sendPath, dir_ / "P1234.NC");
  // The target was never created, so the read gives no bytes.
  EXPECT_FALSE(dir_.Read("Maskin1.TX").size());
}

TEST_F(FileFormatTest, Okuma5000WithoutPercentInTheFirstThreeLinesSendsTheStoredFile) {
  // The three inputs are a % on the fourth line, no % at all, and an empty file; each must fall
  // back to sending the stored file.
  for (const std::string& input : {"O1\nN1\nN2\n%\nN3\n"s, "O1\nN1"s, ""s}) {
    SCOPED_TRACE(input);
    Converted out = Convert(FileFormat::kOkuma5000, input);
    EXPECT_TRUE(out.result.ok);
    EXPECT_FALSE(out.result.converted);
    EXPECT_EQ(out.result.sendPath, dir_ / "P1234.NC");
  }
}

TEST_F(FileFormatTest, FileErrorsFailTheConversion) {
  std::string source = dir_.Write("P1.NC", "O1\n");
  struct Case {
    const char* what;
    std::string source, target;
    FormatError error;
  };
  // Each case stands for one error code: the source cannot be opened, the target cannot be
  // created, or the target path equals the source path.
  const std::vector<Case> cases = {
      {"missing source", dir_ / "NONE.NC", dir_ / "T", FormatError::kOpenSource},
      {"target cannot be created", source, dir_ / "missing/dir/T", FormatError::kCreateTarget},
      {"target is the source", source, source, FormatError::kSameFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormatResult r = ConvertForSending(FileFormat::kFanuc, c.source, c.target, {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.converted);
    EXPECT_TRUE(r.sendPath.empty());
    EXPECT_EQ(r.error, c.error);
  }
  // Checked after all the failing runs, including the one that names the source as target.
  EXPECT_EQ(dir_.Read("P1.NC"), "O1\n");  // the stored program is never touched
  // KOPI copies bytes without a line converter, yet it reports the same error when the target
  // directory is missing.
  FormatResult copy = ConvertForSending(FileFormat::kKopi, source, dir_ / "x/T", {});
  EXPECT_EQ(copy.error, FormatError::kCreateTarget);
}

TEST_F(FileFormatTest, ConvertersWorkOnLinesWithoutFiles) {
  // The line interface on its own, as a tape channel would drive it.
  std::unique_ptr<FormatConverter> c = MakeFormatConverter(FileFormat::kSiemensClear, {}, "");
  ASSERT_TRUE(c);
  std::string out;
  c->Begin(out);
  EXPECT_EQ(c->Line("L300", out), FormatConverter::Step::kMore);
  // After the first pass SIEMENSCLEAR returns kRewind, asking for the same lines again. The second
  // pass ends with kDone, so out holds the delete list followed by the copied line.
  EXPECT_EQ(c->Finish(out), FormatConverter::Step::kRewind);
  EXPECT_EQ(c->Line("L300", out), FormatConverter::Step::kMore);
  EXPECT_EQ(c->Finish(out), FormatConverter::Step::kDone);
  EXPECT_EQ(out, "%CL\r\nL3\r\nM30\r\n\r\nL300\r\n");
  // STANDARD and KOPI have no line converter, and for them the factory returns null.
  EXPECT_FALSE(MakeFormatConverter(FileFormat::kStandard, {}, ""));
  EXPECT_FALSE(MakeFormatConverter(FileFormat::kKopi, {}, ""));
}

// ---------------------------------------------------------------------------
// The FilFormat setting

TEST(FileFormatNames, EveryNameHasItsNumber) {
  // NJNC and KBGCNC2000 map to the same number 3, so two names can give one format.
  const std::vector<std::pair<std::string, int>> cases = {
      {"STANDARD", 0},   {"NJ", 1},           {"NJBTR", 2},         {"NJNC", 3},  {"KBGCNC2000", 3},
      {"EMCO", 4},       {"NJCINCI", 5},      {"PROSENT", 6},       {"HAKMO", 7}, {"OKUMA3000", 8},
      {"KBGCNC200", 9},  {"KOMMENTARER", 10}, {"SIEMENSCLEAR", 11}, {"KOPI", 12}, {"SMT", 13},
      {"OKUMA5000", 14}, {"FANUC", 15}};
  for (const auto& [name, number] : cases) {
    FileFormat f = FileFormat::kFanuc;
    EXPECT_TRUE(ParseFileFormat(name, f)) << name;
    EXPECT_EQ(static_cast<int>(f), number) << name;
  }
  // Lower case and a trailing blank are rejected, as is an empty name. Each failure also resets
  // the output argument to kStandard.
  for (const std::string& bad : {""s, "fanuc"s, "NJ "s, "INGEN"s}) {
    FileFormat f = FileFormat::kFanuc;
    EXPECT_FALSE(ParseFileFormat(bad, f)) << bad;
    EXPECT_EQ(f, FileFormat::kStandard) << bad;
  }
}

class FileFormatSetting : public test::IniFixture {};

TEST_F(FileFormatSetting, ReadsTheMachineKey) {
  UseIni(
      "[Maskin1]\r\nFilFormat=fanuc\r\n[Maskin2]\r\n[Maskin3]\r\nFilFormat=PUNCH\r\n"
      "[TavoEdit]\r\nStartKode=[DC2]%\r\n");
  // The lower-case value is accepted here, unlike with ParseFileFormat.
  EXPECT_EQ(ReadFileFormat("Maskin1"), FileFormat::kFanuc);
  // A section without the key gives kStandard and shows no message.
  EXPECT_EQ(ReadFileFormat("Maskin2"), FileFormat::kStandard);
  EXPECT_TRUE(op_->boxes().empty());
  EXPECT_EQ(ReadFileFormat("Maskin3"), FileFormat::kStandard);
  // An invalid value also gives kStandard, but it shows one message box that holds the value.
  EXPECT_EQ(op_->boxes(), (std::vector<Box>{{Box::Kind::kMessage, "Ugyldig filformat", "PUNCH"}}));
  // StartKode is read from the TavoEdit section, and the bracketed control name is replaced by its
  // single byte.
  EXPECT_EQ(ReadOkumaStartCode(), "\x12%");
}

}  // namespace
}  // namespace tavo
