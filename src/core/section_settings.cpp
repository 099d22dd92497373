/*
 * Gives a typed, checked view of one ini section. Each read first goes through Entry, which finds
 * the key in the view's tables in order, checks that the kind of read fits the key's type and that
 * a fallback is given exactly when the table's default is worked out elsewhere (kNoDefault). The
 * read itself then goes to the ReadIni* functions, with the table's default text or the caller's
 * fallback as its default. A failed check goes through ProgrammingError, which prints and, in
 * debug builds, aborts; otherwise Entry returns null and the read falls back to an empty, zero or
 * false default. Within narrows a view to one of its tables.
 */
#include "core/section_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/text_format.h"

namespace tavo {
namespace {

// A read the tables do not describe: the code and its tables disagree.
void ProgrammingError(std::string_view section, std::string_view key, const char* why) {
  // The %.*s form with an explicit length is used because a string_view need not end in a null
  // byte.
  std::fprintf(stderr, "settings: [%.*s] %.*s: %s\n", static_cast<int>(section.size()),
               section.data(), static_cast<int>(key.size()), key.data(), why);
#ifndef NDEBUG
  // Only debug builds stop here; other builds return to the caller, which carries on with an empty
  // default.
  std::abort();
#endif
}

}  // namespace

// The table pointers are copied into the view's own vector, so a span over a temporary array is
// enough; the tables themselves are not owned and must outlive the view.
SectionSettings::SectionSettings(std::string section, std::span<const SettingsTable* const> tables)
    : section_(std::move(section)), tables_(tables.begin(), tables.end()) {}

const SettingKey* SectionSettings::Find(std::string_view key) const {
  // The first table holding the key wins, so a later table cannot replace an earlier table's
  // entry; only Within reads a table's own meaning.
  for (const SettingsTable* t : tables_)
    if (const SettingKey* k = FindSettingKey(*t, key)) return k;
  return nullptr;
}

SectionSettings SectionSettings::Within(const SettingsTable& table) const {
  // Membership is by pointer identity; in non-debug builds the one-table view is returned even
  // when the check fails.
  if (std::find(tables_.begin(), tables_.end(), &table) == tables_.end())
    ProgrammingError(section_, table.name, "tabellen hører ikke til seksjonen");
  // This local array only has to live through the constructor, which copies the pointer.
  const SettingsTable* one[] = {&table};
  return SectionSettings(section_, one);
}

const SettingKey* SectionSettings::Entry(std::string_view key, Use use, bool withFallback) const {
  const SettingKey* k = Find(key);
  if (!k) {
    ProgrammingError(section_, key, "nøkkelen står ikke i tabellene");
    return nullptr;
  }
  const SettingType t = k->type;
  // kText accepts every type except bool, int and real (so directory, file, port, choice, notation
  // and char too); kNotation accepts only notation and char; no reading here fits kReal.
  const bool fits = use == Use::kBool   ? t == SettingType::kBool
                    : use == Use::kInt  ? t == SettingType::kInt
                    : use == Use::kText ? t != SettingType::kBool && t != SettingType::kInt &&
                                              t != SettingType::kReal
                                        : t == SettingType::kNotation || t == SettingType::kChar;
  if (!fits) {
    ProgrammingError(section_, key, "lest som en annen type enn tabellen sier");
    return nullptr;
  }
  // The fallback must be given exactly when the key has kNoDefault. For example, Int("X", 5) on a
  // key with a table default fails, as does Int("X") on a kNoDefault key.
  if (withFallback != ((k->flags & SettingKey::kNoDefault) != 0)) {
    ProgrammingError(section_, key,
                     withFallback ? "tabellen har standardverdien, koden skal ikke gi en"
                                  : "standardverdien regnes ut, koden må gi den");
    return nullptr;
  }
  return k;
}

std::string SectionSettings::TextDefault(std::string_view key, Use use) const {
  const SettingKey* k = Entry(key, use, false);
  // The default is empty when Entry reported a problem.
  return k ? k->def : "";
}

int SectionSettings::IntDefault(const SettingKey* entry) const {
  // A null entry (already reported by Entry) yields 0 without a second message.
  int value = 0;
  if (entry && !ParseIntText(entry->def, value))
    ProgrammingError(section_, entry->name, "standardverdien i tabellen er ikke et tall");
  return value;
}

bool SectionSettings::Bool(std::string_view key) const {
  const SettingKey* k = Entry(key, Use::kBool, false);
  // The table's default text is turned into a bool with IniBoolValue; it is false when the entry
  // check failed.
  return ReadIniBool(section_, key, k && IniBoolValue(k->def));
}

bool SectionSettings::Bool(std::string_view key, bool fallback) const {
  // Entry is called only for its checks; the caller's fallback is used whatever it returns.
  Entry(key, Use::kBool, true);
  return ReadIniBool(section_, key, fallback);
}

int SectionSettings::Int(std::string_view key) const {
  return ReadIniInt(section_, key, IntDefault(Entry(key, Use::kInt, false)));
}

int SectionSettings::Int(std::string_view key, int fallback) const {
  Entry(key, Use::kInt, true);
  return ReadIniInt(section_, key, fallback);
}

namespace {
// The bounds use INT_MIN (kNoLimit) as "no bound". For min 1 and max 99, 0 becomes 1 and 150
// becomes 99; a null key leaves the value unchanged.
int Bound(const SettingKey* k, int value) {
  if (!k) return value;
  if (k->min != SettingKey::kNoLimit) value = std::max(value, k->min);
  if (k->max != SettingKey::kNoLimit) value = std::min(value, k->max);
  return value;
}
}  // namespace

int SectionSettings::BoundedInt(std::string_view key) const {
  // Int has already checked the key; Find is done again only to reach its bounds.
  return Bound(Find(key), Int(key));
}

int SectionSettings::BoundedInt(std::string_view key, int fallback) const {
  return Bound(Find(key), Int(key, fallback));
}

std::string SectionSettings::Text(std::string_view key) const {
  return ReadIniString(section_, key, TextDefault(key, Use::kText));
}

std::string SectionSettings::Text(std::string_view key, std::string_view fallback) const {
  Entry(key, Use::kText, true);
  return ReadIniString(section_, key, fallback);
}

std::string SectionSettings::Upper(std::string_view key) const {
  return ReadIniUpper(section_, key, TextDefault(key, Use::kText));
}

std::string SectionSettings::Upper(std::string_view key, std::string_view fallback) const {
  Entry(key, Use::kText, true);
  return ReadIniUpper(section_, key, fallback);
}

std::string SectionSettings::Notation(std::string_view key) const {
  // The trailing true selects the notation-translated reading described in the header.
  return ReadIniString(section_, key, TextDefault(key, Use::kNotation), true);
}

std::string SectionSettings::Notation(std::string_view key, std::string_view fallback) const {
  Entry(key, Use::kNotation, true);
  return ReadIniString(section_, key, fallback, true);
}

std::string SectionSettings::UpperNotation(std::string_view key) const {
  return ReadIniUpper(section_, key, TextDefault(key, Use::kNotation), true);
}

std::string SectionSettings::UpperNotation(std::string_view key, std::string_view fallback) const {
  Entry(key, Use::kNotation, true);
  return ReadIniUpper(section_, key, fallback, true);
}

}  // namespace tavo
