// The headless server's answers: configured by caption, in the ini file or
// given directly; anything not configured gets the cautious answer.

#include "ui/headless/headless_operator.h"

#include <gtest/gtest.h>

#include "support/ini_fixture.h"

namespace tavo {
namespace {

// Each test loads its own ini text through UseIni before building a HeadlessOperator, so answers
// never carry over from one test to the next.
class HeadlessAnswers : public test::IniFixture {};

// The configured answer matches a button caption without regard to case ("hent" presses Hent), and
// is mapped to that button's role; a caption matching no button, or no answer at all, gives
// kCancel.
TEST_F(HeadlessAnswers, AThreeButtonQuestionPressesTheConfiguredButtonByItsRole) {
  // The send/fetch question passes its captions as yes, cancel, no.
  struct Case {
    std::optional<std::string> configured;
    ThreeAnswer answer;
  } cases[] = {
      {"Send", ThreeAnswer::kYes},          {"hent", ThreeAnswer::kNo},
      {"Avbryt", ThreeAnswer::kCancel},     {"Kanskje", ThreeAnswer::kCancel},
      {std::nullopt, ThreeAnswer::kCancel},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> answers;
    if (c.configured) answers["Overf\xF8re til M1"] = *c.configured;
    HeadlessOperator op(answers);
    EXPECT_EQ(op.AskThree("Overf\xF8re til M1", "Sende filen O1.NC til/fra CNC ?", "Send", "Avbryt",
                          "Hent"),
              c.answer)
        << c.configured.value_or("(none)");
  }
}

TEST_F(HeadlessAnswers, TheIniSectionSvarAnswersEveryKindOfQuestion) {
  dir_.Write("O1.NC", "(12345678 0010)\r\n");
  // [Svar] keys are question captions or texts; a machine key such as M1 holds
  // file;article;operation, separated by semicolons.
  UseIni(
      "[Program]\r\n[Svar]\r\nBekreftelse=Ja\r\nValg av program som skal testes ...=Under "
      "Utvikling\r\nM1=O1;12345678;0010\r\nM2=O1;1234;0010\r\nSlette loggene?=ja\r\n");
  HeadlessOperator op;
  EXPECT_TRUE(op.ConfirmCleanControl());
  EXPECT_EQ(op.AskProgramPlace(), ProgramPlace::kDevelopment);
  EXPECT_TRUE(op.AskYesNo("Slette loggene?", ""));
  EXPECT_FALSE(op.AskYesNo("Noe annet?", "")) << "not configured: No";
  const std::string d = dir_.path() + "/";
  // The checker refuses any entry whose article is not exactly 8 characters, so M1's 12345678
  // passes and M2's 1234 does not.
  auto check = [&](const std::string& name) {
    return [name, d](FileCheckEntry& e) {
      std::optional<FileCheckProblem> p;
      if (e.article.size() != 8) p = FileCheckProblem{"Artikkel", "Artikkel m\xE5 v\xE6re 8 tegn"};
      return p;
    };
  };
  FileCheckEntry entry;
  // On acceptance the entry is filled from the configured answer: file O1, operation 0010.
  EXPECT_TRUE(op.CheckFile("M1", check("M1"), entry));
  EXPECT_EQ(entry.file, "O1");
  EXPECT_EQ(entry.operation, "0010");
  EXPECT_FALSE(op.CheckFile("M2", check("M2"), entry)) << "a refused entry is no file";
  EXPECT_FALSE(op.CheckFile("M3", check("M3"), entry)) << "not configured: no file";
}

TEST_F(HeadlessAnswers, WithoutAnswersNothingIsConfirmed) {
  // An ini with no [Svar] section leaves every question unconfigured.
  UseIni("[Program]\r\n");
  HeadlessOperator op;
  EXPECT_FALSE(op.ConfirmCleanControl());
  EXPECT_EQ(op.AskProgramPlace(), ProgramPlace::kCancel);
  EXPECT_EQ(op.AskThree("X", "Y", "Send", "Avbryt", "Hent"), ThreeAnswer::kCancel);
}

}  // namespace
}  // namespace tavo
