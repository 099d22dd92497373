// tavo [FILE.ini] config get|where|check|keys: what the system reads from its
// ini file, and whether the file says what it means.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>

#include "commands.h"
#include "core/config.h"
#include "core/console_line.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "core/startup.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "engine/settings_check.h"
#include "engine/settings_manual.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] config get SEKSJON NØKKEL --as TYPE [--default VERDI] [--notation]\n"
    "      tavo [FIL.ini] config where\n"
    "      tavo [FIL.ini] config check\n"
    "      tavo config keys [--scd]\n"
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
    "--default gir standardverdien (ellers tom tekst, False eller 0). Uten\n"
    "ini-fil feiler get (status 1), med mindre --default er gitt.\n"
    "\n"
    "where skriver IniFileName, ToolsIniFileName, ExeDir, DataDir og LogDir, hver\n"
    "med filen eller katalogen den betyr på denne maskinen og om den finnes.\n"
    "Mangler ini-filen, sier where det på standard feil og slutter med status 1.\n"
    "\n"
    "check prøver hver seksjon og nøkkel i ini-filen mot nøklene systemet leser:\n"
    "ukjente nøkler, verdier av feil type eller utenfor grensene, en port som to\n"
    "maskiner bruker og maskinkataloger som ikke finnes er feil; en nøkkel til en\n"
    "annen protokoll og en katalog brukeren ikke kan skrive i er advarsler. Én\n"
    "linje per funn. Status 1 ved feil, ellers 0. Filen endres ikke.\n"
    "\n"
    "keys skriver alle nøklene systemet leser, med type, grenser, standardverdi\n"
    "og betydning; med --scd som kildetekst til tavo.ini(5).\n"
    "Valg kan skrives --valg VERDI eller --valg=VERDI.\n";

// Writes with fwrite, so the whole converted string goes out, including any NUL byte it holds.
void Print(const std::string& ansi) {
  std::string out = AnsiToUtf8(ansi);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// Shortest form that reads back to the same value, always with a point and never a locale comma:
// 2.5 prints "2.5", 3.0 prints "3".
std::string RealText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The usage error of a default that is no value of the type (empty when it
// is one), so that a bad default is reported whether the ini file is there
// or not.
std::string DefaultError(const std::string& kind, const std::string& def) {
  // An empty default is allowed for char; it becomes '\0' and prints an empty line.
  if (kind == "char" && def.size() > 1) return "--default for char må være ett tegn";
  if (kind == "bool") {
    std::string upper = AnsiUpper(def);
    // Accepts TRUE, FALSE, 1 and 0 in any case.
    if (upper != "TRUE" && upper != "FALSE" && upper != "1" && upper != "0")
      return "--default for bool må være True eller False";
  }
  int i;
  if (kind == "int" && !ParseIntText(def, i))
    return "--default for int er ikke et heltall: " + AnsiToUtf8(def);
  double d;
  if (kind == "real" && !ParseRealText(def, d))
    return "--default for real er ikke et tall: " + AnsiToUtf8(def);
  return {};
}

// Has its own loop instead of ReadArgs because --notation takes no value.
int Get(const Args& args) {
  std::string section, key, kind, def;
  bool haveDefault = false, notation = false;
  Args positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option with no value after it falls through to the "--" branch and is reported as
    // incomplete.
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

  static constexpr const char* kKinds[] = {"raw",  "string", "upper", "char",
                                           "bool", "int",    "real",  "charset"};
  // An empty kind means --as was never given, which gets its own message.
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return UsageError(kind.empty() ? "--as TYPE mangler" : "ukjent type: " + AnsiToUtf8(kind),
                      kUsage);
  // The default is checked before the ini file is looked at, so a bad default fails the same way
  // with or without the file.
  if (std::string error = haveDefault ? DefaultError(kind, def) : std::string(); !error.empty())
    return UsageError(error, kUsage);
  // Without the ini file every key reads as its default: a value printed
  // then would only be the type's empty default, so that is a failure unless
  // the caller gave the default to use.
  if (!haveDefault && !HostFs::FileExists(Conf().iniFileName)) {
    std::fprintf(stderr,
                 "tavo: ini-filen %s finnes ikke; gi --default for å bruke en standardverdi\n",
                 AnsiToUtf8(Conf().iniFileName).c_str());
    return 1;
  }

  // raw reads the file directly by its name and ignores --notation.
  if (kind == "raw") {
    Print(ReadIniRaw(Conf().iniFileName, section, key, def));
  } else if (kind == "string") {
    Print(ReadIniString(section, key, def, notation));
  } else if (kind == "upper") {
    Print(ReadIniUpper(section, key, def, notation));
  } else if (kind == "char") {
    // With an empty default, a missing key prints an empty line.
    char c = ReadIniChar(section, key, def.empty() ? '\0' : def[0]);
    Print(c == '\0' ? std::string() : std::string(1, c));
  } else if (kind == "bool") {
    bool d = false;
    if (haveDefault) d = IniBoolValue(def);
    Print(ReadIniBool(section, key, d) ? "True" : "False");
  } else if (kind == "int") {
    // DefaultError has already accepted def, so the parse results are not checked again.
    int d = 0;
    if (haveDefault) ParseIntText(def, d);
    Print(IntText(ReadIniInt(section, key, d)));
  } else if (kind == "real") {
    double d = 0;
    if (haveDefault) ParseRealText(def, d);
    Print(RealText(ReadIniReal(section, key, d)));
  } else if (kind == "charset") {
    CharSet set;
    ReadIniCharSet(section, key, def, set);
    std::string members;
    // Walks the 256-bit set in byte order, which is what sorts the printed members.
    for (int b = 0; b < 256; ++b)
      if (set.test(static_cast<size_t>(b))) members += static_cast<char>(b);
    Print(VisibleText(members));
  }
  return 0;
}

// NAME=TEXT as the system holds it, then the file or directory it means on
// this machine and whether that is there.
void PrintPath(const std::string& name, const std::string& text, bool directory) {
  // Prints the name as the configuration holds it, then the host path it maps to with the
  // existence check suited to a file or a directory.
  Print(name + "=" + text);
  bool exists = directory ? HostFs::DirectoryExists(text) : HostFs::FileExists(text);
  Print("  -> " + HostFs::ToHost(text) + (exists ? " (finnes)" : " (finnes ikke)"));
}

// All five entries are printed even when the ini file is missing; only then does it fail.
int Where() {
  const Configuration& c = Conf();
  PrintPath("IniFileName", c.iniFileName, false);
  PrintPath("ToolsIniFileName", c.toolsIniFileName, false);
  PrintPath("ExeDir", c.exeDir, true);
  PrintPath("DataDir", c.dataDir, true);
  PrintPath("LogDir", c.logDir, true);
  if (!HostFs::FileExists(c.iniFileName)) {
    std::fprintf(stderr, "tavo: ini-filen %s (%s) finnes ikke\n", AnsiToUtf8(c.iniFileName).c_str(),
                 AnsiToUtf8(HostFs::ToHost(c.iniFileName)).c_str());
    return 1;
  }
  return 0;
}

int Check() {
  const std::string& ini = Conf().iniFileName;
  SettingsCheck check = CheckSettingsFile(ini);
  // An unreadable result is split into "missing" and "cannot be read" by checking whether the file
  // exists.
  if (!check.readable) {
    std::fprintf(stderr, "tavo: ini-filen %s (%s) %s\n", AnsiToUtf8(ini).c_str(),
                 AnsiToUtf8(HostFs::ToHost(ini)).c_str(),
                 HostFs::FileExists(ini) ? "kan ikke leses" : "finnes ikke");
    return 1;
  }
  for (const SettingsFinding& f : check.findings) {
    std::string line = FindingLine(f) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  const int errors = check.Errors(), warnings = check.Warnings();
  // Only the warning count changes form: "advarsel" for exactly 1. "feil" is the same in singular
  // and plural.
  std::string summary = AnsiToUtf8(ini) + ": " + std::to_string(errors) + " feil, " +
                        std::to_string(warnings) + (warnings == 1 ? " advarsel" : " advarsler") +
                        "\n";
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  // Warnings alone leave the exit code at 0.
  return errors > 0 ? 1 : 0;
}

// args[0] is "keys"; the only accepted extra argument is --scd.
int Keys(const Args& args) {
  std::string text = SettingsManualText();
  if (args.size() > 1 && args[1] != "--scd")
    return UsageError("ukjent valg: " + AnsiToUtf8(args[1]), kUsage);
  if (args.size() > 2) return UsageError("config keys tar bare --scd", kUsage);
  if (args.size() == 1) {
    // Without the markup: the stars and escapes of scdoc dropped.
    std::string plain;
    // Each '*' is dropped and a backslash keeps the next character literally, so "\*" prints "*".
    // A lone backslash at the very end is kept.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '*') continue;
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      plain += text[i];
    }
    text = std::move(plain);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

// Warns when the first argument names an .ini file (checked case-insensitively, at least four
// characters) that does not exist, and shows which file is used instead.
void StartCommandConfiguration(const std::string& programFile, const std::string& firstArg,
                               bool readOnly) {
  StartConfiguration(programFile, firstArg, readOnly);
  if (firstArg.size() >= 4 && AnsiUpper(firstArg).ends_with(".INI") &&
      !HostFs::FileExists(firstArg))
    WriteConsoleLine(
        stderr, ConsolePriority::kWarning,
        "tavo: " + AnsiToUtf8(firstArg) + " finnes ikke; bruker " + AnsiToUtf8(Conf().iniFileName));
}

int RunConfig(const std::string& programFile, const std::string& firstArg, const Args& args) {
  // No arguments is a usage fault, so the usage goes to standard error with status 2; --help or -h
  // sends it to standard output with 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  // Catches an ini file placed after "config", where it would otherwise be read as a subcommand.
  if (args[0].size() >= 4 && AnsiUpper(args[0]).ends_with(".INI"))
    return UsageError(
        "ini-filen må være første argument: tavo " + AnsiToUtf8(args[0]) + " config ...", kUsage);
  if (args[0] != "get" && args[0] != "where" && args[0] != "check" && args[0] != "keys")
    return UsageError("ukjent config-kommando: " + AnsiToUtf8(args[0]), kUsage);
  // --help anywhere after a valid subcommand wins, even in the place of a value such as
  // --default's.
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  // The keys are the program's own: no ini file is needed to list them.
  if (args[0] == "keys") return Keys(args);
  StartCommandConfiguration(programFile, firstArg);
  if (args[0] == "check") {
    if (args.size() != 1) return UsageError("config check tar ingen argumenter", kUsage);
    return Check();
  }
  if (args[0] == "where") {
    if (args.size() != 1) return UsageError("config where tar ingen argumenter", kUsage);
    return Where();
  }
  // Get receives only the arguments after "get".
  return Get(Args(args.begin() + 1, args.end()));
}

}  // namespace tavo::app
