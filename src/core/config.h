#pragma once
// The configuration: the global values fixed at start-up, and the reading
// and writing operations through which every part of the system gets its
// settings. Each read opens and parses the ini file anew (no cache), with a
// default given per call; a reading operation never fails.

#include <bitset>
#include <string>
#include <string_view>

namespace tavo {

// Set once during start-up, before any channel runs; read-only afterwards.
struct Configuration {
  std::string iniFileName;       // full path of the main ini file
  std::string toolsIniFileName;  // Tools.ini beside the program, else iniFileName
  std::string exeDir;            // program directory, with a trailing separator
  std::string dataDir;           // data directory, with a trailing separator
  std::string logDir;            // log directory, with a trailing separator
  std::string companyName;       // key Firma, upper-cased
  std::string sysExt = ".SPR";   // extensions of system files
  bool testMode = false;
  int forInst = 0;  // presetter mode
  bool textUtilDebug = false;
  bool siteProfile = false;
};

const Configuration& Conf();
void SetConf(const Configuration& conf);

using CharSet = std::bitset<256>;

// Reads settings from one ini file.
class IniReader {
 public:
  explicit IniReader(std::string_view file) : file_(file) {}

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def,
                         bool notation = false) const;
  std::string ReadUpper(std::string_view section, std::string_view key, std::string_view def,
                        bool notation = false) const;
  char ReadChar(std::string_view section, std::string_view key, char def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  int ReadInt(std::string_view section, std::string_view key, int def) const;
  double ReadReal(std::string_view section, std::string_view key, double def) const;
  bool ReadCharSet(std::string_view section, std::string_view key, std::string_view def,
                   CharSet& set) const;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  std::string file_;
};

// Returns the stored text unchanged. Falls back to def if the key is absent
// or if any of file, section and key is an empty string; an empty file name
// is a programming error and also raises a warning box.
std::string ReadIniRaw(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view def);

// The operations on the main ini file (Conf().iniFileName).
std::string ReadIniString(std::string_view section, std::string_view key, std::string_view def,
                          bool notation = false);
std::string ReadIniUpper(std::string_view section, std::string_view key, std::string_view def,
                         bool notation = false);
char ReadIniChar(std::string_view section, std::string_view key, char def);
bool ReadIniBool(std::string_view section, std::string_view key, bool def);
int ReadIniInt(std::string_view section, std::string_view key, int def);
double ReadIniReal(std::string_view section, std::string_view key, double def);
bool ReadIniCharSet(std::string_view section, std::string_view key, std::string_view def,
                    CharSet& set);
bool WriteIniString(std::string_view section, std::string_view key, std::string_view value);
bool WriteIniBool(std::string_view section, std::string_view key, bool value);

// Parsing rules of the reading operations on a text already read.
bool IniBoolValue(std::string_view text);  // "TRUE" or "1", any case

}  // namespace tavo
