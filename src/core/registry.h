#pragma once
// The registry store: keys and string values as the program kept them in the
// Windows registry, in two ini files of the configuration store's rules, one
// per root. A key is a section named by its path ("Software\Tavo"), a value
// a key=value line.
//   machine-wide root: /etc/tavo/registry.ini
//   per-user root:     $XDG_CONFIG_HOME/tavo/registry.ini (~/.config/tavo/)
// TAVO_REGISTRY_DIR, when set, replaces both: DIR/machine.ini and DIR/user.ini.

#include <string>
#include <string_view>

#include "host_fs.h"

namespace tavo {

class Registry {
 public:
  enum class Root { kLocalMachine, kCurrentUser };

  static constexpr std::string_view kTavoKey = "Software\\Tavo";

  // Host path of the file behind a root.
  static std::string RootFile(Root root);

  // True when the key exists.
  static bool OpenKey(Root root, std::string_view key);
  // Opens the key, creating it when missing; false when it cannot be created.
  static bool CreateKey(Root root, std::string_view key);

  // The string value; false when the key or value is missing.
  static bool ReadString(Root root, std::string_view key, std::string_view name,
                         std::string& value);
  static bool WriteString(Root root, std::string_view key, std::string_view name,
                          std::string_view value);

  // The drive map of the path layer: section Stasjoner of the machine-wide
  // root, overridden key by key by the per-user root.
  static HostFs::DriveMap ReadDriveMap();
};

// The per-user values of the program (column widths and the like), kept
// under "Software\Tavo\Personal\" + the program's file name.
int ReadPersonalInt(std::string_view name, int defaultValue);
void WritePersonalInt(std::string_view name, int value);

// The program's file name without extension ("tavo"), set at start-up.
std::string ProgramName();
void SetProgramName(std::string_view name);

}  // namespace tavo
