#pragma once
// Where the versions of programs are kept and for how long: the section
// [Versjoner] of the ini file. The store is the directory Versjoner in the
// data directory unless Katalog names another.

#include <cstdint>
#include <string>

#include "programs/version_store.h"

namespace tavo {

inline constexpr const char* kVersionSection = "Versjoner";
inline constexpr int kVersionDaysDefault = 365;

struct VersionSettings {
  std::string directory;  // path text
  VersionStore::Retention retention;
};

VersionSettings ReadVersionSettings();

}  // namespace tavo
