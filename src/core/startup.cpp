/*
 * Sets up the configuration at start-up. ResolveIniFile fills the file and directory names from
 * the registry store, the program's directory and the first argument. StartupReads publishes them
 * with SetConf, reads the Program settings through them and publishes again. StartConfiguration
 * runs these in that order, then applies the debug flag and the warning hook. CheckIniFile offers
 * to copy a missing ini file from the install medium.
 */
#include "startup.h"

#include <unistd.h>

#include <cstdlib>

#include "derived_settings.h"
#include "host_fs.h"
#include "path_text.h"
#include "registry.h"
#include "text_util.h"
#include "win1252.h"

namespace tavo {
namespace {

std::string AbsoluteHostPath(std::string_view path) {
  // A relative path is joined to the working directory; if getcwd fails, the path is returned as
  // given.
  if (!path.empty() && path[0] == '/') return std::string(path);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return std::string(path);
  return std::string(cwd) + "/" + std::string(path);
}

}  // namespace

void ResolveIniFile(std::string_view programFile, std::string_view firstArg, Configuration& conf,
                    bool readOnly) {
  // The drive map is set first, so the file checks below already map drive paths.
  HostFs::SetDriveMap(Registry::ReadDriveMap());
  std::string programDir = ExtractFilePath(programFile);
  std::string programName = ExtractFileName(programFile);
  // resize(dot - 1) keeps what stands before the dot, so ExtPos counts from 1 and 0 means no
  // extension.
  if (size_t dot = ExtPos(programName); dot != 0) programName.resize(dot - 1);
  SetProgramName(programName);

  using Root = Registry::Root;
  std::string ini, exeDir, dataDir;
  bool opened = false;
  Root root = Root::kLocalMachine;
  // The machine-wide key is preferred. Otherwise the per-user key is created unless readOnly, and
  // then only opened.
  if (Registry::OpenKey(Root::kLocalMachine, Registry::kTavoKey)) {
    opened = true;
  } else if ((!readOnly && Registry::CreateKey(Root::kCurrentUser, Registry::kTavoKey)) ||
             Registry::OpenKey(Root::kCurrentUser, Registry::kTavoKey)) {
    opened = true;
    root = Root::kCurrentUser;
  }
  if (opened) {
    // A value named after the program wins over the general INI-Fil value.
    Registry::ReadString(root, Registry::kTavoKey, programName, ini);
    if (ini.empty()) Registry::ReadString(root, Registry::kTavoKey, "INI-Fil", ini);
    Registry::ReadString(root, Registry::kTavoKey, "ExeKatalog", exeDir);
    Registry::ReadString(root, Registry::kTavoKey, "DataKatalog", dataDir);
  }
  if (ini.empty()) ini = kDefaultIniFile;
  // A bare file name lies in the program's directory.
  if (ini.find_first_of("\\/") == std::string::npos) ini = programDir + ini;
  // Tavo.ini in the program's directory stands in when the chosen file does not exist.
  if (!HostFs::FileExists(ini) && HostFs::FileExists(programDir + "Tavo.ini"))
    ini = programDir + "Tavo.ini";
  std::string lowerArg = AnsiLower(firstArg);
  // A first argument ending in .ini (any case) that exists overrides everything above; a relative
  // one is made absolute against the working directory.
  if (lowerArg.size() >= 4 && lowerArg.ends_with(".ini") && HostFs::FileExists(firstArg))
    ini = IsAbsolutePath(firstArg) ? std::string(firstArg) : AbsoluteHostPath(firstArg);
  conf.iniFileName = ini;
  // A Tools.ini in the program's directory is used when present; otherwise the tools settings
  // share the main ini.
  conf.toolsIniFileName =
      HostFs::FileExists(programDir + "Tools.ini") ? programDir + "Tools.ini" : ini;

  if (exeDir.empty()) exeDir = programDir;
  // The ini file's own ExeKatalog, upper-cased, overrides the registry value or the program
  // directory.
  exeDir = IniReader(ini).ReadUpper("Program", "ExeKatalog", exeDir);
  conf.exeDir = IncludeTrailingDelimiter(exeDir);
  if (dataDir.empty()) dataDir = conf.exeDir;
  conf.dataDir = IncludeTrailingDelimiter(dataDir);
}

// The log directory the installation names in its registry key, machine-wide
// first; empty when none does.
static std::string InstalledLogDir() {
  using Root = Registry::Root;
  std::string dir;
  // Empty values are skipped, so a blank machine-wide entry falls through to the per-user one.
  for (Root root : {Root::kLocalMachine, Root::kCurrentUser})
    if (Registry::ReadString(root, Registry::kTavoKey, "LoggKatalog", dir) && !dir.empty())
      return dir;
  return {};
}

std::string ResolveLogDir() {
  std::string dir = IncludeTrailingDelimiter(ReadIniUpper("Program", "Temp", "C:\\Tavo\\Temp\\"));
  // The fallback order is the Temp setting, then the installed log directory, then TMPDIR, then
  // /tmp. A result under two characters counts as unusable.
  if (dir.size() < 2 || !HostFs::DirectoryExists(dir)) {
    std::string installed = InstalledLogDir();
    if (!installed.empty() && HostFs::DirectoryExists(installed))
      return IncludeTrailingDelimiter(installed);
    const char* tmp = std::getenv("TMPDIR");
    dir = IncludeTrailingDelimiter(tmp && *tmp ? tmp : "/tmp");
  }
  return dir;
}

void StartupReads(Configuration& conf) {
  // The reads below go through the main ini file of conf.
  SetConf(conf);
  conf.testMode = ReadIniBool("Program", "TestModus", false);
  conf.sysExt = ReadIniUpper("Program", "SysExt", ".SPR");
  conf.forInst = ReadIniInt("Program", "ForInst", 0);
  conf.companyName = ReadIniUpper("Program", "Firma", "BREKKO");
  conf.textUtilDebug = ReadIniBool("TextUtil", "Debug", false);
  // This must follow the Firma read, since it matches on companyName.
  conf.siteProfile = MatchesSiteProfile(conf.companyName, ReadSiteProfileNames());
  conf.logDir = ResolveLogDir();
  SetConf(conf);
}

bool CheckIniFile(Operator& op, std::string_view mediumIni) {
  const std::string& ini = Conf().iniFileName;
  // The operator is asked again after each copy that leaves the file missing, until it exists or
  // the operator declines.
  while (!HostFs::FileExists(ini)) {
    if (!op.AskYesNo("Mangler konfigurasjonsfilen \"" + ini + "\"",
                     "Hente fra siste installasjonsdiskett ?"))
      break;
    HostFs::CopyFile(mediumIni, ini, true);
  }
  return HostFs::FileExists(ini);
}

void StartConfiguration(std::string_view programFile, std::string_view firstArg, bool readOnly) {
  Configuration conf;
  // The file names must be resolved before StartupReads, whose reads depend on them.
  ResolveIniFile(programFile, firstArg, conf, readOnly);
  StartupReads(conf);
  SetTextUtilDebug(conf.textUtilDebug);
  SetTextWarningHook([](const std::string& caption, const std::string& text) {
    CurrentOperator().ShowMessage(caption, text);
  });
}

}  // namespace tavo
