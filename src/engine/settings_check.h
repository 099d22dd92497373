#pragma once
// The check of an ini file against the settings tables: every section and
// key, as the system would read them, with what is wrong or doubtful about
// each. The file is only read.

#include <string>
#include <vector>

namespace tavo {

struct SettingsFinding {
  enum Level { kError, kWarning };
  Level level = kError;
  int line = 0;         // line of the key (or of the section heading)
  std::string section;  // as written in the file
  std::string key;      // empty for a finding about a whole section
  std::string text;     // what is wrong, Norwegian
};

struct SettingsCheck {
  bool readable = false;                  // false when the file could not be read at all
  std::vector<SettingsFinding> findings;  // in line order
  int Errors() const;
  int Warnings() const;
};

SettingsCheck CheckSettingsFile(const std::string& iniFile);

// One line: "linje 12: FEIL [Maskin1] Protokol: ukjent nøkkel - mente du Protokoll?"
std::string FindingLine(const SettingsFinding& finding);

// The check of the running configuration's ini file at start, each finding a
// warning on standard error (the service's journal). Returns the number of
// findings.
int ReportSettingsAtStart();

}  // namespace tavo
