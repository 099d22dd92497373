// The settings tables as a whole: every protocol with a channel declares its
// keys, the tables hold each name once, and the manual lists every key of
// every table.

#include <set>

#include <gtest/gtest.h>

#include "core/win1252.h"
#include "engine/settings_manual.h"
#include "engine/settings_tables.h"
#include "protocols/protocol_registry.h"
#include "protocols/protocol_settings.h"

namespace tavo {
namespace {

std::vector<const SettingsTable*> AllTables() {
  std::vector<const SettingsTable*> tables{&ProgramSettings(), &MachineSettings(), &PortSettings()};
  for (const SettingsTable* t : ProtocolSettingsTables())
    tables.push_back(t);
  for (const ServiceSection& s : ServiceSections())
    tables.push_back(s.table);
  return tables;
}

TEST(SettingsTables, EveryProtocolWithAChannelDeclaresItsKeys) {
  for (int n = 0; n < ProtocolCount(); ++n) {
    const ProtocolEntry* e = Protocol(n);
    EXPECT_EQ(e->create != nullptr, e->keys != nullptr) << e->names[0];
  }
}

TEST(SettingsTables, EachTableNamesAKeyOnce) {
  for (const SettingsTable* t : AllTables()) {
    std::set<std::string> names;
    for (const SettingKey& k : t->keys) {
      std::string name = AnsiUpper(k.name) + ((k.flags & SettingKey::kNumbered) ? "#" : "");
      EXPECT_TRUE(names.insert(name).second) << t->name << ": " << k.name;
      EXPECT_TRUE(*k.meaning) << t->name << ": " << k.name;
    }
  }
}

TEST(SettingsTables, TheManualListsEveryKeyOfEveryTable) {
  const std::string manual = SettingsManualText();
  for (const SettingsTable* t : AllTables()) {
    // Each table under its own heading, the keys in its paragraphs.
    const size_t heading = manual.find(t->name);
    ASSERT_NE(heading, std::string::npos) << t->name;
    for (const SettingKey& k : t->keys) {
      const std::string shown =
          "*" + std::string(k.name) + ((k.flags & SettingKey::kNumbered) ? "N" : "") + "* (";
      EXPECT_NE(manual.find(shown, heading), std::string::npos) << t->name << ": " << k.name;
    }
  }
  for (const ServiceSection& s : ServiceSections())
    EXPECT_NE(manual.find("## [" + std::string(s.name) + (s.numbered ? "N" : "") + "]"),
              std::string::npos)
        << s.name;
}

}  // namespace
}  // namespace tavo
