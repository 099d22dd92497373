// tavo [FILE.ini] tools show|table|import: what a shop checks when a control
// rejects a tool table: the records of a register, the table a machine would
// get from it, and the import of the nominal list.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/win1252.h"
#include "programs/register_file.h"
#include "tools/nominal_data.h"
#include "tools/tool_records.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo::app {
namespace {

// Usage text, printed as it stands by --help and handed to UsageError on every argument error; its
// escapes are single eight-bit bytes, not UTF-8 sequences.
constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] tools show REGISTER\n"
    "      tavo [FIL.ini] tools table [--machine N] [--register FIL] [--program FIL] [--out UT]\n"
    "      tavo [FIL.ini] tools import [--machine N] [--register FIL]\n"
    "\n"
    "show    skriver postene i et verkt\xF8y- eller nominelt register, \xE9n post per linje:\n"
    "        verkt\xF8ynummeret og hvert felt som navn=verdi. Registertypen finnes av\n"
    "        filendelsen (MillExt, TurnExt, ToolExt, NomMillExt, NomTurnExt).\n"
    "table   skriver verkt\xF8ytabellen maskin N (standard 1) ville f\xE5tt, med maskinens\n"
    "        verkt\xF8yprotokoll (ToolProtokoll) og innstillinger. Registeret er --register,\n"
    "        ellers ToolReg n\xE5r den navngir en fil. Tabellen g\xE5r til standard ut, eller\n"
    "        til UT med --out. --program er maskinens aktuelle program (for protokollene\n"
    "        som bygger p\xE5 det).\n"
    "import  leser den nominelle listen (.SDV ved siden av det nominelle registeret)\n"
    "        inn i maskinens nominelle registre.\n";

// Messages are built in the single-byte encoding, from file names, ini values and register text,
// and are converted to UTF-8 only here at output. Callers still return their own exit code of 1.
void Fail(const std::string& message) {
  std::fprintf(stderr, "tavo: %s\n", AnsiToUtf8(message).c_str());
}

std::string Real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

// %.17g gives enough digits to round-trip any double, so 0.1 prints as 0.10000000000000001; the
// 64-byte buffer holds that with a sign and an exponent.
std::string Double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Quoting keeps a name with spaces readable as one field, and an empty name shows as a pair of
// quotes instead of vanishing.
std::string Text(const std::string& s) {
  return "\"" + s + "\"";
}

// Each register kind has its own Line overload: the tool number first, then its fields as
// label=value pairs, in the register's single-byte encoding until printed.
std::string Line(const MillToolRecord& r) {
  return std::to_string(r.number) + " L=" + Real(r.length) + " R=" + Real(r.radius) +
         " L2=" + Real(r.length2) + " R2=" + Real(r.radius2) +
         " utg\xE5tt=" + std::to_string(r.expired) + " plass=" + std::to_string(r.place) +
         " N1=" + Real(r.cornerN1) + " N2=" + Real(r.cornerN2);
}

std::string Line(const LatheToolRecord& r) {
  return std::to_string(r.number) + " Z=" + Real(r.z) + " X=" + Real(r.x) +
         " nese=" + Real(r.noseRadius) + " skj\xE6r=" + std::to_string(r.cuttingPosition) +
         " gruppe=" + std::to_string(r.group) + " utg\xE5tt=" + std::to_string(r.expired);
}

// The milling flag picks which geometry is printed, the mill length and radius or the turning Z,
// X, nose and cutting position; the other set is left out, and the expired flag always ends the
// line.
std::string Line(const TotalToolRecord& r) {
  std::string s = std::to_string(r.number) + (r.milling ? " fres" : " dreie");
  if (r.milling)
    s += " L=" + Double(r.millLength) + " R=" + Double(r.millRadius);
  else
    s += " Z=" + Double(r.turnZ) + " X=" + Double(r.turnX) + " nese=" + Double(r.noseRadius) +
         " skj\xE6r=" + std::to_string(r.cuttingPosition);
  return s + " utg\xE5tt=" + std::to_string(r.expired);
}

std::string Line(const MillNominalRecord& r) {
  return std::to_string(r.number) + " navn=" + Text(r.name) + " Lmin=" + Real(r.lengthMin) +
         " Lmax=" + Real(r.lengthMax) + " Rmin=" + Real(r.radiusMin) +
         " Rmax=" + Real(r.radiusMax) + " N1=" + Real(r.n1) + " Lmin2=" + Real(r.lengthMin2) +
         " Lmax2=" + Real(r.lengthMax2) + " Rmin2=" + Real(r.radiusMin2) +
         " Rmax2=" + Real(r.radiusMax2) + " N2=" + Real(r.n2) +
         " tom\xE5ling=" + std::to_string(r.readTwice) +
         " radiusregel=" + std::to_string(r.radiusRule) + " levetid=" + std::to_string(r.lifeTime) +
         " radiuskorr=" + Real(r.radiusCorrection) + " D=" + std::to_string(r.offsetNumber) +
         " type=" + std::to_string(r.siemensType);
}

std::string Line(const LatheNominalRecord& r) {
  return std::to_string(r.number) + " navn=" + Text(r.name) + " X=" + Real(r.x) +
         " Z=" + Real(r.z) + " X2=" + Real(r.x2) + " Z2=" + Real(r.z2) +
         " nese=" + Real(r.noseRadius) + " nese2=" + Real(r.noseRadius2) +
         " skj\xE6r=" + std::to_string(r.cuttingPosition) +
         " skj\xE6r2=" + std::to_string(r.cuttingPosition2) + " toleranse=" + Real(r.tolerance) +
         " D=" + std::to_string(r.offsetNumber) + " type=" + std::to_string(r.siemensType);
}

// The register kind is taken from the extension before the file is looked for, so an unknown
// extension fails even for a file that does not exist.
int Show(const std::string& file) {
  RegisterKind kind{};
  if (!RegisterKindOfFile(file, kind)) {
    Fail("Ukjent registertype: " + file);
    return 1;
  }
  if (!HostFs::FileExists(file)) {
    Fail("Finner ikke " + file);
    return 1;
  }
  FilBesk d = SetupRegister(kind, file);
  RegisterRecord r;
  // FirstRecord and NextRecord walk the register through the descriptor d; each record is decoded
  // by the kind found above and printed at once.
  for (bool more = FirstRecord(d, r); more; more = NextRecord(d, r)) {
    std::string line;
    switch (kind) {
      case RegisterKind::kMillTool:
        line = Line(MillToolRecord::Decode(r));
        break;
      case RegisterKind::kLatheTool:
        line = Line(LatheToolRecord::Decode(r));
        break;
      case RegisterKind::kTotalTool:
        line = Line(TotalToolRecord::Decode(r));
        break;
      case RegisterKind::kMillNominal:
        line = Line(MillNominalRecord::Decode(r));
        break;
      case RegisterKind::kLatheNominal:
        line = Line(LatheNominalRecord::Decode(r));
        break;
    }
    std::printf("%s\n", AnsiToUtf8(line).c_str());
  }
  // A read error shows only in d.failed once the walk has stopped, so the records read before it
  // are already printed when the command fails with 1.
  if (d.failed) {
    Fail("Lesefeil i " + file);
    return 1;
  }
  return 0;
}

// The machine's register: the one given, or ToolReg when it names a file.
bool RegisterOf(const std::string& section, std::string& file) {
  // An explicit --register wins and is not checked here. Otherwise ToolReg counts as a file only
  // if it contains a dot: D:\NC\TOOLS.MIL is taken, while an empty or dotless value returns false
  // and leaves file empty.
  if (file.empty()) {
    std::string toolReg = ReadIniUpper(section, "ToolReg", "");
    if (toolReg.find('.') == std::string::npos) return false;
    file = toolReg;
  }
  return true;
}

std::string NominalOf(const std::string& section, const std::string& registerFile, bool lathe) {
  std::string nomReg = ReadIniUpper(section, "NomReg", "");
  if (ExtPos(nomReg) != 0) return nomReg;
  return WithExtension(registerFile, lathe ? ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN")
                                           : ReadIniUpper(kProgramSection, "NomMillExt", ".MIL"));
}

// The protocol is checked first, since without one there is no table to write; the nominal
// register then follows the protocol's lathe flag.
int Table(int machine, std::string registerFile, const std::string& program,
          const std::string& outFile) {
  const std::string section = MachineSection(machine);
  ToolTableJob job = ReadToolTableSettings(section);
  if (job.protocol.None()) {
    Fail(section + " har ingen verkt\xF8yprotokoll (ToolProtokoll)");
    return 1;
  }
  if (!RegisterOf(section, registerFile)) {
    Fail("--register mangler (ToolReg i " + section + " navngir ingen fil)");
    return 1;
  }
  job.registerFile = registerFile;
  job.nominalFile = NominalOf(section, registerFile, job.protocol.Lathe());
  job.programFile = program;
  std::string temp;
  // Without --out the table goes to a temporary file named with the process id, so runs side by
  // side do not share it; TMPDIR is used only when it is an absolute path.
  if (outFile.empty()) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env == '/' ? env : "/tmp";
    temp = dir + "/tavo-tools-" + std::to_string(::getpid()) + ".TXT";
    job.tableFile = temp;
  } else {
    job.tableFile = outFile;
  }
  ToolTableResult result = WriteToolTable(job);
  // A message is printed even when the write succeeded, but the exit code follows ok alone.
  if (!result.message.empty()) Fail(result.message);
  int code = result.ok ? 0 : 1;
  // Standard output gets result.sendFile, not the temporary table path, in 64 KiB pieces; an empty
  // sendFile writes nothing.
  if (outFile.empty() && !result.sendFile.empty()) {
    std::FILE* f = HostFs::OpenFile(result.sendFile, "rb");
    if (f) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        std::fwrite(buf, 1, n, stdout);
      std::fclose(f);
    } else {
      Fail("Kan ikke \xE5pne " + result.sendFile);
      code = 1;
    }
  }
  // The temporary file goes whether or not the table was written; a file given with --out is left
  // in place.
  if (!temp.empty()) HostFs::DeleteFile(temp);
  return code;
}

int Import(int machine, std::string registerFile) {
  const std::string section = MachineSection(machine);
  if (!RegisterOf(section, registerFile)) {
    Fail("--register mangler (ToolReg i " + section + " navngir ingen fil)");
    return 1;
  }
  // NominalOf is called with lathe false here, so without a NomReg that names an extension the
  // nominal name takes NomMillExt.
  const std::string nominal = NominalOf(section, registerFile, false);
  // The list is looked for as .SDV beside the nominal register before importing, so a missing list
  // gets its own message.
  if (!HostFs::FileExists(WithExtension(nominal, ".SDV"))) {
    Fail("Ingen nominell liste: " + WithExtension(nominal, ".SDV"));
    return 1;
  }
  std::string message;
  if (!ImportNominalFile(nominal, &message)) {
    Fail(message);
    return 1;
  }
  std::printf("%s\n", AnsiToUtf8("Importert til " + nominal).c_str());
  return 0;
}

}  // namespace

int RunTools(const std::string& programFile, const std::string& firstArg, const Args& args) {
  // Help is answered before any parsing, and the configuration starts only after the arguments
  // parse, so usage errors need no ini file.
  if (args.empty()) return UsageError("underkommando mangler", kUsage);
  const std::string verb = args.front();
  if (verb == "--help" || verb == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int machine = 1;
  std::string registerFile, program, outFile;
  // Each ValueOption writes straight into the string it refers to. An empty value yields an error
  // text; an empty return means the value was accepted.
  auto text = [](std::string& target, const char* what) {
    return ValueOption{what, [&target, what](const std::string& value) {
                         target = value;
                         return value.empty() ? std::string(what) + " trenger et filnavn"
                                              : std::string();
                       }};
  };
  Args positional;
  // The defaults allow no positional argument and no option; each verb widens them, so an option
  // such as --out after import is rejected as unknown.
  CommandArgs command{.usage = kUsage,
                      .unknown = "ukjent eller ufullstendig argument: ",
                      .maxPositional = 0,
                      .options = {}};
  if (verb == "show") {
    command.maxPositional = 1;
  } else if (verb == "table") {
    command.maxPositional = 0;
    command.options = {MachineOption(machine), text(registerFile, "--register"),
                       text(program, "--program"), text(outFile, "--out")};
  } else if (verb == "import") {
    command.maxPositional = 0;
    command.options = {MachineOption(machine), text(registerFile, "--register")};
  } else {
    return UsageError("ukjent underkommando: " + AnsiToUtf8(verb), kUsage);
  }
  // Only the arguments after the verb are read; a returned value means parsing ended here, with an
  // error or help, and it is the exit code.
  if (auto exitCode = ReadArgs(Args(args.begin() + 1, args.end()), command, positional))
    return *exitCode;
  StartCommandConfiguration(programFile, firstArg);
  if (verb == "show") {
    // maxPositional caps show at one argument but still lets zero through, so the missing register
    // is caught here.
    if (positional.empty()) return UsageError("REGISTER mangler", kUsage);
    return Show(positional.front());
  }
  if (verb == "table") return Table(machine, registerFile, program, outFile);
  // Any verb other than show, table and import has already returned a usage error, so what reaches
  // this line is import.
  return Import(machine, registerFile);
}

}  // namespace tavo::app
