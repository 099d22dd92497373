// tavo [FILE.ini] diff A B: two versions of a program compared as NC code.

#include <cctype>
#include <cstdio>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "core/host_fs.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/nc_compare.h"
#include "programs/version_settings.h"
#include "programs/version_store.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] diff A B [--toleranse X] [--med-nummer] [--med-kommentarer]\n"
    "                             [--med-kode]\n"
    "\n"
    "Sammenligner to versjoner av et NC-program blokk for blokk, typisk det som ble\n"
    "sendt til maskinen (A) og det maskinen sendte tilbake (B), og skriver blokkene\n"
    "som er ulike som en unified diff, til slutt en linje som \"3 blokker endret på\n"
    "maskinen\" eller \"Ingen endringer\". Blanke, linjeslutt, tomme linjer, ledere og\n"
    "haler (NUL, % før og etter programmet), blokknummer (N...) og kommentarer\n"
    "teller ikke, og tall sammenlignes etter verdi: X1.0 er X1.000, X.5 er X0.5 (men\n"
    "X1 er ikke X1.). En fil i ISO- eller EIA-kode kjennes igjen og leses som tekst.\n"
    "A og B er filer, eller versjoner i versjonslageret ([Versjoner] Katalog) gitt\n"
    "ved SHA-256 eller de første sifrene (minst 4).\n"
    "\n"
    "  --toleranse X      tall som ligger høyst X fra hverandre, er like\n"
    "  --med-nummer       blokknummer teller\n"
    "  --med-kommentarer  kommentarer teller\n"
    "  --med-kode         filene sammenlignes byte for byte uten å kjenne igjen ISO\n"
    "                     og EIA\n"
    "\n"
    "Avslutningskode: 0 like, 1 ulike, 2 feil.\n";

// The system's text on the terminal: UTF-8 as it is, anything else read
// as Windows-1252.
std::string Shown(std::string_view text) {
  // Text that is valid UTF-8 passes unchanged; anything else is converted. Pure ASCII gives the
  // same bytes either way.
  return LooksLikeUtf8(text) ? std::string(text) : AnsiToUtf8(text);
}

void Write(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// Between kMinPrefix and 64 characters (a full SHA-256 written in hex is 64), all hex digits in
// either case.
bool IsHexText(const std::string& text) {
  if (text.size() < VersionStore::kMinPrefix || text.size() > 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The flag options take no value, so they are removed before ReadArgs, which only knows value
// options.
int RunDiff(const std::string& programFile, const std::string& firstArg, const Args& args) {
  NcCompareOptions options;
  Args rest, files;
  for (const std::string& a : args) {
    if (a == "--med-nummer")
      options.rules.keepBlockNumbers = true;
    else if (a == "--med-kommentarer")
      options.rules.keepComments = true;
    else if (a == "--med-kode")
      options.rules.keepTapeCode = true;
    else
      rest.push_back(a);
  }
  ValueOption tolerance{"--toleranse", [&options](const std::string& value) {
                          double x = 0;
                          // !(x >= 0) rejects NaN as well as negative values.
                          if (!ParseRealText(value, x) || !(x >= 0) || x > 1e9)
                            return "--toleranse må være et tall fra 0 og opp: " + AnsiToUtf8(value);
                          options.rules.tolerance = x;
                          return std::string();
                        }};
  // maxPositional 2 makes a third name an unknown argument; fewer than two is caught just below.
  if (auto exitCode = ReadArgs(rest,
                               {.usage = kUsage,
                                .unknown = "ukjent argument: ",
                                .maxPositional = 2,
                                .options = {tolerance}},
                               files))
    return *exitCode;
  if (files.size() != 2) return UsageError("diff trenger to filer", kUsage);

  // A name that is no file may be a version in the store; only then are
  // the settings read.
  std::string paths[2], labels[2];
  bool configured = false;
  for (int i = 0; i < 2; ++i) {
    const std::string& name = files[i];
    paths[i] = labels[i] = name;
    // An existing path always wins over a hash lookup. The configuration is started at most once,
    // and only when some name needs the store.
    if (HostFs::Exists(name) || !IsHexText(name)) continue;
    if (!configured) StartCommandConfiguration(programFile, firstArg);
    configured = true;
    VersionStore store(ReadVersionSettings().directory);
    std::string hash;
    switch (store.Find(name, hash)) {
      case VersionStore::Lookup::kFound:
        paths[i] = store.PathOf(hash);
        labels[i] = hash;
        break;
      case VersionStore::Lookup::kAmbiguous:
        std::fprintf(stderr, "tavo: %s passer til flere versjoner; gi flere sifre\n",
                     Shown(name).c_str());
        return 2;
      // An unknown hash keeps the name as its path, which does not exist, so the check below
      // reports it as missing.
      default:
        break;  // reported as a missing file below
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (HostFs::FileExists(paths[i])) continue;
    // Something exists at the path but is not a regular file, such as a directory.
    if (HostFs::Exists(paths[i]))
      std::fprintf(stderr, "tavo: %s er ingen fil\n", Shown(files[i]).c_str());
    else
      std::fprintf(stderr, "tavo: %s finnes ikke\n", Shown(files[i]).c_str());
    return 2;
  }

  options.labelA = labels[0];
  options.labelB = labels[1];
  // Diff lines go out through the callback as they are produced, not collected first.
  NcCompareResult result = CompareNcPrograms(paths[0], paths[1], options,
                                             [](std::string_view line) { Write(Shown(line)); });
  // Flushing first means the diff lines already sent are out before a failure message goes to
  // standard error.
  std::fflush(stdout);
  const std::string summary = Shown(NcCompareSummary(result)) + "\n";
  switch (result.status) {
    case NcCompareResult::Status::kEqual:
      Write(summary);
      return 0;
    // Both kDifferent and kTooDifferent count as different and give exit 1.
    case NcCompareResult::Status::kDifferent:
    case NcCompareResult::Status::kTooDifferent:
      Write(summary);
      return 1;
    case NcCompareResult::Status::kFailed:
      break;
  }
  // The summary already ends in a newline, so the format adds none.
  std::fprintf(stderr, "tavo: %s", summary.c_str());
  return 2;
}

}  // namespace tavo::app
