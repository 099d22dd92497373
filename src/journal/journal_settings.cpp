/*
 * Reads the [Journal] ini section into JournalSettings, keeping the retention between 1 and 36500
 * days and naming the records after this computer when Navn is empty.
 */
#include "journal/journal_settings.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/config.h"
#include "core/host_fs.h"

namespace tavo {

std::string LocalHostName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is passed, so a name that fills it still ends in a
  // terminator; a failing call or an empty name gives "tavo".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "tavo";
  return name;
}

JournalSettings ReadJournalSettings() {
  JournalSettings s;
  s.database = ReadDatabaseSettings(Conf().iniFileName, kJournalSection);
  s.defaultFile = HostFs::ToHost(Conf().dataDir + "Journal.db");
  s.days = std::clamp(ReadIniInt(kJournalSection, "Dager", kJournalDaysDefault), 1, 36500);
  s.server = ReadIniString(kJournalSection, "Navn", "");
  if (s.server.empty()) s.server = LocalHostName();
  return s;
}

}  // namespace tavo
