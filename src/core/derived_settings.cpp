/*
 * Computes settings that combine several ini keys with fallbacks: machine sections and
 * directories, file extensions, tool register names, dialog filters, and the site-profile test on
 * company names the registry can override. Each call reads the main ini file afresh through the
 * ReadIni functions, so results follow the file's current content.
 */
#include "derived_settings.h"

#include "config.h"
#include "host_fs.h"
#include "operator.h"
#include "path_text.h"
#include "registry.h"
#include "win1252.h"

namespace tavo {

std::string MachineSection(int machine) {
  return "Maskin" + std::to_string(machine);
}

std::string MachineDir(int machine) {
  std::string section = MachineSection(machine);
  // An empty Katalog, whether absent or set blank, falls through to the directory rules below.
  std::string dir = ReadIniUpper(section, "Katalog", "");
  if (!dir.empty()) return dir;
  std::string own = IncludeTrailingDelimiter(Conf().dataDir + section);
  return HostFs::DirectoryExists(own) ? own : Conf().dataDir;
}

std::string NcExt() {
  return ReadIniUpper(kProgramSection, "Ext", ".NC");
}

std::string NomExt(bool turning) {
  return turning ? ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN")
                 : ReadIniUpper(kProgramSection, "NomMillExt", ".MIL");
}

std::string ToolFileExt(bool turning, bool toolFile) {
  if (toolFile) return ReadIniUpper(kProgramSection, "ToolExt", ".TD");
  if (turning) return ReadIniUpper(kProgramSection, "TurnExt", ".TDT");
  return ReadIniUpper(kProgramSection, "MillExt", ".TDM");
}

std::string ToNomFileName(bool turning, std::string_view name) {
  size_t pos = ExtPos(name);
  // When ExtPos gives 0 the whole name is the stem; otherwise the first pos-1 characters are kept,
  // and NomExt replaces the rest.
  std::string_view stem = pos == 0 ? name : name.substr(0, pos - 1);
  return std::string(stem) + NomExt(turning);
}

std::string ToolRegName(int machine, bool second) {
  // Four layers, each using the previous result as its default: Program ToolReg, Program ToolDReg
  // for the second register, the machine section's ToolReg, then its ToolDReg. With only Program
  // ToolReg=X set, either register gives X.
  std::string reg = ReadIniUpper(kProgramSection, "ToolReg", "");
  if (second) reg = ReadIniUpper(kProgramSection, "ToolDReg", reg);
  std::string section = MachineSection(machine);
  std::string own = ReadIniUpper(section, "ToolReg", reg);
  if (second) own = ReadIniUpper(section, "ToolDReg", own);
  return own;
}

bool CheckNomReg(std::string_view caption, std::string_view toolReg, std::string_view nomReg) {
  // An empty nominal register, one with an extension, or one equal to the tool register passes.
  if (!nomReg.empty() && ExtPos(nomReg) == 0 && nomReg != toolReg) {
    CurrentOperator().ShowMessage(std::string(caption), "NomReg m\xE5 v\xE6re lik ToolReg");
    return false;
  }
  return true;
}

std::string OtherProgramFilter(std::string_view section) {
  std::string filter;
  // Numbering starts at 2 and stops at the first empty ExtN, so with Ext2 and Ext4 but no Ext3
  // only Ext2 is listed. Each entry reads "description (*ext)|*ext|".
  for (int k = 2;; ++k) {
    std::string ext = ReadIniUpper(section, "Ext" + std::to_string(k), "");
    if (ext.empty()) break;
    filter += ReadIniString(section, "Beskr" + std::to_string(k), "Andre program") + " (*" + ext +
              ")|*" + ext + "|";
  }
  return filter;
}

SiteProfileNames ReadSiteProfileNames() {
  SiteProfileNames names;
  auto read = [](std::string_view value, std::string& target) {
    std::string text;
    // A registry value that cannot be read leaves the built-in name in place.
    if (Registry::ReadString(Registry::Root::kLocalMachine, Registry::kTavoKey, value, text))
      target = AnsiUpper(text);
  };
  read("Profilfirma1", names.prefix1);
  read("Profilfirma2", names.prefix2);
  read("Profilfragment", names.fragment);
  return names;
}

bool MatchesSiteProfile(std::string_view companyName, const SiteProfileNames& names) {
  auto startsWith = [&](const std::string& prefix) {
    return !prefix.empty() && companyName.substr(0, prefix.size()) == prefix;
  };
  // The fragment is compared at offset 6, the seventh character, so a name of six characters or
  // fewer never matches it. An empty prefix or fragment never matches.
  bool fragment = !names.fragment.empty() && companyName.size() >= 6 &&
                  companyName.substr(6, names.fragment.size()) == names.fragment;
  return startsWith(names.prefix1) || startsWith(names.prefix2) || fragment;
}

bool IsSiteProfile() {
  // Returns the value fixed in Conf at start-up; the registry and company name are not consulted
  // again.
  return Conf().siteProfile;
}

}  // namespace tavo
