/*
 * Reads the FTP server's own section and one machine's section of the settings into plain structs,
 * giving every key a default and clamping counts into fixed ranges. The machine struct also maps
 * file names between the extension a client uses and the one files are stored with.
 * FtpMachineSettings::Read fills ext, ncExt and listExts, which StoredName, ShownName and Listed
 * then rely on, so those methods only give meaningful answers on a struct that Read filled.
 * FtpMachineOfUser turns a login name into a machine row.
 */
#include "servers/ftp/ftp_settings.h"

#include <algorithm>
#include <cctype>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/path_text.h"
#include "core/win1252.h"
#include "servers/net/client_addresses.h"

namespace tavo {
namespace {

constexpr std::string_view kSection = "FTPServer";

// The separator is added only to a non-empty path that lacks one, so an unset value such as
// BackupKatalog stays empty.
std::string WithDelimiter(std::string dir) {
  if (!dir.empty() && !IsPathDelimiter(dir.back())) dir = IncludeTrailingDelimiter(dir);
  return dir;
}

// Strips spaces only, not tabs; an empty or all-space string gives an empty result, and "  .TAP "
// gives ".TAP".
std::string Trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// ExtPos returns 0 when there is no extension; otherwise the extension starts at p - 1. It is
// upper-cased here because ext and ncExt are read upper-cased.
std::string UpperExt(std::string_view name) {
  size_t p = ExtPos(name);
  return p == 0 ? std::string() : AnsiUpper(name.substr(p - 1));
}

// A name without an extension simply gets ext appended.
std::string ReplaceExt(const std::string& name, const std::string& ext) {
  size_t p = ExtPos(name);
  return (p == 0 ? name : name.substr(0, p - 1)) + ext;
}

}  // namespace

FtpServerSettings FtpServerSettings::Read() {
  FtpServerSettings s;
  s.active = ReadIniBool(kSection, "Aktiv", true);
  // Active takes the value of Aktiv as its default, so Active wins when both keys are set, and
  // Aktiv alone still applies.
  s.active = ReadIniBool(kSection, "Active", s.active);
  s.host = ReadIniString(kSection, "Host", "");
  s.port = ReadIniInt(kSection, "Port", 21);
  s.pasvPortMin = ReadIniInt(kSection, "PASVBoundPortMin", 0);
  s.pasvPortMax = ReadIniInt(kSection, "PASVBoundPortMax", 0);
  s.routerIp = ReadIniString(kSection, "RouterIP", "");
  s.checkPassword = ReadIniBool(kSection, "Passord", true);
  s.allowedClients = ParseClientList(ReadIniString(kSection, "Klienter", ""));
  // ReadIniUpper makes the comparison case-blind; only "UNIX" selects Unix listings, and any other
  // value gives DOS.
  s.dirFormat = ReadIniUpper(kSection, "DirFormat", "DOS") == "UNIX" ? FtpDirFormat::kUnix
                                                                     : FtpDirFormat::kDos;
  // Out-of-range values are pulled to the nearest bound, e.g. 0 becomes 1 and 50000 becomes 10000;
  // the idle time below is kept between 5 seconds and one day.
  s.maxConnections = std::clamp(ReadIniInt(kSection, "MaksForbindelser", 200), 1, 10000);
  s.idleSeconds = std::clamp(ReadIniInt(kSection, "TidsavbruddSek", 300), 5, 86400);
  s.logging = ReadIniBool(kProgramSection, "Logging", false);
  // logFile is built from the directory after the separator has been ensured, e.g. "C:\TAVO\TEMP"
  // becomes "C:\TAVO\TEMP\FTP.Txt".
  s.tempDir = WithDelimiter(ReadIniUpper(kProgramSection, "Temp", "C:\\Tavo\\Temp\\"));
  s.logFile = s.tempDir + "FTP.Txt";
  return s;
}

FtpMachineSettings FtpMachineSettings::Read(int machine) {
  FtpMachineSettings s;
  s.machine = machine;
  s.section = MachineSection(machine);
  const std::string& sec = s.section;
  // The spelling as written: a root that does not exist yet is created
  // with it (names are found without regard to letter case anyway).
  std::string root = ReadIniString(sec, "Katalog", "C:\\Tavo\\" + sec + "\\");
  // FTPKatalog falls back to Katalog, which itself falls back to C:\Tavo\<section>\.
  s.root = WithDelimiter(ReadIniString(sec, "FTPKatalog", root));
  std::string ext = ReadIniUpper(sec, "Ext", ReadIniUpper(kProgramSection, "Ext", ".NC"));
  // A wildcard or empty extension is replaced by ".NC", because ext is appended to stored names
  // and must be a concrete extension.
  if (ext.find('*') != std::string::npos || ext.empty()) ext = ".NC";
  s.ext = ext;
  // When NCExt is unset it equals ext, and StoredName and ShownName then rename nothing.
  s.ncExt = ReadIniUpper(sec, "NCExt", ext);
  s.alwaysExt = ReadIniBool(sec, "ByttAlltidExt", false);
  std::string list = ReadIniUpper(sec, "FTPExt", ext);
  size_t start = 0;
  // Using <= lets the piece after the last ';' be handled; after it, start becomes size + 1 and
  // the loop ends. ".NC; .TAP;;" yields ".NC" and ".TAP".
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string one = Trimmed(list.substr(start, end - start));
    if (!one.empty()) s.listExts.push_back(one);
    start = end + 1;
  }
  s.listSubdirs = ReadIniBool(sec, "FtpUnderKataloger", true);
  s.mayDelete = ReadIniBool(sec, "SlettFil", true);
  // Negative counts become 0; backup files are capped at 999 and backup directories at 99.
  s.backupFiles = std::clamp(ReadIniInt(sec, "Backupfiles", 0), 0, 999);
  s.backupDir = WithDelimiter(ReadIniUpper(sec, "BackupKatalog", ""));
  s.backupDirs = std::clamp(ReadIniInt(sec, "Backupdirs", 0), 0, 99);
  s.makeDirBackup = ReadIniBool(sec, "MakeDirBackup", true);
  s.postType = ReadIniUpper(sec, "FtpFilNavn", "");
  s.startCode = ReadIniUpper(sec, "FtpStartLagre", "(", true);
  s.stopCode = ReadIniUpper(sec, "FtpStoppLagre", ")", true);
  s.cutChars = ReadIniString(sec, "FjernLinje", "", true);
  s.ftpServer = ReadIniString(sec, "FtpServer", "", true);
  s.ftpUser = ReadIniString(sec, "FtpUser", "", true);
  return s;
}

std::string FtpMachineSettings::OwnPassword(int machine) {
  return ReadIniString(MachineSection(machine), "FTPPassord", "", false);
}

std::string FtpMachineSettings::StoredName(const std::string& clientName) const {
  if (alwaysExt) return ReplaceExt(clientName, ext);
  // Example with ext ".NC" and ncExt ".TAP": "P1.tap" is stored as "P1.NC". With alwaysExt set,
  // "P1.TXT" would also become "P1.NC".
  if (ncExt != ext && UpperExt(clientName) == ncExt) return ReplaceExt(clientName, ext);
  return clientName;
}

std::string FtpMachineSettings::ShownName(const std::string& storedName) const {
  // Example: "P1.NC" is shown as "P1.TAP" only when ncExt differs from ext.
  if (ncExt != ext && UpperExt(storedName) == ext) return ReplaceExt(storedName, ncExt);
  return storedName;
}

bool FtpMachineSettings::Listed(const std::string& name) const {
  for (const std::string& e : listExts)
    if (e == ".*") return true;
  // A name ending in three digits that are not all zero is listed whatever FTPExt says, e.g.
  // "O1001" or "PRG.001", but not "X000".
  if (name.size() >= 3) {
    std::string last = name.substr(name.size() - 3);
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoi(last) > 0)
      return true;
  }
  std::string upper = AnsiUpper(name);
  for (const std::string& e : listExts)
    if (upper.ends_with(e)) return true;
  return false;
}

int FtpMachineOfUser(const std::string& user, const std::vector<std::string>& names) {
  std::string u = AnsiUpper(user);
  // Everything from the first ':' on is dropped, so "maskin3:abc" is looked up as "MASKIN3".
  if (size_t colon = u.find(':'); colon != std::string::npos) u.resize(colon);
  if (u.empty()) return 0;
  // Row 0 is never matched; machine rows start at 1.
  for (size_t r = 1; r < names.size(); ++r)
    if (names[r] == u) return static_cast<int>(r);
  if (!u.starts_with("MASKIN")) return 0;
  // At most two characters after "MASKIN" are read: "MASKIN12" gives 12, "MASKIN123" also gives
  // 12, and "MASKIN1A" fails the digit test and returns 0.
  std::string digits = u.substr(6, 2);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int n = std::stoi(digits);
  // A number is accepted only if it names an existing row; with five names (rows 1 to 4),
  // "MASKIN7" gives 0.
  return n >= 1 && n < static_cast<int>(names.size()) ? n : 0;
}

}  // namespace tavo
