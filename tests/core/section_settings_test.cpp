/*
 * Checks SectionSettings, which reads keys of one ini section through a list of SettingsTables. A
 * read finds the key in the first table that has it and takes the file's value or the table's
 * default. In a debug build it dies if the key is unknown or the read does not fit its type. The
 * fixture writes a two-section ini file into a temporary directory, installs it as the global
 * configuration and restores the old one afterwards; a scripted operator records any message box.
 */
#include "core/section_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "core/config.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using T = SettingType;
constexpr int kNone = SettingKey::kNoLimit;

// A base table and one that builds on it and redefines one of its keys.
constexpr SettingKey kBaseKeys[] = {
    BoolKey("Aktiv", true, "på"),
    BoolKey("Stille", false, "av"),
    IntKey("Antall", "60", 0, 100, "tall med grenser"),
    IntKey("Fritt", "-1", kNone, kNone, "tall uten grenser"),
    IntKey("Minst", "7", 5, kNone, "tall med bare nedre grense"),
    IntKey("Avledet", "Antall", 0, 10, "tall regnet ut", SettingKey::kNoDefault),
    TypedKey("Navn", T::kText, "Maskin1", "tekst"),
    TypedKey("Katalog", T::kDirectory, "C:\\Tavo\\", "katalog"),
    TypedKey("Kode", T::kNotation, "[CR][LF]", "notasjon"),
    TypedKey("Tegn", T::kChar, "h", "ett tegn"),
    TypedKey("Vert", T::kNotation, "Navn", "notasjon regnet ut", SettingKey::kNoDefault),
    IntKey("Maskin", "0", 0, 100, "nummerert", SettingKey::kNumbered),
    BoolKey("Felles", true, "omdefinert lenger opp"),
};
// Redefines Felles with another default; since kBase comes first in kBoth, its Felles wins unless
// the read is made Within kUpper.
constexpr SettingKey kUpperKeys[] = {
    BoolKey("Felles", false, "egen betydning"),
};
// The table names appear in death messages, as the Within check expects "Over".
constexpr SettingsTable kBase{"Grunn", kBaseKeys}, kUpper{"Over", kUpperKeys};
constexpr std::array<const SettingsTable*, 2> kBoth{&kBase, &kUpper};

class SectionSettingsTest : public ::testing::Test {
 protected:
  // The global configuration is saved on construction and put back on destruction, so SetConf in
  // With does not leak into other tests.
  SectionSettingsTest() : saved_(Conf()) {}
  ~SectionSettingsTest() override { SetConf(saved_); }

  // The view of [Maskin1] in an ini file holding the given lines there.
  SectionSettings With(const std::string& lines) {
    // Each call writes the file afresh. The caller's lines must end in CRLF because [Maskin2]
    // follows directly, and that second section shows reads stop at the section's end.
    Configuration c;
    c.iniFileName =
        dir_.Write("Tavo.ini", "[Maskin1]\r\n" + lines + "[Maskin2]\r\nAktiv=False\r\n");
    SetConf(c);
    return SectionSettings("Maskin1", kBoth);
  }

  // op_ is declared before scoped_, so it already exists when scoped_ is initialised with it.
  std::shared_ptr<test::ScriptedOperator> op_ = std::make_shared<test::ScriptedOperator>();
  test::ScopedOperator scoped_{op_};

 private:
  Configuration saved_;
  test::TempDir dir_;
};

// Maskin3 reads the numbered key Maskin with number 3; keys declared kNoDefault take the default
// the caller passes.
TEST_F(SectionSettingsTest, AbsentKeysTakeTheTablesDefaults) {
  SectionSettings s = With("");
  EXPECT_TRUE(s.Bool("Aktiv"));
  EXPECT_FALSE(s.Bool("Stille"));
  EXPECT_EQ(s.Int("Antall"), 60);
  EXPECT_EQ(s.Int("Fritt"), -1);
  EXPECT_EQ(s.Text("Navn"), "Maskin1");
  EXPECT_EQ(s.Upper("Navn"), "MASKIN1");
  EXPECT_EQ(s.Upper("Katalog"), "C:\\TAVO\\");
  EXPECT_EQ(s.Text("Kode"), "[CR][LF]");
  EXPECT_EQ(s.Notation("Kode"), "\r\n");
  EXPECT_EQ(s.UpperNotation("Tegn"), "H");
  EXPECT_EQ(s.Int("Maskin3"), 0);
  // A key whose default is worked out takes the caller's.
  EXPECT_EQ(s.Int("Avledet", 42), 42);
  EXPECT_EQ(s.Notation("Vert", "a[TAB]b"), "a\tb");
}

// Booleans are true only for True or 1 in any case, quotes included; integers take $, 0x or x for
// hex; text is trimmed and unquoted.
TEST_F(SectionSettingsTest, ValuesAreReadAsTheIniOperationsReadThem) {
  struct Case {
    const char* lines;
    const char* key;
    const char* want;  // the reading, as text
  };
  const Case cases[] = {
      {"Stille=TRUE\r\n", "Stille", "1"},
      {"stille = true\r\n", "Stille", "1"},
      {"STILLE=1\r\n", "Stille", "1"},
      {"Aktiv=0\r\n", "Aktiv", "0"},
      {"Aktiv=nei\r\n", "Aktiv", "0"},  // anything but True/1 is false
      {"Aktiv=\"True\"\r\n", "Aktiv", "1"},
      {"Fritt=$1F\r\n", "Fritt", "31"},
      {"Fritt=0x10\r\n", "Fritt", "16"},
      {"Fritt=x10\r\n", "Fritt", "16"},
      {"Fritt = -12 \r\n", "Fritt", "-12"},
      {"Fritt=tolv\r\n", "Fritt", "-1"},    // no number: the default
      {"Antall=500\r\n", "Antall", "500"},  // Int applies no bounds
      {"Navn=\"Dreiebenk 2\"\r\n", "Navn", "Dreiebenk 2"},
      {"navn =  Fres \r\n", "Navn", "Fres"},
      {"Navn=\r\n", "Navn", ""},  // present but empty is not the default
      {"Maskin12=7\r\n", "maskin12", "7"},
  };
  for (const Case& c : cases) {
    SectionSettings s = With(c.lines);
    const SettingKey* k = s.Find(c.key);
    ASSERT_NE(k, nullptr) << c.key;
    // Each key is read by the call that fits its type, since a mismatched read is a programming
    // error.
    std::string got = k->type == T::kBool  ? std::to_string(s.Bool(c.key))
                      : k->type == T::kInt ? std::to_string(s.Int(c.key))
                                           : s.Text(c.key);
    EXPECT_EQ(got, c.want) << c.lines;
  }
}

// kNone leaves a side open, so Minst has only its floor of 5.
TEST_F(SectionSettingsTest, BoundedIntMovesTheNumberIntoTheKeysBounds) {
  struct Case {
    const char* lines;
    const char* key;
    int want;
  };
  const Case cases[] = {
      {"Antall=500\r\n", "Antall", 100},
      {"Antall=-3\r\n", "Antall", 0},
      {"Antall=$20\r\n", "Antall", 32},
      {"Minst=2\r\n", "Minst", 5},
      {"Minst=99999\r\n", "Minst", 99999},
      {"Fritt=-70000\r\n", "Fritt", -70000},
      {"", "Antall", 60},
  };
  for (const Case& c : cases)
    EXPECT_EQ(With(c.lines).BoundedInt(c.key), c.want) << c.lines;
  // The caller's default is clamped too: 42 becomes Avledet's maximum of 10.
  EXPECT_EQ(With("").BoundedInt("Avledet", 42), 10);
}

TEST_F(SectionSettingsTest, NotationIsTranslatedAndAnErrorShown) {
  SectionSettings s = With("Kode=%[13]\r\nTegn=x\r\nVert=[NOPE]\r\n");
  EXPECT_EQ(s.UpperNotation("Kode"), "%\r");
  EXPECT_EQ(s.Notation("Tegn"), "x");
  EXPECT_EQ(s.UpperNotation("Tegn"), "X");
  // The good notations so far opened no box; the one bad token in Vert opens exactly one.
  EXPECT_TRUE(op_->boxes().empty());
  s.Notation("Vert", "");
  EXPECT_EQ(op_->boxes().size(), 1u) << "a bad notation is shown as the reading operations do";
}

// Within narrows the view to one table but keeps the section, so Felles is read with kUpper's
// default of false.
TEST_F(SectionSettingsTest, AKeyOfTheFirstTableWinsUnlessReadWithinAnother) {
  SectionSettings s = With("");
  EXPECT_TRUE(s.Bool("Felles"));
  EXPECT_FALSE(s.Within(kUpper).Bool("Felles"));
  EXPECT_FALSE(With("Felles=False\r\n").Bool("Felles"));
  EXPECT_EQ(s.Find("Mangler"), nullptr);
  EXPECT_EQ(s.Within(kUpper).Find("Aktiv"), nullptr);
  EXPECT_EQ(s.Within(kUpper).Section(), "Maskin1");
}

// The code asking for what its tables do not describe fails at once in a
// debug build.
TEST_F(SectionSettingsTest, ReadsTheTablesDoNotDescribeAreProgrammingErrors) {
  // The threadsafe style re-runs the test binary for each death check, so the child dies without
  // taking this process with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SectionSettings s = With("");
  EXPECT_DEBUG_DEATH(s.Bool("Mangler"), "Mangler");
  EXPECT_DEBUG_DEATH(s.Int("Aktiv"), "Aktiv");
  EXPECT_DEBUG_DEATH(s.Bool("Antall"), "Antall");
  EXPECT_DEBUG_DEATH(s.Notation("Navn"), "Navn");
  EXPECT_DEBUG_DEATH(s.Text("Antall"), "Antall");
  EXPECT_DEBUG_DEATH(s.Int("Avledet"), "Avledet");  // its default must come with it
  EXPECT_DEBUG_DEATH(s.Text("Navn", "x"), "Navn");  // its default is in the table
  EXPECT_DEBUG_DEATH(s.Int("Maskin"), "Maskin");    // a numbered key needs its number
  // A view already narrowed to kBase cannot be narrowed to kUpper; the message names the table
  // asked for.
  EXPECT_DEBUG_DEATH(With("").Within(kBase).Within(kUpper), "Over");
}

}  // namespace
}  // namespace tavo
