/*
 * Checks that NameSettings read from an ini section get their defaults, copied secondary codes,
 * upper-casing and bracketed-number conversion, and that an unknown rule name raises one warning
 * box. It also checks which keyword, start and stop codes CodesFor picks per mode and that
 * InputsFor caps the length.
 */
#include "programs/name_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/ini_fixture.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// A main ini file in a fresh directory and a scripted operator; the previous
// configuration comes back afterwards.
class NameSettingsTest : public test::IniFixture {};

TEST_F(NameSettingsTest, DefaultsOfAnEmptySection) {
  UseIni("[Maskin1]\n");
  const NameSettings s = ReadNameSettings("Maskin1");
  const NameSettings d;
  EXPECT_EQ(s.fetch, "M30");
  EXPECT_EQ(s.fetch2, "M30");
  EXPECT_EQ(CodesFor(s, NameMode::kFetch).start2, "(");
  EXPECT_EQ(s.directory, d.directory);
  EXPECT_EQ(s.startDirectory, d.startDirectory);
  EXPECT_EQ(s.startPrint, "(P)(");
  EXPECT_EQ(s.tool, "");
  EXPECT_EQ(s.extra, d.extra);
  EXPECT_TRUE(s.numberCheck);
  EXPECT_FALSE(s.numeric);
  EXPECT_EQ(s.maxLength, 20);
  EXPECT_EQ(s.digitLength, 0);
  EXPECT_EQ(s.startLine, 1);
  EXPECT_EQ(s.maxLines, 4);
  EXPECT_EQ(s.maxLines2, 4);
  EXPECT_FALSE(s.nameFromField);
  EXPECT_EQ(s.ext, ".NC");
  EXPECT_FALSE(s.debug);
  EXPECT_EQ(s.rule, 0);
  // Reading defaults raises no warning box.
  EXPECT_TRUE(op_->boxes().empty());
}

TEST_F(NameSettingsTest, SecondaryKeysFollowThePrimaryOnes) {
  UseIni(
      "[Program]\nExt=.h\nDebug=True\n"
      "[Maskin1]\nStartHent=<\nStoppHent=>\nStartLagre=[123]\nHent=m99\nDirHent=dir(\n"
      "Print=pr(\nMaxLinjer=6\nMaxLengde=300\nKatalogTegn=\\\nFilNavnTegn=#\n"
      "HenteProgram=Parenteser\n");
  const NameSettings s = ReadNameSettings("Maskin1");
  EXPECT_EQ(s.startFetch2, "<");
  EXPECT_EQ(s.stopFetch2, ">");
  // "[123]" is read as a bracketed character number, and the result is upper-cased like the other
  // codes.
  EXPECT_EQ(s.startStore, "{");  // notation and upper case
  EXPECT_EQ(s.startStore2, "{");
  EXPECT_EQ(s.fetch2, "M99");
  EXPECT_EQ(s.startDirectory, "DIR(");
  EXPECT_EQ(s.startPrint, "PR(");
  EXPECT_EQ(s.maxLines2, 6);
  // MaxLengde=300 is capped at kMaxNameLength.
  EXPECT_EQ(s.maxLength, kMaxNameLength);
  EXPECT_TRUE(s.extra.test('\\'));
  EXPECT_TRUE(s.extra.test('#'));
  EXPECT_FALSE(s.extra.test('/'));
  // Ext and Debug come from the [Program] section, and Ext is upper-cased.
  EXPECT_EQ(s.ext, ".H");
  EXPECT_TRUE(s.debug);
  EXPECT_EQ(s.rule, 12);
}

TEST_F(NameSettingsTest, HentDirOverridesDirHent) {
  UseIni("[Maskin2]\nDirHent=A(\nHentDir=B(\n");
  EXPECT_EQ(ReadNameSettings("Maskin2").directory, "B(");
}

// An unknown rule falls back to 0 and shows the upper-cased value in one box captioned with the
// section name.
TEST_F(NameSettingsTest, UnknownRuleWarnsAndRunsStandard) {
  UseIni("[Maskin3]\nHenteProgram=Foo\n");
  EXPECT_EQ(ReadNameSettings("Maskin3").rule, 0);
  ASSERT_EQ(op_->boxes().size(), 1u);
  EXPECT_EQ(op_->boxes()[0].caption, "Maskin3");
  EXPECT_EQ(op_->boxes()[0].text, "Ugyldig henteprogram: FOO");
}

// Each mode has its own keyword, start and stop plus a secondary set: store uses its start code as
// keyword, directory repeats its own set, print borrows the store codes as secondary, and tool
// pairs its keyword with the fetch codes.
TEST(NameSettingsCodesTest, CodesAndInputsPerMode) {
  NameSettings s;
  s.fetch = "H1";
  s.fetch2 = "H2";
  s.startFetch = "SH1";
  s.stopFetch = "TH1";
  s.startFetch2 = "SH2";
  s.stopFetch2 = "TH2";
  s.startStore = "SL1";
  s.stopStore = "TL1";
  s.startStore2 = "SL2";
  s.stopStore2 = "TL2";
  s.directory = "D";
  s.startDirectory = "SD";
  s.stopDirectory = "TD";
  s.print = "P";
  s.startPrint = "SP";
  s.stopPrint = "TP";
  s.tool = "T";
  struct Case {
    NameMode mode;
    ModeCodes codes;
  };
  const Case cases[] = {
      {NameMode::kFetch, {"H1", "SH1", "TH1", "H2", "SH2", "TH2"}},
      {NameMode::kStore, {"SL1", "SL1", "TL1", "SL2", "SL2", "TL2"}},
      {NameMode::kDirectory, {"D", "SD", "TD", "D", "SD", "TD"}},
      {NameMode::kPrint, {"P", "SP", "TP", "SL1", "SL1", "TL1"}},
      {NameMode::kTool, {"T", "SH1", "TH1", "T", "SH2", "TH2"}},
  };
  for (const Case& c : cases) {
    const ModeCodes got = CodesFor(s, c.mode);
    EXPECT_EQ(got.keyword, c.codes.keyword);
    EXPECT_EQ(got.start, c.codes.start);
    EXPECT_EQ(got.stop, c.codes.stop);
    EXPECT_EQ(got.keyword2, c.codes.keyword2);
    EXPECT_EQ(got.start2, c.codes.start2);
    EXPECT_EQ(got.stop2, c.codes.stop2);
  }
  // A non-numeric keyword gives 5000, a numeric one its own value.
  EXPECT_EQ(FetchNumber("M30"), 5000);
  EXPECT_EQ(FetchNumber("4000"), 4000);
  s.maxLength = 1000;
  EXPECT_EQ(InputsFor(s, NameMode::kFetch).maxLength, kMaxNameLength);
}

}  // namespace
}  // namespace tavo
