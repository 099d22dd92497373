/*
 * Holds the start-up configuration in one file-scope value and implements ini reading and writing
 * on top of IniFile. Every typed read goes through ReadString, which calls ReadIniRaw and, when
 * asked, translates the notation and shows a text that fails to the operator. The typed readers
 * pass their default formatted as text, so an absent key yields that text, and they fall back to
 * the default when the text does not parse. The free ReadIni and WriteIni functions build a fresh
 * IniReader on Conf().iniFileName for every call.
 */
#include "config.h"

#include "ini_file.h"
#include "notation.h"
#include "operator.h"
#include "text_format.h"
#include "win1252.h"

namespace tavo {
namespace {

Configuration gConf;

}  // namespace

// Written during start-up, before any other thread exists; read-only after.
const Configuration& Conf() {
  return gConf;
}
void SetConf(const Configuration& conf) {
  gConf = conf;
}

std::string ReadIniRaw(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view def) {
  if (file.empty()) {
    CurrentOperator().ShowMessage("Advarsel", "Programfeil - ingen aktiv ini-fil:\r[" +
                                                  std::string(section) + "], " + std::string(key) +
                                                  " = " + std::string(def));
    return std::string(def);
  }
  std::string value;
  if (section.empty() || key.empty() || !IniFile::Read(file, section, key, value))
    return std::string(def.substr(0, IniFile::kMaxValue));
  return value;
}

bool IniBoolValue(std::string_view text) {
  std::string upper = AnsiUpper(text);
  return upper == "TRUE" || upper == "1";
}

std::string IniReader::ReadString(std::string_view section, std::string_view key,
                                  std::string_view def, bool notation) const {
  std::string value = ReadIniRaw(file_, section, key, def);
  if (notation) {
    // A copy of the text as read is kept for the message, since value is handed to
    // TranslateNotation and may be changed.
    std::string asRead = value;
    if (!TranslateNotation(value)) CurrentOperator().ShowMessage("Feil med visuell string", asRead);
  }
  return value;
}

std::string IniReader::ReadUpper(std::string_view section, std::string_view key,
                                 std::string_view def, bool notation) const {
  return AnsiUpper(ReadString(section, key, def, notation));
}

char IniReader::ReadChar(std::string_view section, std::string_view key, char def) const {
  // The default goes through notation translation and upper-casing like a stored value; any result
  // that is not exactly one character, such as "" or "AB", gives def.
  std::string value = ReadUpper(section, key, std::string(1, def), true);
  return value.size() == 1 ? value[0] : def;
}

bool IniReader::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Text other than TRUE or 1 reads as false, not as def: a stored "yes" gives false even when def
  // is true.
  return IniBoolValue(ReadString(section, key, def ? "True" : "False"));
}

int IniReader::ReadInt(std::string_view section, std::string_view key, int def) const {
  int value;
  // An absent key yields IntText(def), which parses back to def; a stored text that does not parse
  // also gives def.
  return ParseIntText(ReadString(section, key, IntText(def)), value) ? value : def;
}

double IniReader::ReadReal(std::string_view section, std::string_view key, double def) const {
  double value;
  // When the key is absent, the result is the value of FormatFixed(def, 4) parsed back, not def
  // itself.
  return ParseRealText(ReadString(section, key, FormatFixed(def, 4)), value) ? value : def;
}

bool IniReader::ReadCharSet(std::string_view section, std::string_view key, std::string_view def,
                            CharSet& set) const {
  // The set is cleared first, so it holds only the bytes of this value; the result is false for an
  // empty value.
  set.reset();
  for (char c : ReadString(section, key, def, true))
    set.set(static_cast<unsigned char>(c));
  return set.any();
}

bool IniReader::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) const {
  // An empty file name makes the write fail quietly, without the warning box that ReadIniRaw
  // shows.
  return !file_.empty() && IniFile::Write(file_, section, key, value);
}

namespace {
// A new reader per call picks up whatever Conf().iniFileName currently is.
IniReader Main() {
  return IniReader(Conf().iniFileName);
}
}  // namespace

std::string ReadIniString(std::string_view section, std::string_view key, std::string_view def,
                          bool notation) {
  return Main().ReadString(section, key, def, notation);
}
std::string ReadIniUpper(std::string_view section, std::string_view key, std::string_view def,
                         bool notation) {
  return Main().ReadUpper(section, key, def, notation);
}
char ReadIniChar(std::string_view section, std::string_view key, char def) {
  return Main().ReadChar(section, key, def);
}
bool ReadIniBool(std::string_view section, std::string_view key, bool def) {
  return Main().ReadBool(section, key, def);
}
int ReadIniInt(std::string_view section, std::string_view key, int def) {
  return Main().ReadInt(section, key, def);
}
double ReadIniReal(std::string_view section, std::string_view key, double def) {
  return Main().ReadReal(section, key, def);
}
bool ReadIniCharSet(std::string_view section, std::string_view key, std::string_view def,
                    CharSet& set) {
  return Main().ReadCharSet(section, key, def, set);
}
bool WriteIniString(std::string_view section, std::string_view key, std::string_view value) {
  return Main().WriteString(section, key, value);
}
bool WriteIniBool(std::string_view section, std::string_view key, bool value) {
  return Main().WriteString(section, key, value ? "True" : "False");
}

}  // namespace tavo
