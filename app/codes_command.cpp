// tavo codes: converts a program file between the tape codes, streaming.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "core/char_codes.h"
#include "core/code_stream.h"
#include "core/host_fs.h"
#include "core/win1252.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo codes --from ISO|EIA|ASCII --to ISO|EIA|ASCII [INN [UT]]\n"
    "\n"
    "Leser INN (standard inn når den mangler eller er -) i koden --from, og skriver\n"
    "den i koden --to til UT (standard ut når den mangler eller er -). Filer på\n"
    "disk er vanlig ASCII; ISO legger til paritet i bit 7, EIA er hullbåndkoden.\n";

// Case-insensitive. On an unknown name type is left untouched and false is returned, so the
// option's take reports the error.
bool ParseCode(const std::string& text, int& type) {
  std::string upper = AnsiUpper(text);
  if (upper == "ASCII")
    type = kCodeAscii;
  else if (upper == "ISO")
    type = kCodeIso;
  else if (upper == "EIA")
    type = kCodeEia;
  else
    return false;
  return true;
}

}  // namespace

int RunCodes(const Args& args) {
  int from = -1, to = -1;
  Args files;
  // Each option binds its int by reference; from and to live through ReadArgs, so the references
  // stay valid.
  auto code = [](const char* name, int& type) {
    return ValueOption{name, [&type](const std::string& value) {
                         return ParseCode(value, type) ? std::string()
                                                       : "ukjent kode: " + AnsiToUtf8(value);
                       }};
  };
  if (auto exitCode = ReadArgs(args,
                               {.usage = kUsage,
                                .unknown = "ukjent eller ufullstendig valg: ",
                                .options = {code("--from", from), code("--to", to)}},
                               files))
    return *exitCode;
  // -1 is the marker for an option that was never given.
  if (from < 0 || to < 0) return UsageError("både --from og --to trengs", kUsage);
  // ReadArgs sets no positional limit here, so the file count is checked only here.
  if (files.size() > 2) return UsageError("for mange filer", kUsage);

  // A missing name or "-" keeps a standard stream; only descriptors opened here are closed below.
  int in = STDIN_FILENO, out = STDOUT_FILENO;
  if (files.size() >= 1 && files[0] != "-") {
    in = HostFs::OpenFd(files[0], O_RDONLY);
    if (in < 0) {
      std::fprintf(stderr, "tavo: Kan ikke åpne %s: %s\n", AnsiToUtf8(files[0]).c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  if (files.size() == 2 && files[1] != "-") {
    // The output file is created or truncated with mode 0644 before any conversion starts.
    out = HostFs::OpenFd(files[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
      std::fprintf(stderr, "tavo: Kan ikke opprette %s: %s\n", AnsiToUtf8(files[1]).c_str(),
                   std::strerror(errno));
      if (in != STDIN_FILENO) ::close(in);
      return 1;
    }
  }
  std::string error;
  bool ok = ConvertCodeStream(in, out, from, to, error);
  if (in != STDIN_FILENO) ::close(in);
  // A failing close of the output file is reported as a write error, but only when the conversion
  // itself succeeded, so the first error is the one shown.
  if (out != STDOUT_FILENO && ::close(out) != 0 && ok) {
    ok = false;
    error = std::string("Skrivefeil: ") + std::strerror(errno);
  }
  if (!ok) std::fprintf(stderr, "tavo: %s\n", AnsiToUtf8(error).c_str());
  return ok ? 0 : 1;
}

}  // namespace tavo::app
