#pragma once
// The one layer between path text in the system's own form (backslashes,
// drive letters, \\server\share, any letter case, Windows-1252) and the host
// file system. Path text is turned into a host path at the moment of access:
//  - backslashes become slashes;
//  - a drive letter ("C:") or a "\\server\share" prefix is mapped through the
//    drive map (section Stasjoner of the registry store); an unmapped drive X
//    goes to <default root>/x and an unmapped share \\S\D to
//    <default root>/unc/s/d, the default root being
//    $XDG_DATA_HOME/tavo/drives (~/.local/share/tavo/drives);
//  - a text that already is a Linux absolute path is taken as it is;
//  - every component is matched against what exists, exactly first and then
//    without regard to letter case; a name that does not exist keeps the
//    spelling given.
// Every call returns an ok flag (or a null handle) and never throws.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

class HostFs {
 public:
  using DriveMap = std::vector<std::pair<std::string, std::string>>;

  // Replaces the drive map: pairs of drive ("C", "C:" or "\\SERVER\SHARE")
  // and host directory. Set once at start-up, before any channel runs.
  static void SetDriveMap(const DriveMap& entries);
  static std::string DefaultDriveRoot();

  // Host path for path text (see above). An empty text gives an empty path.
  static std::string ToHost(std::string_view pathText);

  static bool Exists(std::string_view pathText);
  static bool FileExists(std::string_view pathText);
  static bool DirectoryExists(std::string_view pathText);
  static bool FileSize(std::string_view pathText, std::uint64_t& size);
  // Time of the last modification.
  static bool FileTime(std::string_view pathText, std::chrono::system_clock::time_point& time);

  // fopen on the host path; nullptr on failure with errno set.
  static std::FILE* OpenFile(std::string_view pathText, const char* mode);
  // open(2) on the host path with O_CLOEXEC added; -1 on failure with errno set.
  static int OpenFd(std::string_view pathText, int flags, int mode = 0644);

  static bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);
  static bool DeleteFile(std::string_view pathText);
  static bool CreateDirectory(std::string_view pathText);
  // Creates the directory and every missing parent.
  static bool ForceDirectories(std::string_view pathText);

  // Names (without directory) of the entries matching a Windows wildcard mask
  // ("*" any run, "?" one character, "*.*" everything), sorted by upper-cased
  // name. Plain files only when filesOnly.
  static bool FindFiles(std::string_view mask, std::vector<std::string>& names, bool filesOnly);
};

// Windows wildcard match of a name, case-insensitive.
bool WildcardMatch(std::string_view mask, std::string_view name);

}  // namespace tavo
