#pragma once
// A typed view of one ini section through the tables that describe it. Each
// read goes to the ini file as the ReadIni* operations do (same parsing
// rules, no cache) and takes its default from the key's table entry, so the
// default the code uses and the one the manual and the settings check show
// are the same.
//
// A key is looked up in the tables in their order (the tables of a channel
// go from its base class to itself): the first table that has it decides.
// A class that gives a key of a base class a meaning of its own reads it
// through Within(its table).
//
// Asking for a key the tables do not hold, with a reading that does not fit
// its type, or without a fallback for a key whose default is worked out from
// other settings (kNoDefault), is a programming error: debug builds abort
// with the key's name, others read the key with an empty default.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_table.h"

namespace tavo {

class SectionSettings {
 public:
  SectionSettings() = default;
  SectionSettings(std::string section, std::span<const SettingsTable* const> tables);

  const std::string& Section() const { return section_; }
  std::span<const SettingsTable* const> Tables() const { return tables_; }

  // The entry a key name resolves to (any letter case, numbered keys with
  // their number); null when no table holds it.
  const SettingKey* Find(std::string_view key) const;

  // The same section seen through one of its tables only; the table must be
  // one of the view's.
  SectionSettings Within(const SettingsTable& table) const;

  // True/False/1/0 in any letter case.
  bool Bool(std::string_view key) const;
  bool Bool(std::string_view key, bool fallback) const;
  // The number as written ($, 0x and x for hexadecimal); the key's bounds
  // are not applied (they may be there for the check only).
  int Int(std::string_view key) const;
  int Int(std::string_view key, int fallback) const;
  // The number moved into the key's bounds.
  int BoundedInt(std::string_view key) const;
  int BoundedInt(std::string_view key, int fallback) const;
  // The text as stored, and upper-cased.
  std::string Text(std::string_view key) const;
  std::string Text(std::string_view key, std::string_view fallback) const;
  std::string Upper(std::string_view key) const;
  std::string Upper(std::string_view key, std::string_view fallback) const;
  // The text with its control-character notation ([CR], [13], ...)
  // translated, and that upper-cased; for keys of type notation or char.
  std::string Notation(std::string_view key) const;
  std::string Notation(std::string_view key, std::string_view fallback) const;
  std::string UpperNotation(std::string_view key) const;
  std::string UpperNotation(std::string_view key, std::string_view fallback) const;

 private:
  enum class Use { kBool, kInt, kText, kNotation };
  // The key's entry, checked against the use and whether a fallback came.
  const SettingKey* Entry(std::string_view key, Use use, bool withFallback) const;
  std::string TextDefault(std::string_view key, Use use) const;
  int IntDefault(const SettingKey* entry) const;

  std::string section_;
  std::vector<const SettingsTable*> tables_;
};

}  // namespace tavo
