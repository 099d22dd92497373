// tavo: the CNC communication server and its diagnostic subcommands.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "core/win1252.h"

namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] [--headless]\n"
    "      tavo [FIL.ini] config get SEKSJON NØKKEL --as TYPE [--default VERDI] [--notation]\n"
    "      tavo [FIL.ini] config where\n"
    "      tavo codes --from KODE --to KODE [INN [UT]]\n"
    "      tavo [FIL.ini] name PROGRAM [--machine N] [--mode store|fetch|directory]\n"
    "      tavo [FIL.ini] format PROGRAM [--machine N] [--out UT]\n"
    "      tavo [FIL.ini] tools show|table|import ...\n"
    "\n"
    "Uten underkommando starter tavo serveren: maskinkanalene til ini-filen kjører\n"
    "til programmet får SIGINT eller SIGTERM. Med skjerm (DISPLAY, WAYLAND_DISPLAY\n"
    "eller QT_QPA_PLATFORM satt) vises operatørvinduet. Ini-filen, når den er gitt,\n"
    "er første argument og må slutte på .ini; ellers finnes den fra registeret (se README).\n"
    "\n"
    "  --headless   kjør uten vindu (status skrives på standard ut)\n"
    "  --help       denne teksten; 'tavo config --help', 'tavo codes --help',\n"
    "               'tavo name --help' og 'tavo format --help'\n";

std::string ProgramFile(const char* argv0) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavo::app;
  Args args;
  for (int i = 1; i < argc; ++i) {
    // Arguments arrive as UTF-8; the system's text is Windows-1252.
    std::string a = argv[i];
    args.push_back(tavo::LooksLikeUtf8(a) ? tavo::Utf8ToAnsi(a) : a);
  }
  std::string firstArg = args.empty() ? std::string() : args.front();
  Args rest = args;
  // The ini file, when given, is the first argument.
  if (firstArg.size() >= 4 && strcasecmp(firstArg.c_str() + firstArg.size() - 4, ".ini") == 0)
    rest.erase(rest.begin());

  std::string programFile = ProgramFile(argv[0]);
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!rest.empty() && rest[0] == "config")
    return RunConfig(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "codes") return RunCodes(Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "name")
    return RunName(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "tools")
    return RunTools(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "format")
    return RunFormat(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  bool headless = false;
  for (const auto& a : rest) {
    if (a != "--headless") return UsageError("ukjent argument: " + tavo::AnsiToUtf8(a), kUsage);
    headless = true;
  }
#ifdef TAVO_WITH_WINDOW
  if (!headless && DisplayAvailable()) return RunWindow(programFile, firstArg, rest);
#else
  (void)headless;
#endif
  return RunServer(programFile, firstArg, rest);
}

namespace tavo::app {

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "tavo: %s\n\n%s", message.c_str(), usage);
  return 2;
}

}  // namespace tavo::app
