/*
 * Tests the macro helpers that work on a program head. TakeField takes the field after a start
 * code, and CodeValue turns it into an integer. RecogniseMacro applies one of three rules to find
 * an event code and a parameter, MacroReportFor builds the operator message and a file name, and
 * ReadMacroSettings reads a machine section with defaults for each rule.
 */
#include "programs/macro.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/ini_fixture.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::Box;
using test::ScopedOperator;
using test::ScriptedOperator;
using test::TempDir;

// ---------------------------------------------------------------------------
// Fields

TEST(MacroField, TakeField) {
  // The search limit for a stop code is sixty characters after the start code, which the case
  // built from this string shows.
  const std::string sixty(60, 'A');
  struct Case {
    const char* what;
    std::string text, start, stop;
    FieldChars chars;
    std::string expected;
  };
  // When no stop code is found, the field is the run of allowed characters. kCode takes digits,
  // and kParameter takes letters, digits, "_" and "-", so "AB_1-X.Y" stops at the dot. A stop code
  // that is found overrides that set, so "A.B" is kept whole.
  const std::vector<Case> cases = {
      {"digits after the start", "XAB12CD", "AB", "", FieldChars::kCode, "12"},
      {"text before the stop code", "AB12CD", "AB", "C", FieldChars::kCode, "12"},
      {"the stop code wins over the allowed characters", "E=A.B;", "E=", ";",
       FieldChars::kParameter, "A.B"},
      {"parameter characters", "P=AB_1-X.Y", "P=", "", FieldChars::kParameter, "AB_1-X"},
      {"a missing stop code falls back to the run", "P=AB C)", "P=", "]", FieldChars::kParameter,
       "AB"},
      {"a stop code beyond sixty characters is not seen", "S" + sixty + "A;", "S", ";",
       FieldChars::kParameter, sixty},
      {"no start code", "AB12", "Q", "", FieldChars::kCode, ""},
      {"an empty start code", "AB12", "", "", FieldChars::kCode, ""},
      {"an empty field", "S;", "S", ";", FieldChars::kCode, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakeField(c.text, c.start, c.stop, c.chars), c.expected) << c.what;
  }
}

TEST(MacroField, CodeValue) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"12", 12}, {"-5", -5}, {"A1B2", 12}, {"", 0}, {"ABC", 0}, {"1-2", 0}, {"99999999999", 0}};
  for (const auto& [field, value] : cases)
    EXPECT_EQ(CodeValue(field), value) << field;
}

// ---------------------------------------------------------------------------
// Recognition

MacroSettings Parenteser() {
  // The fields, in order, are rule, keyword, notKeyword, startEvent, stopEvent, startParameter and
  // stopParameter, as the checks in DefaultsFollowTheRule read them.
  return {MacroRule::kParenteser, "(M)(", "", "", "", "", ""};
}
MacroSettings Fanuc() {
  return {MacroRule::kFanuc, "MAKRO", "%", "", "", "", ""};
}
MacroSettings Standard(std::string keyword) {
  // Under the standard rule the code follows "E=" and the parameter follows "P=", each ending at
  // ";". A head containing "NEI" is excluded.
  return {MacroRule::kStandard, std::move(keyword), "NEI", "E=", ";", "P=", ";"};
}

TEST(MacroRecognition, EachRule) {
  struct Case {
    const char* what;
    MacroSettings settings;
    std::string head;
    std::optional<MacroEvent> expected;
  };
  // 55 characters, so the case that cuts the parameter shows it cut to 50.
  const std::string longText(55, 'A');
  const std::vector<Case> cases = {
      {"parentheses", Parenteser(), "(M)(12)(SPINDEL)", MacroEvent{12, "SPINDEL"}},
      {"parentheses, head upper-cased", Parenteser(), "O1 (m)(4)(p_7)", MacroEvent{4, "P_7"}},
      {"parentheses, leading zero", Parenteser(), "(M)(012)(X)", MacroEvent{12, "X"}},
      {"parentheses, no text", Parenteser(), "(M)(5)", MacroEvent{5, ""}},
      {"parentheses, code 0", Parenteser(), "(M)(0)(X)", std::nullopt},
      {"parentheses, code not a number", Parenteser(), "(M)(AB)(X)", std::nullopt},
      {"parentheses, negative code", Parenteser(), "(M)(-3)(X)", std::nullopt},
      {"parentheses, keyword missing", Parenteser(), "O12 (12)(X)", std::nullopt},
      {"parameter cut to 50", Parenteser(), "(M)(3)(" + longText + ")",
       MacroEvent{3, std::string(50, 'A')}},
      {"fanuc", Fanuc(), "O9000 MAKRO12 PARAMTOOL_1", MacroEvent{12, "TOOL_1"}},
      {"fanuc, a head with % is never a macro", Fanuc(), "% MAKRO12 PARAMX", std::nullopt},
      {"fanuc, no code", Fanuc(), "MAKROX PARAM1", std::nullopt},
      {"standard", Standard("MAK"), "MAK E=7;P=ABC;", MacroEvent{7, "ABC"}},
      {"standard, excluded", Standard("MAK"), "MAK NEI E=7;P=ABC;", std::nullopt},
      {"standard, keyword missing", Standard("MAK"), "E=7;P=ABC;", std::nullopt},
      {"standard, empty keyword matches nothing", Standard(""), "E=7;P=ABC;", std::nullopt},
      {"no rule", MacroSettings{MacroRule::kNone, "(M)(", "", "", "", "", ""}, "(M)(12)(X)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecogniseMacro(c.settings, c.head), c.expected) << c.what;
  }
}

TEST(MacroReport, Texts) {
  struct Case {
    MacroEvent event;
    bool logged;
    MacroReport expected;
  };
  // A successful log gives "Logget code;parameter", and a failed one wraps the same pair in a
  // failure text. Of these cases only the parameter P100 yields a file name, and that name gets
  // the extension.
  const std::vector<Case> cases = {
      {{12, "SPINDEL"}, true, {"Logget 12;SPINDEL", ""}},
      {{12, "SPINDEL"}, false, {"Lagring av logg feilet (12;SPINDEL)", ""}},
      {{4, "P100"}, true, {"Logget 4;P100", "P100.NC"}},
      {{4, ""}, true, {"Logget 4;", ""}},
  };
  for (const Case& c : cases) {
    MacroReport r = MacroReportFor(c.event, c.logged, ".NC");
    EXPECT_EQ(r.message, c.expected.message);
    EXPECT_EQ(r.fileName, c.expected.fileName);
  }
}

// ---------------------------------------------------------------------------
// Settings

class MacroSetting : public test::IniFixture {};

TEST_F(MacroSetting, DefaultsFollowTheRule) {
  // Maskin1 has no rule and Maskin2 and Maskin3 get the rule defaults. In Maskin4 the empty
  // MakroIkke replaces the default "%" and "mac" is upper-cased. In Maskin5 the bracketed control
  // names become single bytes.
  UseIni(
      "[Maskin1]\r\n"
      "[Maskin2]\r\nMakroProgram=parenteser\r\n"
      "[Maskin3]\r\nMakroProgram=Fanuc\r\n"
      "[Maskin4]\r\nMakroProgram=FANUC\r\nMakro=mac\r\nMakroIkke=\r\n"
      "[Maskin5]\r\nMakroProgram=STANDARD\r\nMakro=M\r\nStartHendelse=[STX]\r\n"
      "StoppHendelse=[ETX]\r\nStartParameter=p\r\nStoppParameter=;\r\n");
  struct Case {
    const char* section;
    MacroSettings expected;
  };
  const std::vector<Case> cases = {
      {"Maskin1", {MacroRule::kNone, "", "", "", "", "", ""}},
      {"Maskin2", {MacroRule::kParenteser, "(M)(", "", "", "", "", ""}},
      {"Maskin3", {MacroRule::kFanuc, "MAKRO", "%", "", "", "", ""}},
      {"Maskin4", {MacroRule::kFanuc, "MAC", "", "", "", "", ""}},
      {"Maskin5", {MacroRule::kStandard, "M", "", "\x02", "\x03", "P", ";"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    MacroSettings s = ReadMacroSettings(c.section);
    EXPECT_EQ(s.rule, c.expected.rule);
    EXPECT_EQ(s.keyword, c.expected.keyword);
    EXPECT_EQ(s.notKeyword, c.expected.notKeyword);
    EXPECT_EQ(s.startEvent, c.expected.startEvent);
    EXPECT_EQ(s.stopEvent, c.expected.stopEvent);
    EXPECT_EQ(s.startParameter, c.expected.startParameter);
    EXPECT_EQ(s.stopParameter, c.expected.stopParameter);
  }
  // Valid sections show no message box.
  EXPECT_TRUE(op_->boxes().empty());
}

TEST_F(MacroSetting, AnUnknownRuleIsReportedAndGivesNone) {
  UseIni("[Maskin7]\r\nMakroProgram=Heidenhain\r\n");
  // An unknown rule gives kNone, and the upper-cased value is reported with the section name as
  // caption.
  EXPECT_EQ(ReadMacroSettings("Maskin7").rule, MacroRule::kNone);
  EXPECT_EQ(
      op_->boxes(),
      (std::vector<Box>{{Box::Kind::kMessage, "Maskin7", "Ugyldig makroprogram: HEIDENHAIN"}}));
}

}  // namespace
}  // namespace tavo
