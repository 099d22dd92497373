/*
 * Works on the key tables: resolves a name written in a file to its table entry, names the types,
 * judges a value against a key's type, bounds and choices (with a Norwegian reason), and measures
 * how far apart two names are. Every name comparison is done on AnsiUpper text, so letter case
 * never matters.
 */
#include "core/settings_table.h"

#include <algorithm>
#include <vector>

#include "core/notation.h"
#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo {

// A linear scan that upper-cases each table name on every call; the first matching entry in table
// order is returned.
const SettingKey* FindSettingKey(const SettingsTable& table, std::string_view name) {
  const std::string upper = AnsiUpper(name);
  for (const SettingKey& key : table.keys) {
    const std::string keyName = AnsiUpper(key.name);
    if (!(key.flags & SettingKey::kNumbered)) {
      if (upper == keyName) return &key;
      continue;
    }
    // A numbered key needs at least one character after its base name; the bare name never matches
    // it.
    if (!upper.starts_with(keyName) || upper.size() == keyName.size()) continue;
    std::string_view digits = std::string_view(upper).substr(keyName.size());
    // One to three decimal digits are allowed: AltKatalog12 matches, AltKatalog1234 and
    // AltKatalogA do not.
    if (digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Leading zeros are refused, so AltKatalog01 does not match while AltKatalog10 does.
    if (digits.size() > 1 && digits[0] == '0') continue;
    // A number of 0 matches only a key flagged kFromZero.
    if (digits == "0" && !(key.flags & SettingKey::kFromZero)) continue;
    return &key;
  }
  return nullptr;
}

const char* SettingTypeName(SettingType type) {
  switch (type) {
    case SettingType::kBool:
      return "sannhetsverdi";
    case SettingType::kInt:
      return "heltall";
    case SettingType::kReal:
      return "desimaltall";
    case SettingType::kText:
      return "tekst";
    case SettingType::kNotation:
      return "tegnnotasjon";
    case SettingType::kChar:
      return "ett tegn";
    case SettingType::kDirectory:
      return "katalog";
    case SettingType::kFile:
      return "fil";
    case SettingType::kPort:
      return "port";
    case SettingType::kChoice:
      return "valg";
  }
  // Reached only for a value outside the enumerators; it is read as text.
  return "tekst";
}

namespace {

std::string ChoiceList(const SettingKey& key) {
  std::string list;
  // The words are joined with ", " in table order, e.g. "A, B, C".
  for (const char* c : key.choices) {
    if (!list.empty()) list += ", ";
    list += c;
  }
  return list;
}

}  // namespace

// The returned text is appended to the key's name by the caller's wording; an empty result means
// the value is acceptable.
std::string SettingValueProblem(const SettingKey& key, std::string_view value) {
  const std::string upper = AnsiUpper(value);
  switch (key.type) {
    case SettingType::kBool:
      // Anything but these reads as False without a word.
      if (upper == "TRUE" || upper == "FALSE" || upper == "1" || upper == "0") return {};
      return "er ikke True, False, 1 eller 0 (leses som False)";
    case SettingType::kInt: {
      // An empty integer, real or choice value is accepted, while an empty bool falls into the
      // False message.
      if (value.empty()) return {};
      int v = 0;
      if (!ParseIntText(value, v)) return "er ikke et heltall (standardverdien brukes)";
      // The message shows the valid range. With min 1 and max 10, the value 0 gives "er mindre enn
      // 1 (gyldig 1-10)"; with no max it ends in " og mer".
      if (key.min != SettingKey::kNoLimit && v < key.min)
        return "er mindre enn " + IntText(key.min) + " (gyldig " + IntText(key.min) +
               (key.max != SettingKey::kNoLimit ? "-" + IntText(key.max) : " og mer") + ")";
      if (key.max != SettingKey::kNoLimit && v > key.max)
        return "er større enn " + IntText(key.max) + " (gyldig " +
               (key.min != SettingKey::kNoLimit ? IntText(key.min) + "-" : "opptil ") +
               IntText(key.max) + ")";
      return {};
    }
    case SettingType::kReal: {
      if (value.empty()) return {};
      double d = 0;
      if (!ParseRealText(value, d))
        return "er ikke et desimaltall med punktum (standardverdien brukes)";
      return {};
    }
    case SettingType::kNotation:
    case SettingType::kChar: {
      std::string text(value);
      // The notation is translated in a copy; a char key is judged by its translated length, so
      // [13] counts as one character and an empty value passes.
      if (!TranslateNotation(text)) return "har ugyldig tegnnotasjon";
      if (key.type == SettingType::kChar && text.size() > 1)
        return "er mer enn ett tegn (standardverdien brukes)";
      return {};
    }
    case SettingType::kChoice: {
      if (value.empty()) return {};
      // A test function, when set, replaces the word list entirely.
      if (key.accepts) return key.accepts(value) ? std::string() : "er ikke en kjent verdi";
      for (const char* c : key.choices)
        if (key.prefixChoice ? upper.starts_with(c) : upper == c) return {};
      return std::string("er ikke ") + (key.prefixChoice ? "noe som begynner med " : "") +
             "en av " + ChoiceList(key);
    }
    case SettingType::kText:
    case SettingType::kDirectory:
    case SettingType::kFile:
    case SettingType::kPort:
      return {};
  }
  return {};
}

// Levenshtein distance kept in one row: diagonal holds the previous row's value at j-1 before it
// is overwritten. "Port" against "Prot" gives 2; "port" against "PORT" gives 0.
int NameDistance(std::string_view a, std::string_view b) {
  const std::string x = AnsiUpper(a), y = AnsiUpper(b);
  std::vector<int> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j)
    row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace tavo
