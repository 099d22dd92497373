// A settings key's value test and the finding of a key by the name a file
// gives it: the rules the reads apply, so that what reads well passes and
// what reads as a silent default or False is caught.

#include "core/settings_table.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

constexpr const char* kParities[] = {"N", "E", "O"};
constexpr SettingKey kKeys[] = {
    BoolKey("Vis", true, "viser"),
    IntKey("Bit", "8", 5, 8, "databit"),
    IntKey("Antall", "0", SettingKey::kNoLimit, SettingKey::kNoLimit, "tall"),
    TypedKey("Offset", SettingType::kReal, "0", "mål"),
    TypedKey("Tegn", SettingType::kChar, "H", "ett tegn"),
    TypedKey("Kode", SettingType::kNotation, "", "kode"),
    ChoiceKey("Paritet", "N", kParities, "paritet", 0, true),
    TypedKey("AltKatalog", SettingType::kDirectory, "", "kataloger", SettingKey::kNumbered),
};
constexpr SettingsTable kTable{"prøve", kKeys};

TEST(SettingsTable, KeysAreFoundInAnyLetterCaseAndNumberedOnesWithTheirNumber) {
  struct Row {
    const char* name;
    const char* found;  // nullptr: not a key of the table
  } rows[] = {
      {"Vis", "Vis"},
      {"VIS", "Vis"},
      {"bit", "Bit"},
      {"AltKatalog1", "AltKatalog"},
      {"altkatalog12", "AltKatalog"},
      {"AltKatalog", nullptr},  // the number is part of the name
      {"AltKatalog0", nullptr},
      {"AltKatalog01", nullptr},
      {"AltKatalogX", nullptr},
      {"Vis2", nullptr},
      {"Bi", nullptr},
  };
  for (const Row& row : rows) {
    const SettingKey* k = FindSettingKey(kTable, row.name);
    if (!row.found) {
      EXPECT_EQ(k, nullptr) << row.name;
    } else {
      ASSERT_NE(k, nullptr) << row.name;
      EXPECT_STREQ(k->name, row.found);
    }
  }
}

TEST(SettingsTable, ValuesAreTestedAsTheReadsTakeThem) {
  struct Row {
    const char* key;
    const char* value;
    const char* problem;  // "" when the value is good
  } rows[] = {
      {"Vis", "True", ""},
      {"Vis", "false", ""},
      {"Vis", "1", ""},
      {"Vis", "0", ""},
      {"Vis", "yes", "er ikke True, False, 1 eller 0 (leses som False)"},
      {"Vis", "-1", "er ikke True, False, 1 eller 0 (leses som False)"},
      {"Vis", "", "er ikke True, False, 1 eller 0 (leses som False)"},
      {"Bit", "7", ""},
      {"Bit", "$8", ""},
      {"Bit", "0x5", ""},
      {"Bit", " 6", ""},
      {"Bit", "", ""},  // an empty number reads as the default
      {"Bit", "9", "er større enn 8 (gyldig 5-8)"},
      {"Bit", "4", "er mindre enn 5 (gyldig 5-8)"},
      {"Bit", "12abc", "er ikke et heltall (standardverdien brukes)"},
      {"Antall", "-2147483648", ""},
      {"Antall", "99999999999", "er ikke et heltall (standardverdien brukes)"},
      {"Offset", "2.5", ""},
      {"Offset", "2,5", "er ikke et desimaltall med punktum (standardverdien brukes)"},
      {"Tegn", "[CR]", ""},
      {"Tegn", "ab", "er mer enn ett tegn (standardverdien brukes)"},
      {"Kode", "[DC2]%", ""},
      {"Kode", "[CR", "har ugyldig tegnnotasjon"},
      {"Paritet", "Even", ""},
      {"Paritet", "n", ""},
      {"Paritet", "Like", "er ikke noe som begynner med en av N, E, O"},
  };
  for (const Row& row : rows) {
    const SettingKey* k = FindSettingKey(kTable, row.key);
    ASSERT_NE(k, nullptr) << row.key;
    EXPECT_EQ(SettingValueProblem(*k, row.value), row.problem) << row.key << "=" << row.value;
  }
}

TEST(SettingsTable, NameDistanceCountsSingleLetterEdits) {
  EXPECT_EQ(NameDistance("Protokol", "Protokoll"), 1);
  EXPECT_EQ(NameDistance("PROTOKOLL", "protokoll"), 0);
  EXPECT_EQ(NameDistance("Baud", "Bit"), 3);
  EXPECT_EQ(NameDistance("", "Bit"), 3);
}

}  // namespace
}  // namespace tavo
