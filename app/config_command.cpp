// tavo [FILE.ini] config get|where: what the system reads from its ini file.

#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "core/startup.h"
#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] config get SEKSJON NØKKEL --as TYPE [--default VERDI] [--notation]\n"
    "      tavo [FIL.ini] config where\n"
    "\n"
    "get skriver verdien systemet leser for nøkkelen, én verdi på én linje.\n"
    "TYPE er en av:\n"
    "  raw      verdien slik den står\n"
    "  string   som raw; med --notation oversettes [CR], [13], ... til tegn\n"
    "  upper    som string, med store bokstaver\n"
    "  char     ett tegn (notasjon på, store bokstaver), ellers standardverdien\n"
    "  bool     True eller False (sann bare for TRUE og 1)\n"
    "  int      heltall (desimalt, eller heksadesimalt etter $, 0x eller x)\n"
    "  real     desimaltall med punktum\n"
    "  charset  tegnene i verdien (notasjon på), sortert og skrevet i notasjon\n"
    "--default gir standardverdien (ellers tom tekst, False eller 0).\n"
    "\n"
    "where skriver IniFileName, ToolsIniFileName, ExeDir, DataDir og LogDir.\n";

void Print(const std::string& ansi) {
  std::string out = AnsiToUtf8(ansi);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
}

std::string RealText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int Get(const Args& args) {
  std::string section, key, kind, def;
  bool haveDefault = false, notation = false;
  Args positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--as" && i + 1 < args.size()) {
      kind = args[++i];
    } else if (a == "--default" && i + 1 < args.size()) {
      def = args[++i];
      haveDefault = true;
    } else if (a == "--notation") {
      notation = true;
    } else if (a.starts_with("--")) {
      return UsageError("ukjent eller ufullstendig valg: " + AnsiToUtf8(a), kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return UsageError("config get trenger SEKSJON og NØKKEL", kUsage);
  section = positional[0];
  key = positional[1];

  if (kind == "raw") {
    Print(ReadIniRaw(Conf().iniFileName, section, key, def));
  } else if (kind == "string") {
    Print(ReadIniString(section, key, def, notation));
  } else if (kind == "upper") {
    Print(ReadIniUpper(section, key, def, notation));
  } else if (kind == "char") {
    if (def.size() > 1) return UsageError("--default for char må være ett tegn", kUsage);
    char c = ReadIniChar(section, key, def.empty() ? '\0' : def[0]);
    Print(c == '\0' ? std::string() : std::string(1, c));
  } else if (kind == "bool") {
    bool d = false;
    if (haveDefault) {
      std::string upper = AnsiUpper(def);
      if (upper != "TRUE" && upper != "FALSE" && upper != "1" && upper != "0")
        return UsageError("--default for bool må være True eller False", kUsage);
      d = IniBoolValue(def);
    }
    Print(ReadIniBool(section, key, d) ? "True" : "False");
  } else if (kind == "int") {
    int d = 0;
    if (haveDefault && !ParseIntText(def, d))
      return UsageError("--default for int er ikke et heltall: " + AnsiToUtf8(def), kUsage);
    Print(IntText(ReadIniInt(section, key, d)));
  } else if (kind == "real") {
    double d = 0;
    if (haveDefault && !ParseRealText(def, d))
      return UsageError("--default for real er ikke et tall: " + AnsiToUtf8(def), kUsage);
    Print(RealText(ReadIniReal(section, key, d)));
  } else if (kind == "charset") {
    CharSet set;
    ReadIniCharSet(section, key, def, set);
    std::string members;
    for (int b = 0; b < 256; ++b)
      if (set.test(static_cast<size_t>(b))) members += static_cast<char>(b);
    Print(VisibleText(members));
  } else {
    return UsageError(kind.empty() ? "--as TYPE mangler" : "ukjent type: " + AnsiToUtf8(kind),
                      kUsage);
  }
  return 0;
}

int Where() {
  const Configuration& c = Conf();
  Print("IniFileName=" + c.iniFileName);
  Print("ToolsIniFileName=" + c.toolsIniFileName);
  Print("ExeDir=" + c.exeDir);
  Print("DataDir=" + c.dataDir);
  Print("LogDir=" + c.logDir);
  return 0;
}

}  // namespace

void StartCommandConfiguration(const std::string& programFile, const std::string& firstArg) {
  StartConfiguration(programFile, firstArg);
  if (firstArg.size() >= 4 && AnsiUpper(firstArg).ends_with(".INI") &&
      !HostFs::FileExists(firstArg))
    std::fprintf(stderr, "tavo: %s finnes ikke; bruker %s\n", AnsiToUtf8(firstArg).c_str(),
                 AnsiToUtf8(Conf().iniFileName).c_str());
}

int RunConfig(const std::string& programFile, const std::string& firstArg, const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] != "get" && args[0] != "where")
    return UsageError("ukjent config-kommando: " + AnsiToUtf8(args[0]), kUsage);
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  StartCommandConfiguration(programFile, firstArg);
  if (args[0] == "where") {
    if (args.size() != 1) return UsageError("config where tar ingen argumenter", kUsage);
    return Where();
  }
  return Get(Args(args.begin() + 1, args.end()));
}

}  // namespace tavo::app
