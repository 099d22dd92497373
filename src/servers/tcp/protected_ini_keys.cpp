#include "servers/tcp/protected_ini_keys.h"

#include <string>

#include "core/win1252.h"

namespace tavo {
namespace {

// A name as the ini file matches it: without the blanks around it,
// upper-cased.
std::string Normalised(std::string_view name) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
  };
  while (!name.empty() && blank(name.front()))
    name.remove_prefix(1);
  while (!name.empty() && blank(name.back()))
    name.remove_suffix(1);
  return AnsiUpper(name);
}

// Sections whose every key is protected.
constexpr std::string_view kSections[] = {"FTPSERVER", "FTPCLIENT", "TCPSERVER",
                                          "WEB",       "ADO",       "JOURNAL"};

// Keys protected by their whole name.
constexpr std::string_view kNames[] = {
    "TEMP",   // the temporary directory (FTP.Txt, uploads waiting for post-processing)
    "ENHET",  // a port's device
    "FJERNHJELP", "NYEFILER",  // opened with the desktop's opener
    "SKRIVER",                 // a printer device or file
    "ADRESSE",                 // the I/O address of a parallel tape card
    "PING",                    // a host checked while idle
    "SHARE",      "DRIVE",     // a network share and where it is connected
    "DATADIR",    "LOGDIR",
};

// Parts of key names that mark a protected key wherever they stand.
constexpr std::string_view kParts[] = {
    "KATALOG",                               // Katalog, Katalog2, BackupKatalog, UtvKatalog2, ...
    "PORT",                                  // Port, BalluffPort, TermPort, DataPortMin, ...
    "SERVER",  "HOST",     "KLIENT",         // addresses
    "WEB",     "URL",      "EDITOR", "EXE",  // pages and programs opened
    "REG",                                   // tool and nominal register files (ToolReg, NomReg)
    "PASSORD", "PASSWORD", "PWD",            // passwords
};

// Endings of key names: files (HendelsesFil, LoggeFil, FeilFil, InnFil,
// UtFil) and addresses (RouterIP, ExternalIP).
constexpr std::string_view kEndings[] = {"FIL", "FILE", "IP"};

}  // namespace

bool ProtectedIniKey(std::string_view section, std::string_view key) {
  const std::string s = Normalised(section);
  for (std::string_view name : kSections)
    if (s == name) return true;
  const std::string k = Normalised(key);
  for (std::string_view name : kNames)
    if (k == name) return true;
  for (std::string_view part : kParts)
    if (k.find(part) != std::string::npos) return true;
  for (std::string_view ending : kEndings)
    if (k.ends_with(ending)) return true;
  return false;
}

}  // namespace tavo
