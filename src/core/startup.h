#pragma once
// Start-up of the configuration: finding the ini files and the program and
// data directories, the start-up reads, the log directory, and the check
// that the ini file exists.

#include <string>
#include <string_view>

#include "config.h"
#include "operator.h"

namespace tavo {

// Where a lost ini file can be fetched from: the installation medium (a USB
// stick mounted with the label "tavo").
inline constexpr std::string_view kInstallMediumIni = "/media/tavo/Tavo.ini";
// The ini file when nothing names one.
inline constexpr std::string_view kDefaultIniFile = "C:\\Tavo\\Tavo.ini";

// Fills in the ini files and directories. programFile is the host path of
// the running program; firstArg the first command-line argument (or empty).
// Sets the drive map of the path layer from the registry store first.
// Without a machine-wide key the per-user key is created, unless readOnly
// (the diagnostic commands change nothing on disk).
void ResolveIniFile(std::string_view programFile, std::string_view firstArg, Configuration& conf,
                    bool readOnly = false);

// The reads of section Program that follow: TestModus, SysExt, ForInst,
// Firma, the text-file debug flag, the site profile and the log directory.
void StartupReads(Configuration& conf);

// Key Temp of Program (default "C:\Tavo\Temp\") with a trailing separator.
// When Temp is not set or names no existing directory: the log directory of
// the installation (value LoggKatalog of the registry key, /var/log/tavo in
// the packaged one) when it exists, else the system's temporary directory.
std::string ResolveLogDir();

// Offers to fetch a missing ini file from the installation medium for as long
// as the operator says Yes; true when the ini file exists.
bool CheckIniFile(Operator& op, std::string_view mediumIni = kInstallMediumIni);

// All of the above for the process: resolves, reads and installs the
// configuration (SetConf), connecting the text-file debug warnings.
void StartConfiguration(std::string_view programFile, std::string_view firstArg,
                        bool readOnly = false);

}  // namespace tavo
