#pragma once
// Settings derived from several keys, used by many parts of the system.

#include <string>
#include <string_view>

namespace tavo {

inline constexpr std::string_view kProgramSection = "Program";

// "Maskin" followed by the machine number in decimal.
std::string MachineSection(int machine);
// The machine's directory: key Katalog, else DataDir + "MaskinN\" when that
// directory exists, else DataDir.
std::string MachineDir(int machine);
std::string NcExt();
std::string NomExt(bool turning);
std::string ToolFileExt(bool turning, bool toolFile);
std::string ToNomFileName(bool turning, std::string_view name);
std::string ToolRegName(int machine, bool second);
// Warns (with the caption) when a nominal register has no extension and is
// not the tool register; true when the setting is sound.
bool CheckNomReg(std::string_view caption, std::string_view toolReg, std::string_view nomReg);
// File-dialog filter list of the section's extra program kinds (Ext2, Beskr2, ...).
std::string OtherProgramFilter(std::string_view section);

// The company names that turn the site profile on: two names compared with
// the start of the company name, and a fragment compared at its seventh
// character. The built-in names can be replaced in the machine-wide registry
// root, key Software\Tavo, values Profilfirma1, Profilfirma2, Profilfragment.
struct SiteProfileNames {
  std::string prefix1 = "NORDFJORD MEKAN";  // 15 characters
  std::string prefix2 = "KVERNE";           // 6 characters
  std::string fragment = "PREC";            // at the seventh character
};
SiteProfileNames ReadSiteProfileNames();
bool MatchesSiteProfile(std::string_view companyName, const SiteProfileNames& names);
// The site profile of this installation (fixed at start-up).
bool IsSiteProfile();

}  // namespace tavo
