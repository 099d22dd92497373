// The rules behind the operator's file actions: the heading shown before a
// program is taken, and which files are taken without one.

#include "engine/operator_actions.h"

#include <gtest/gtest.h>

#include "support/ini_fixture.h"
#include "support/scripted_operator.h"

namespace tavo {
namespace {

// Each test loads an ini text with UseIni and writes its programs into dir_, both of which come
// from this fixture's base.
class OperatorActions : public test::IniFixture {};

// The cases give a program's bytes and the heading expected from them; in every heading each kept
// line ends with a lone carriage return, whatever line end the program used.
TEST_F(OperatorActions, TheHeadingIsTheProgramsFirstLines) {
  UseIni("[Program]\r\n");
  // N1 to N12 with CRLF ends: two ordinary lines past the tenth, so the heading stops at N10
  // because N11 is no comment, and the "(NOTE)" behind them is never reached.
  std::string twelve;
  for (int i = 1; i <= 12; ++i)
    twelve += "N" + std::to_string(i) + "\r\n";
  std::string comments;
  for (int i = 1; i <= 25; ++i)
    comments += "(C" + std::to_string(i) + ")\n";
  // The expected heading for the 25 comment lines: only (C1) to (C19) survive, each re-ended with
  // a carriage return.
  std::string nineteen;
  for (int i = 1; i <= 19; ++i)
    nineteen += "(C" + std::to_string(i) + ")\r";
  struct Case {
    const char* what;
    std::string program;
    std::string heading;
  } cases[] = {
      {"blank lines and control characters dropped", "%\r\n\r\n\r\nO1\x01\x02(A)\n\n",
       "%\rO1(A)\r"},
      {"the last line needs no line end", "G1\nG2", "G1\rG2\r"},
      {"after ten lines only comments go on", twelve + "(NOTE)\r\n",
       "N1\rN2\rN3\rN4\rN5\rN6\rN7\rN8\rN9\rN10\r"},
      {"a comment after ten lines goes on", "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\n(K)\nL\n(M)\n",
       "A\rB\rC\rD\rE\rF\rG\rH\rI\rJ\r(K)\r"},
      {"nineteen lines at most", comments, nineteen},
      {"a long line is cut at 255 characters", std::string(300, 'Y') + "\n",
       std::string(255, 'Y') + "\r"},
  };
  // Every case overwrites the same P.NC, so each read sees only that case's program.
  for (const auto& c : cases) {
    const std::string path = dir_.Write("P.NC", c.program);
    EXPECT_EQ(ProgramHeading(path), c.heading) << c.what;
  }
  // MANGLER.NC is never written: a missing file gives no heading at all, which differs from an
  // empty one.
  EXPECT_EQ(ProgramHeading(dir_ / "MANGLER.NC"), std::nullopt) << "an unreadable file";
}

TEST_F(OperatorActions, ToolTablesAreTakenWithoutAHeading) {
  // ToolExt adds .VKT to the tool-table extensions. .TDM and .TDT count in any letter case, as the
  // lower-case path shows. .TD does not count even though .TDM starts with it, so the whole
  // extension is compared.
  UseIni("[Program]\r\nToolExt=.VKT\r\n");
  struct Case {
    const char* path;
    bool tools;
  } cases[] = {
      {"D:\\NC\\FRES.TDM", true},  {"d:\\nc\\dreie.tdt", true}, {"D:\\NC\\VERKTOY.VKT", true},
      {"D:\\NC\\O1001.NC", false}, {"D:\\NC\\O1001.TD", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsToolTableFile(c.path), c.tools) << c.path;
}

TEST_F(OperatorActions, AToolProtocolAddsTheToolFileFilter) {
  struct Case {
    const char* keys;
    const char* filter;  // expected before "Alle filer"; "" for none
  } cases[] = {
      {"", ""},
      {"ToolProtokoll=FANUC\r\n", "Verkt\xF8yfiler (*.TDM)|*.TDM|"},
      {"ToolProtokoll=INGEN\r\n", ""},
  };
  for (const auto& c : cases) {
    // Each case rewrites the ini with Katalog pointing at dir_, and only the ToolProtokoll key
    // varies.
    UseIni(std::string("[Program]\r\n[Maskin1]\r\nKatalog=") + dir_.path() + "/\r\n" + c.keys);
    const FileChoice choice = PrepareFileChoice(1, "Katalog", false, dir_.path());
    const std::string tail = std::string(c.filter) + "Alle filer (*.*)|*.*";
    // With no protocol key, or with INGEN, the backup entry runs straight into the all-files
    // entry. With FANUC the tool-file entry for *.TDM sits between them.
    EXPECT_TRUE(choice.filter.ends_with("Backup programmer (*.BAK)|*.Bak|" + tail))
        << c.keys << choice.filter;
  }
}

// The file check: what the operator types against the program's first lines.
TEST_F(OperatorActions, TheFileCheckWantsTheArticleAndOperationInTheFirstLines) {
  UseIni("[Program]\r\n");
  std::string twenty;
  for (int i = 1; i <= 20; ++i)
    twenty += "N" + std::to_string(i) + "\r\n";
  // O1 holds the article and the operation on separate lines with a blank line between them, and
  // both must still be found.
  dir_.Write("O1.NC", "%\r\n(ART 12345678)\r\n\r\n(OP 0010)\r\nM30\r\n");
  dir_.Write("O2.NC", twenty + "(12345678 0010)\r\n");
  // O3's second line carries 10000 characters before the operation, so the operation sits beyond
  // the part of the line that is searched.
  dir_.Write("O3.NC", "(12345678)\n" + std::string(10000, 'X') + "0010\n");
  // The directory is passed with a trailing slash. With no NcExt key in the ini, the extension
  // added is .NC, as the message expected for O9 shows.
  const std::string d = dir_.path() + "/";
  struct Case {
    const char* what;
    FileCheckEntry entry;
    std::optional<FileCheckProblem> problem;
  } cases[] = {
      {"both found, in different lines", {"O1.NC", "12345678", "0010"}, std::nullopt},
      {"no extension: NcExt is added for the check", {"O1", "12345678", "0010"}, std::nullopt},
      {"an absolute name", {d + "O1.NC", "12345678", "0010"}, std::nullopt},
      {"no such file",
       {"O9", "12345678", "0010"},
       FileCheckProblem{"M1", "Finner ikke " + d + "O9.NC"}},
      {"article of 7",
       {"O1", "1234567", "0010"},
       FileCheckProblem{"Artikkel", "Artikkel m\xE5 v\xE6re 8 tegn"}},
      {"operation of 5",
       {"O1", "12345678", "00100"},
       FileCheckProblem{"Operasjon", "Operasjon m\xE5 v\xE6re 4 tegn"}},
      {"only in line 21",
       {"O2", "12345678", "0010"},
       FileCheckProblem{"M1", "Artikkel eller operasjon er ugyldig"}},
      {"a wrong operation",
       {"O1", "12345678", "0020"},
       FileCheckProblem{"M1", "Artikkel eller operasjon er ugyldig"}},
      // A line longer than the check keeps: the end of it is not searched.
      {"past the kept part of a long line",
       {"O3", "12345678", "0010"},
       FileCheckProblem{"M1", "Artikkel eller operasjon er ugyldig"}},
  };
  // This is not const because CheckFileEntry upper-cases the entry's article and operation in
  // place.
  for (auto& c : cases) {
    std::optional<FileCheckProblem> got = CheckFileEntry("M1", d, c.entry);
    // ASSERT rather than EXPECT, so the dereferences below only run when both sides hold a
    // problem. The caption is the first argument for file and content problems, and the field's
    // name for length problems.
    ASSERT_EQ(got.has_value(), c.problem.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->caption, c.problem->caption) << c.what;
      EXPECT_EQ(got->text, c.problem->text) << c.what;
    }
  }
  // Lower-case input: only the article and the operation are upper-cased, and the file name is
  // left as it was typed.
  FileCheckEntry lower{"o1", "abcdefgh", "op1x"};
  CheckFileEntry("M1", d, lower);
  EXPECT_EQ(lower.article, "ABCDEFGH");
  EXPECT_EQ(lower.operation, "OP1X");
  EXPECT_EQ(lower.file, "o1") << "the file name stays as typed";
}

TEST_F(OperatorActions, TheFileCheckGivesTheNameAsTypedOrNoFile) {
  UseIni("[Program]\r\n");
  dir_.Write("O1.NC", "(12345678 0010)\r\n");
  const std::string d = dir_.path() + "/";
  // The scripted operator answers the file-check form from a queue, one answer for each time the
  // form is shown.
  test::ScriptedOperator op;
  // A refused entry keeps the form open; the next one passes.
  op.TypeFileCheck({"O1", "1234567", "0010"}).TypeFileCheck({"O1", "12345678", "0010"});
  // The result is the name as typed, "O1", without the .NC that was added for the check.
  EXPECT_EQ(RunFileCheck(op, "M1", d), "O1");
  // Exactly one error box is shown, and it comes from the refused seven-character article.
  ASSERT_EQ(op.boxes(test::Box::Kind::kError).size(), 1u);
  EXPECT_EQ(op.boxes(test::Box::Kind::kError)[0].text, "Artikkel m\xE5 v\xE6re 8 tegn");
  op.CancelFileCheck();
  // A cancelled form gives "0000.NC" in place of a typed name.
  EXPECT_EQ(RunFileCheck(op, "M1", d), "0000.NC");
  // Every queued answer was consumed.
  EXPECT_EQ(op.pendingAnswers(), 0u);
}

}  // namespace
}  // namespace tavo
