// tavo [FILE.ini] name FILE: what the program-name rules find in a program
// with a machine's settings.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/head_buffer.h"
#include "programs/name_settings.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] name PROGRAM [--machine N] [--mode store|fetch|directory]\n"
    "\n"
    "Leser starten av PROGRAM slik maskin N (standard 1) ville sendt den, og skriver\n"
    "hva navnereglene (HenteProgram) finner: navn, om nøkkelordet ble funnet, om\n"
    "navnet kom fra de primære kodene, filtypen og modusen. Uten --mode prøves\n"
    "henting først og lagring når ingen henting ble funnet.\n";

// Converts "key: value" from the system's encoding to UTF-8 and writes it as one line.
void Print(const std::string& key, const std::string& value) {
  std::string line = AnsiToUtf8(key + ": " + value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int RunName(const std::string& programFile, const std::string& firstArg, const Args& args) {
  std::string modeText;
  int machine = 1;
  ValueOption modeOption{
      "--mode", [&modeText](const std::string& value) {
        modeText = value;
        // Only store, fetch and directory are accepted; an empty modeText afterwards means no
        // --mode was given.
        if (modeText != "store" && modeText != "fetch" && modeText != "directory")
          return "ukjent modus: " + AnsiToUtf8(modeText);
        return std::string();
      }};
  Args files;
  if (auto exitCode = ReadArgs(args,
                               {.usage = kUsage,
                                .unknown = "ukjent argument: ",
                                .maxPositional = 1,
                                .options = {MachineOption(machine), modeOption}},
                               files))
    return *exitCode;
  if (files.empty()) return UsageError("PROGRAM mangler", kUsage);
  const std::string& file = files.front();
  StartCommandConfiguration(programFile, firstArg);

  std::string section = MachineSection(machine);
  NameSettings settings = ReadNameSettings(section);
  int maxHead = ReadIniInt(section, "MaxHent", 100);
  // The larger of MaxHent and MaxHent2, with 100 as the default, clamped to 1 through 65536. For
  // example, 100 and 300 give 300, and 0 gives 1.
  maxHead = std::max(maxHead, ReadIniInt(section, "MaxHent2", maxHead));
  HeadBuffer head(static_cast<size_t>(std::clamp(maxHead, 1, 65536)),
                  ReadIniUpper(section, "StartNavn", "", true));
  std::FILE* in = HostFs::OpenFile(file, "rb");
  if (!in) {
    std::fprintf(stderr, "tavo: Kan ikke åpne %s: %s\n", AnsiToUtf8(file).c_str(),
                 std::strerror(errno));
    return 1;
  }
  // Reads byte by byte until the head buffer is full or the file ends.
  for (int c; !head.Full() && (c = std::fgetc(in)) != EOF;)
    head.Feed(static_cast<unsigned char>(c));
  // A directory opens, but reading it fails.
  bool readFailed = std::ferror(in) != 0;
  // errno is saved before fclose can change it.
  int readError = errno;
  std::fclose(in);
  if (readFailed) {
    std::fprintf(stderr, "tavo: Kan ikke lese %s: %s\n", AnsiToUtf8(file).c_str(),
                 std::strerror(readError));
    return 1;
  }
  std::string text = AnsiUpper(head.Text());

  // With no --mode, fetch is tried first.
  NameMode mode = modeText == "store"       ? NameMode::kStore
                  : modeText == "directory" ? NameMode::kDirectory
                                            : NameMode::kFetch;
  NameResult result = RecogniseProgramName(settings.rule, mode, text, InputsFor(settings, mode));
  // Store is tried only when no mode was given and fetch found no name.
  if (modeText.empty() && IsNoName(result.name)) {
    mode = NameMode::kStore;
    result = RecogniseProgramName(settings.rule, mode, text, InputsFor(settings, mode));
  }
  std::string name = result.name;
  std::string ext;
  if (!IsNoName(name)) {
    // An extension is added only when ExtPos reports none. A name from the primary codes gets Ext,
    // and any other name gets Ext2, which falls back to Ext.
    if (ExtPos(name) == 0)
      name += result.primary ? settings.ext : ReadIniUpper(section, "Ext2", settings.ext);
    ext = name.substr(ExtPos(name) - 1);
  }
  Print("navn", name);
  Print("funnet", result.found ? "ja" : "nei");
  Print("prim\xE6r", result.primary ? "ja" : "nei");
  Print("filtype", ext);
  Print("modus", mode == NameMode::kStore       ? "lagring"
                 : mode == NameMode::kDirectory ? "katalog"
                                                : "henting");
  // Prints the upper-cased head exactly as the rules saw it.
  Print("hode", text);
  return 0;
}

}  // namespace tavo::app
