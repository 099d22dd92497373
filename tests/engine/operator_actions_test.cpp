// The rules behind the operator's file actions: the heading shown before a
// program is taken, and which files are taken without one.

#include "engine/operator_actions.h"

#include <gtest/gtest.h>

#include "support/ini_fixture.h"

namespace tavo {
namespace {

class OperatorActions : public test::IniFixture {};

TEST_F(OperatorActions, TheHeadingIsTheProgramsFirstLines) {
  UseIni("[Program]\r\n");
  std::string twelve;
  for (int i = 1; i <= 12; ++i)
    twelve += "N" + std::to_string(i) + "\r\n";
  std::string comments;
  for (int i = 1; i <= 25; ++i)
    comments += "(C" + std::to_string(i) + ")\n";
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
  for (const auto& c : cases) {
    const std::string path = dir_.Write("P.NC", c.program);
    EXPECT_EQ(ProgramHeading(path), c.heading) << c.what;
  }
  EXPECT_EQ(ProgramHeading(dir_ / "MANGLER.NC"), std::nullopt) << "an unreadable file";
}

TEST_F(OperatorActions, ToolTablesAreTakenWithoutAHeading) {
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

}  // namespace
}  // namespace tavo
