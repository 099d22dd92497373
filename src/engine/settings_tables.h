#pragma once
// The settings keys of the sections every installation has: [Program], the
// keys every machine section has whatever its protocol, the port sections
// ([COM3], ...) and the sections of the services. The keys of each protocol
// family are beside the protocol registry (protocols/protocol_settings.h).

#include <span>
#include <string_view>

#include "core/settings_table.h"

namespace tavo {

const SettingsTable& ProgramSettings();
const SettingsTable& MachineSettings();
const SettingsTable& PortSettings();

// A section of fixed name (or a name followed by a number, as System1) and
// its keys. A table without keys takes any key (the operator's answers).
struct ServiceSection {
  const char* name;
  bool numbered;
  const SettingsTable* table;
};
std::span<const ServiceSection> ServiceSections();

// The service section the name means (any letter case), null when none.
const ServiceSection* FindServiceSection(std::string_view name);

}  // namespace tavo
