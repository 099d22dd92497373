/*
 * Turns a machine section's keys into the settings and per-mode inputs of program-name
 * recognition. ReadNameSettings reads each key once, where a later key's default is an earlier
 * key's value, so a secondary code left unset follows its primary. InputsFor then takes one mode's
 * codes through CodesFor and copies the limits, so a rule sees only its mode's codes.
 */
#include "programs/name_settings.h"

#include <algorithm>

#include "core/derived_settings.h"
#include "core/shared_routines.h"
#include "core/text_format.h"

namespace tavo {

// Store mode uses its start code as its keyword; directory repeats its primary codes as the
// secondary set; print's secondary set is the store codes; tool takes the fetch start and stop
// codes.
ModeCodes CodesFor(const NameSettings& s, NameMode mode) {
  switch (mode) {
    case NameMode::kFetch:
      return {s.fetch, s.startFetch, s.stopFetch, s.fetch2, s.startFetch2, s.stopFetch2};
    case NameMode::kStore:
      return {s.startStore, s.startStore, s.stopStore, s.startStore2, s.startStore2, s.stopStore2};
    case NameMode::kDirectory:
      return {s.directory, s.startDirectory, s.stopDirectory,
              s.directory, s.startDirectory, s.stopDirectory};
    case NameMode::kPrint:
      return {s.print, s.startPrint, s.stopPrint, s.startStore, s.startStore, s.stopStore};
    case NameMode::kTool:
      return {s.tool, s.startFetch, s.stopFetch, s.tool, s.startFetch2, s.stopFetch2};
  }
  // Reached only for a value outside the enum, giving empty codes.
  return {};
}

int FetchNumber(std::string_view fetchKeyword) {
  int value = 0;
  return ParseIntText(fetchKeyword, value) ? value : 5000;
}

NameInputs InputsFor(const NameSettings& s, NameMode mode) {
  NameInputs in;
  in.codes = CodesFor(s, mode);
  in.extra = s.extra;
  in.numberCheck = s.numberCheck;
  in.numeric = s.numeric;
  // Clamped here too, so settings built without ReadNameSettings also stay within kMaxNameLength.
  in.maxLength = std::min(s.maxLength, kMaxNameLength);
  in.digitLength = s.digitLength;
  in.startLine = s.startLine;
  in.maxLines = s.maxLines;
  in.maxLines2 = s.maxLines2;
  in.nameFromField = s.nameFromField;
  // Always taken from the fetch keyword, whatever the mode.
  in.fetchNumber = FetchNumber(s.fetch);
  in.ext = s.ext;
  in.debug = s.debug;
  return in;
}

NameSettings ReadNameSettings(std::string_view section) {
  NameSettings s;
  auto text = [section](std::string_view key, std::string_view def) {
    return ReadIniUpper(section, key, def, true);
  };
  s.startFetch = text("StartHent", "(");
  s.stopFetch = text("StoppHent", ")");
  // Must follow StartHent, since its value is this key's default; the same holds for each "2" key
  // below.
  s.startFetch2 = text("StartHent2", s.startFetch);
  s.stopFetch2 = text("StoppHent2", s.stopFetch);
  s.startStore = text("StartLagre", "(");
  s.stopStore = text("StoppLagre", ")");
  s.startStore2 = text("StartLagre2", s.startStore);
  s.stopStore2 = text("StoppLagre2", s.stopStore);
  s.fetch = text("Hent", "M30");
  s.fetch2 = text("Hent2", s.fetch);
  s.tool = text("Tool", "");
  // HentDir wins; DirHent is read only as its default, and "(D)(" when neither is set.
  s.directory = text("HentDir", text("DirHent", "(D)("));
  s.startDirectory = text("StartDir", s.directory);
  s.stopDirectory = text("StoppDir", ")");
  s.print = text("Print", "(P)(");
  s.startPrint = text("StartPrint", s.print);
  s.stopPrint = text("StoppPrint", ")");

  CharSet fileNameChars;
  ReadIniCharSet(section, "KatalogTegn", "/", s.extra);
  ReadIniCharSet(section, "FilNavnTegn", "", fileNameChars);
  // Both sets are merged into one, so the rules see KatalogTegn and FilNavnTegn alike.
  s.extra |= fileNameChars;

  s.numberCheck = ReadIniBool(section, "TallSjekk", true);
  s.numeric = ReadIniBool(section, "BareTall", false);
  s.maxLength = std::min(ReadIniInt(section, "MaxLengde", 20), kMaxNameLength);
  s.digitLength = ReadIniInt(section, "TallLengde", 0);
  s.startLine = ReadIniInt(section, "StartLinje", 1);
  s.maxLines = ReadIniInt(section, "MaxLinjer", 4);
  s.maxLines2 = ReadIniInt(section, "MaxLinjer2", s.maxLines);
  s.nameFromField = ReadIniBool(section, "FilNavnProgram", false);
  s.ext = ReadIniUpper(section, "Ext", NcExt());
  // Read from the program section, not the machine section.
  s.debug = ReadIniBool(kProgramSection, "Debug", false);

  const std::string program = ReadIniUpper(section, "HenteProgram", "Standard");
  bool known = false;
  s.rule = NameRuleNumber(program, &known);
  // Reading still succeeds, with the rule number NameRuleNumber gave.
  if (!known) ShowWarning(std::string(section), "Ugyldig henteprogram: " + program);
  return s;
}

}  // namespace tavo
