// tavo: the CNC communication server and its diagnostic subcommands. The
// same source builds tavo-window, the server with the operator window; tavo
// itself hands over to tavo-window when a display is there.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "core/command_line.h"
#include "core/console_line.h"
#include "core/win1252.h"
#include "platform/display_probe.h"

namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] [--headless]\n"
    "      tavo [FIL.ini] config get SEKSJON NØKKEL --as TYPE [--default VERDI] [--notation]\n"
    "      tavo [FIL.ini] config where\n"
    "      tavo [FIL.ini] config check\n"
    "      tavo codes --from KODE --to KODE [INN [UT]]\n"
    "      tavo [FIL.ini] name PROGRAM [--machine N] [--mode store|fetch|directory]\n"
    "      tavo [FIL.ini] format PROGRAM [--machine N] [--out UT]\n"
    "      tavo [FIL.ini] tools show|table|import ...\n"
    "      tavo [FIL.ini] chip read|write [--machine N] [--tool T]\n"
    "      tavo [FIL.ini] history [--machine N] [--program NAVN] [--since DATO]\n"
    "                             [--until DATO] [--json]\n"
    "      tavo [FIL.ini] diff A B [--toleranse X] [--med-nummer] [--med-kommentarer]\n"
    "                              [--med-kode]\n"
    "      tavo --version\n"
    "\n"
    "Uten underkommando starter tavo serveren: maskinkanalene til ini-filen kjører\n"
    "til programmet får SIGINT eller SIGTERM. Med skjerm (DISPLAY, WAYLAND_DISPLAY\n"
    "eller QT_QPA_PLATFORM satt) vises operatørvinduet (tavo-window) når det er\n"
    "installert og skjermen svarer. Ini-filen, når den er gitt, er første argument\n"
    "og må slutte på .ini; ellers finnes den fra registeret (se tavo(1)).\n"
    "Valg kan skrives --valg VERDI eller --valg=VERDI.\n"
    "\n"
    "  --headless   kjør uten vindu (status skrives på standard ut)\n"
    "  --version    programmets versjon\n"
    "  --help       denne teksten; 'tavo config --help', 'tavo codes --help',\n"
    "               'tavo name --help', 'tavo format --help', 'tavo history --help'\n"
    "               og 'tavo diff --help'\n";

// Name of the window executable, looked for beside tavo and passed as argv[0] when it is started.
constexpr char kWindowProgram[] = "tavo-window";

// readlink does not add a terminating NUL, so the returned length makes the string. When it fails,
// argv[0] is used as given.
std::string ProgramFile(const char* argv0) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

// Keeps the trailing slash so a file name can be appended: "/usr/bin/tavo" gives "/usr/bin/", and
// a bare name gives "".
std::string DirectoryOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

bool EndsWithIni(const std::string& a) {
  // Case-insensitive, so "A.INI" counts as well.
  return a.size() >= 4 && strcasecmp(a.c_str() + a.size() - 4, ".ini") == 0;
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
  // Runs before anything reads the arguments, so help, version, every subcommand and the server
  // all see the same list.
  args = tavo::SplitOptionValues(args);
  std::string firstArg = args.empty() ? std::string() : args.front();
  // firstArg still reaches the subcommands so they can find the ini file; rest drops it only when
  // it ends in .ini.
  Args rest = args;
  // The ini file, when given, is the first argument.
  if (EndsWithIni(firstArg)) rest.erase(rest.begin());

  std::string programFile = ProgramFile(argv[0]);
  // The window program is the same program: it finds its settings the way
  // tavo does, under tavo's name and beside it.
  if (programFile.ends_with(std::string("/") + kWindowProgram))
    programFile = DirectoryOf(programFile) + "tavo";
  // Only the first argument after the ini file is checked for help, version or a subcommand name.
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!rest.empty() && rest[0] == "--version") {
    std::printf("tavo %s\n", std::string(tavo::VersionText()).c_str());
    return 0;
  }
  if (!rest.empty() && rest[0] == "config")
    return RunConfig(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  // codes is the only subcommand that gets neither the program path nor the ini argument.
  if (!rest.empty() && rest[0] == "codes") return RunCodes(Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "name")
    return RunName(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "tools")
    return RunTools(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "chip")
    return RunChip(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "format")
    return RunFormat(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "history")
    return RunHistory(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  if (!rest.empty() && rest[0] == "diff")
    return RunDiff(programFile, firstArg, Args(rest.begin() + 1, rest.end()));
  // With no subcommand, --headless is the only argument allowed; an .ini file in any other
  // position gets its own message.
  bool headless = false;
  for (const auto& a : rest) {
    if (a == "--headless") {
      headless = true;
    } else if (EndsWithIni(a)) {
      return UsageError(
          "ini-filen må være første argument: tavo " + tavo::AnsiToUtf8(a) + " [--headless]",
          kUsage);
    } else {
      return UsageError("ukjent argument: " + tavo::AnsiToUtf8(a), kUsage);
    }
  }
  tavo::DisplayEnvironment display = tavo::DisplayEnvironmentFromProcess();
  // The window is tried only without --headless and when a display is named. An unreachable
  // display gets a warning and the server runs without a window.
  if (!headless && tavo::DisplayNamed(display)) {
    std::string reason;
    if (!tavo::DisplayReachable(display, reason)) {
      tavo::WriteConsoleLine(stderr, tavo::ConsolePriority::kWarning,
                             "tavo: " + reason + "; kjører uten vindu.");
    } else {
#ifdef TAVO_WITH_WINDOW
      return RunWindow(programFile, firstArg, rest);
#else
      // Taken from the real executable path, not from programFile, which may have been renamed to
      // tavo above.
      std::string window = DirectoryOf(ProgramFile(argv[0])) + kWindowProgram;
      if (::access(window.c_str(), X_OK) == 0) {
        // execv replaces this process and returns only on failure; the warning is written and the
        // server then runs without a window.
        argv[0] = const_cast<char*>(kWindowProgram);
        ::execv(window.c_str(), argv);
        tavo::WriteConsoleLine(stderr, tavo::ConsolePriority::kWarning,
                               "tavo: kan ikke starte " + window + ": " + std::strerror(errno) +
                                   "; kjører uten vindu.");
      } else {
        tavo::WriteConsoleLine(stderr, tavo::ConsolePriority::kWarning,
                               "tavo: operatørvinduet (tavo-window) er ikke installert; kjører "
                               "uten vindu.");
      }
#endif
    }
  }
  // Runs the server headless when the window was refused, unreachable, missing or failed to start,
  // and the server's result becomes the exit status.
  return RunServer(programFile, firstArg, rest);
}

namespace tavo::app {

// Prints the message, a blank line and the full usage, and returns exit status 2.
int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "tavo: %s\n\n%s", message.c_str(), usage);
  return 2;
}

}  // namespace tavo::app
