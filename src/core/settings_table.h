#pragma once
// Tables of settings keys: for each key of an ini section its name, the kind
// of value it takes, its default, its bounds and what it means. The tables
// describe what the code reads; the settings check and the manual are made
// from them.

#include <climits>
#include <span>
#include <string>
#include <string_view>

namespace tavo {

enum class SettingType {
  kBool,       // True/False/1/0 in any letter case
  kInt,        // decimal, or hexadecimal after $, 0x or x
  kReal,       // decimal with a point
  kText,       // any text
  kNotation,   // text that may hold control characters as [CR], [13], ...
  kChar,       // one character (notation allowed)
  kDirectory,  // a directory
  kFile,       // a file or program path
  kPort,       // the name of a port section (COM3, ...)
  kChoice,     // one of a fixed set of words
};

struct SettingKey {
  static constexpr int kNoLimit = INT_MIN;
  enum Flag : unsigned {
    kNumbered = 1,   // the name is followed by a number: AltKatalog1, AltKatalog2, ...
    kFromZero = 2,   // a numbered key whose numbers begin at 0
    kNoDefault = 4,  // the default is worked out from other settings
    kMustExist = 8,  // a directory the machine cannot work without
  };

  const char* name;
  SettingType type;
  const char* def;     // the default as text, as the manual shows it
  int min = kNoLimit;  // bounds of an integer (kNoLimit: none)
  int max = kNoLimit;
  const char* meaning;  // one short line, Norwegian
  unsigned flags = 0;
  // The words of a choice (compared in upper case), and whether a word
  // only has to begin the value.
  std::span<const char* const> choices = {};
  bool prefixChoice = false;
  // A value test of its own where the word list lives in code (a choice
  // without words); null when the type's test is all.
  bool (*accepts)(std::string_view value) = nullptr;
};

// The keys one part of the system reads from one kind of section.
struct SettingsTable {
  const char* name;  // what the keys belong to, as the manual heads them
  std::span<const SettingKey> keys;
};

// Builders that keep the tables short.
constexpr SettingKey BoolKey(const char* name, bool def, const char* meaning, unsigned flags = 0) {
  return {name,
          SettingType::kBool,
          def ? "True" : "False",
          SettingKey::kNoLimit,
          SettingKey::kNoLimit,
          meaning,
          flags};
}
constexpr SettingKey IntKey(const char* name, const char* def, int min, int max,
                            const char* meaning, unsigned flags = 0) {
  return {name, SettingType::kInt, def, min, max, meaning, flags};
}
constexpr SettingKey TypedKey(const char* name, SettingType type, const char* def,
                              const char* meaning, unsigned flags = 0) {
  return {name, type, def, SettingKey::kNoLimit, SettingKey::kNoLimit, meaning, flags};
}
constexpr SettingKey ChoiceKey(const char* name, const char* def,
                               std::span<const char* const> choices, const char* meaning,
                               unsigned flags = 0, bool prefix = false) {
  return {name,
          SettingType::kChoice,
          def,
          SettingKey::kNoLimit,
          SettingKey::kNoLimit,
          meaning,
          flags,
          choices,
          prefix};
}
constexpr SettingKey CheckedKey(const char* name, const char* def,
                                bool (*accepts)(std::string_view), const char* meaning,
                                unsigned flags = 0) {
  return {name,
          SettingType::kChoice,
          def,
          SettingKey::kNoLimit,
          SettingKey::kNoLimit,
          meaning,
          flags,
          {},
          false,
          accepts};
}

// The key of the table that the name in a file means (any letter case; a
// numbered key with its number); null when there is none.
const SettingKey* FindSettingKey(const SettingsTable& table, std::string_view name);

// Why the value is no value of the key (Norwegian), empty when it is one.
// Directories and ports are only looked at as text here.
std::string SettingValueProblem(const SettingKey& key, std::string_view value);

// The name of the type as the manual and the check write it.
const char* SettingTypeName(SettingType type);

// How far apart two names are (edits of one letter, any letter case).
int NameDistance(std::string_view a, std::string_view b);

}  // namespace tavo
