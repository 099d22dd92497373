/*
 * Reads the [Versjoner] section: the store directory (Versjoner under the data directory when
 * Katalog is empty), retention days clamped to 0 to 36500, and a megabyte cap.
 */
#include "programs/version_settings.h"

#include <algorithm>

#include "core/config.h"

namespace tavo {

VersionSettings ReadVersionSettings() {
  VersionSettings s;
  s.directory = ReadIniString(kVersionSection, "Katalog", "");
  if (s.directory.empty()) s.directory = Conf().dataDir + "Versjoner";
  s.retention.days =
      std::clamp(ReadIniInt(kVersionSection, "Dager", kVersionDaysDefault), 0, 36500);
  const int megabytes = std::max(ReadIniInt(kVersionSection, "MaksMB", 0), 0);
  // A zero or negative MaksMB gives 0 bytes, no size cap; 2 gives 2097152.
  s.retention.maxBytes = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
  return s;
}

}  // namespace tavo
