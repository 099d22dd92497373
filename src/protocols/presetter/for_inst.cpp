/*
 * Turns each reception from a tool presetter into a stored tool record. Receive drains the line
 * and parses the text by the configured presetter type. The special system's text becomes a file
 * number or a printer toggle; a tool equal to the delete number removes the system's register; any
 * other tool is checked against nominal data and written as a total, mill or lathe record to the
 * file RegisterName builds. Feedback goes to status cells and, through ShowPresetterMessage, to a
 * message window or a text display. requestedTool_ from IdlePass fills readings that carry no tool
 * number, and pendingFile_ holds a file number until the next reading with a tool is handled.
 */
#include "protocols/presetter/for_inst.h"

#include <cmath>
#include <limits>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/text_format.h"
#include "tools/nominal_data.h"
#include "tools/presetter_parser.h"
#include "tools/presetter_system.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Letters a two-line display shows through the national 7-bit set.
std::string NationalLetters(std::string text) {
  // Each of six upper bytes is replaced in place by one ASCII byte, so the length is unchanged and
  // the later cut to the display width still holds.
  for (char& c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0xC5:
        c = ']';
        break;
      case 0xC6:
        c = '[';
        break;
      case 0xD8:
        c = '\\';
        break;
      case 0xE5:
        c = '}';
        break;
      case 0xE6:
        c = '{';
        break;
      case 0xF8:
        c = '|';
        break;
      default:
        break;
    }
  }
  return text;
}

std::string Centred(const std::string& text, int width) {
  // Pads on the left only: a width of 20 and an 11-character text give 4 blanks. A text as wide as
  // the display or wider comes back unchanged and is cut by the caller.
  int pad = (width - static_cast<int>(text.size())) / 2;
  return pad > 0 ? std::string(static_cast<std::size_t>(pad), ' ') + text : text;
}

bool FitsInt(long long v) {
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// A name from the file-name cell that may be put after the register
// directory: no directory, drive or wildcard of its own.
bool PlainName(const std::string& name) {
  // Separators, a drive colon, wildcards, control bytes and ".." are refused, so the name stays
  // inside the register directory.
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
        static_cast<unsigned char>(c) < 32)
      return false;
  return name.find("..") == std::string::npos;
}

}  // namespace

std::string PlainLetters(std::string text) {
  for (char& c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0xC5:
      case 0xC6:
        c = 'A';
        break;
      case 0xD8:
        c = 'O';
        break;
      case 0xE5:
      case 0xE6:
        c = 'a';
        break;
      case 0xF8:
        c = 'o';
        break;
      default:
        break;
    }
  }
  return text;
}

PresetterChannel::PresetterChannel(int machine, ChannelLinks links, std::string section)
    : TapeChannel(machine, std::move(links), std::move(section)) {
  // All settings are read once here from the channel's section.
  const std::string& s = ctx_.SectionName();
  type_ = ReadPresetterType(s);
  const SectionSettings& set = ctx_.Settings();
  printer_ = set.Bool("Print");
  specialSystem_ = set.Int("SpesialSystem");
  wholeNumberIsFile_ = set.Bool("StortProgNr");
  deleteTool_ = set.Int("SlettTool");
  display_ = set.Int("Display");
  displayLines_ = set.Int("DisplayLinjer");
  printOnly_ = set.Bool("KunUtskrift");
}

void PresetterChannel::ChannelStarted() {
  TapeChannel::ChannelStarted();
  // Only a display wider than 16 characters gets the start and stop texts.
  if (display_ > 16) ShowPresetterMessage(false, -1, "", "Rul-Tavo startet");
}

void PresetterChannel::ChannelStopped() {
  if (display_ > 16) {
    // The stop text is sent before TapeChannel::ChannelStopped runs.
    ports_.AllowFarewell();
    ShowPresetterMessage(false, -1, "", "Rul-Tavo stoppet");
  }
  TapeChannel::ChannelStopped();
}

void PresetterChannel::SendRequested() {
  ShowPresetterMessage(false, -1, "", "Displaytest");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Tegn sendt til display");
}

void PresetterChannel::IdlePass() {
  // The request is cleared in the shared copy before it is used, so each request is acted on once;
  // numbers above the largest 32-bit signed value are refused with a message.
  std::uint32_t asked = ctx_.Copy().requestNumber;
  if (asked == 0) return;
  ctx_.Copy().requestNumber = 0;
  // A number no register key can hold is not taken.
  if (asked > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Ugyldig verkt\xF8ynummer");
    return;
  }
  SetRequestedTool(static_cast<int>(asked));
}

void PresetterChannel::SetRequestedTool(int tool) {
  requestedTool_ = tool;
  const std::string text = "Venter p\xE5 verkt\xF8y " + std::to_string(tool);
  ctx_.ReportStatusNow(StatusGrid::kMessage, text);
  ShowPresetterMessage(false, -1, "", text);
}

void PresetterChannel::PrepareNominal(bool, int, const std::string&) {}

void PresetterChannel::ShowPresetterMessage(bool error, int system, const std::string& first,
                                            const std::string& second) {
  // Display 1 gets only the message window, and 0 or below gets nothing. A larger value is the
  // display's width in characters.
  if (display_ == 1) ctx_.ShowMessageWindow(error, second, false);
  if (display_ <= 1) return;
  // Without a first line, the system's file name is shown instead. Both lines are centred,
  // converted byte for byte and then cut to the width.
  std::string line1 = Centred(first.empty() ? DisplayFileName(system) : first, display_);
  std::string line2 = Centred(second, display_);
  line1 = NationalLetters(line1).substr(0, static_cast<std::size_t>(display_));
  line2 = (displayLines_ == 1 ? PlainLetters(line2) : NationalLetters(line2))
              .substr(0, static_cast<std::size_t>(display_));
  std::string text;
  // A two-line display gets both lines behind a fixed control prefix, and an error puts its own
  // marker before the first line; any other line count gets only the second line after CR LF.
  if (displayLines_ == 2) {
    if (error)
      line1 =
          "\x1F"
          "E\n" +
          line1;
    text = "\x1B@\x1BR\t\f" + line1 + "\r\n" + line2;
  } else {
    text = "\r\n" + line2;
  }
  ports_.WriteString(MachinePort(), text, true);
  ports_.FlushOutput(MachinePort());
}

std::string PresetterChannel::DisplayFileName(int system) {
  std::string name = ctx_.GetStatusCell(StatusGrid::kFileName);
  // ExtPos 0 means no extension; otherwise the name is cut before the dot. The last backslash
  // becomes '/', so the earlier rfind finds the backslash before it: with no machine set,
  // "C:\REG\MILL\0012.X" ends as "MILL/0012".
  if (std::size_t dot = ExtPos(name); dot != 0) name = name.substr(0, dot - 1);
  std::size_t slash = name.rfind('\\');
  if (slash != std::string::npos) name[slash] = '/';
  int machine = system >= 0 ? ctx_.Settings().Int("Filnavn" + std::to_string(system)) : 0;
  std::string shown;
  // When a machine is set under "Filnavn" plus the system number, that machine's file-name cell, a
  // colon and the last name are shown, unless the name is "0000".
  if (slash != std::string::npos && machine > 0) {
    shown = name.substr(slash + 1);
    if (shown != "0000") shown = ctx_.GetCellOf(machine, StatusGrid::kFileName) + ":" + shown;
  } else if (slash != std::string::npos) {
    std::size_t before = name.rfind('\\', slash);
    shown = before == std::string::npos ? name : name.substr(before + 1);
  } else {
    shown = name;
  }
  // For "0000" or no system, the channel's name is shown instead. It is framed in asterisks only
  // when the six added characters still fit (width 20: 13 characters at most).
  if (shown == "0000" || system == -1) {
    shown = ctx_.GetStatusCell(StatusGrid::kName);
    if (static_cast<int>(shown.size()) < display_ - 6) shown = "** " + shown + " **";
  }
  return shown;
}

void PresetterChannel::TakeFileNumber(int system, int number) {
  // The number is zero-padded to the longest file name and kept in pendingFile_ until the next
  // valid reading of a normal system with a tool number.
  const std::string padded = ZeroPadInt(number, files_.Names().maxLength);
  ctx_.ReportStatusNow(StatusGrid::kFileName, padded);
  ctx_.ReportStatus(StatusGrid::kStatus, "Filnavn mottatt");
  ShowPresetterMessage(false, system, "", "Filnavn: " + padded);
  pendingFile_ = number;
}

std::string PresetterChannel::RegisterName(const std::string& toolReg, bool milling, bool total) {
  // A register setting with its own extension is a whole file name and is used as it stands.
  if (ExtPos(toolReg) != 0) return toolReg;
  std::string cell = files_.FileNameField();
  std::string base;
  // When the file-name cell already begins with the register path, only the remainder is checked;
  // an unusable name falls back to "0000". Example: toolReg "C:\REG\" and cell "0012" give
  // "C:\REG\0012" plus the tool-file extension.
  if (!toolReg.empty() && cell.starts_with(toolReg)) {
    std::string rest = cell.substr(toolReg.size());
    base = toolReg + (PlainName(rest) ? rest : "0000");
  } else {
    // A name with a directory of its own does not leave the register's.
    base = toolReg + (IsAbsolutePath(cell) || !PlainName(cell) ? "0000" : cell);
  }
  // Any extension the name brought is dropped, so the tool-file extension for the system's kind
  // (turning or milling, total or not) is the only one.
  if (std::size_t dot = ExtPos(base); dot != 0) base = base.substr(0, dot - 1);
  return base + ToolFileExt(!milling, total);
}

void PresetterChannel::DeleteRegister(int system, const std::string& file) {
  // A register is a file; a name that leads to a directory is left alone.
  if (HostFs::FileExists(file) && tavo::DeleteRegister(file))
    ctx_.ReportStatus(StatusGrid::kMessage, "Verkt\xF8yfil slettet");
  else
    ctx_.ReportStatus(StatusGrid::kMessage, "Verkt\xF8yfil eksisterer ikke");
  ShowPresetterMessage(false, system, "", "Verkt\xF8yfil slettet");
}

ReceptionReply PresetterChannel::Receive() {
  ReceptionReply reply;
  // receptions_ only numbers the status text.
  ++receptions_;
  ctx_.ReportStatus(StatusGrid::kStatus, "Mottar verkt\xF8ydata - " + std::to_string(receptions_));
  ctx_.ReportStatus(StatusGrid::kMessage, "");

  // The whole text, bounded: a presetter sends one short text per tool.
  const std::size_t limit = files_.HeadLimit(ctx_.SectionName());
  std::string received;
  unsigned char b = 0;
  // Reading goes on until the port has no byte left or the channel ends. Bytes past kMaxHead are
  // read and dropped, so the rest of an overlong text does not stay in the line.
  while (!Terminated() && ports_.ReadChar(MachinePort(), false, b)) {
    if (received.size() < static_cast<std::size_t>(files_.kMaxHead))
      received.push_back(static_cast<char>(b));
  }
  ctx_.ConsoleFlush();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Lesing avsluttet");

  // Parsed from a copy that keeps the letter case the prefixes are written in.
  const PresetterReading reading = ParsePresetterText(type_, PresetterText(received, limit));
  // Tool and system numbers that do not fit an int reject the reading before any conversion.
  if (!FitsInt(reading.tool) || !FitsInt(reading.system)) {
    ctx_.ReportStatus(StatusGrid::kMessage, kToolStoreFailed);
    return reply;
  }
  int tool = static_cast<int>(reading.tool);
  const int system = static_cast<int>(reading.system);
  // A reading that carries no tool number is for the tool the operator
  // asked for; the special system's texts keep their own meaning.
  if (reading.valid && tool == 0 && requestedTool_ > 0 && system != specialSystem_)
    tool = requestedTool_;
  const std::string& s = ctx_.SectionName();

  // On the special system, a positive number is a file number and a valid reading without one
  // toggles the printer; nothing else is done for that system.
  if (system == specialSystem_) {
    if (tool > 0) {
      TakeFileNumber(system, tool);
    } else if (reading.valid) {
      printer_ = !printer_;
      ctx_.ReportStatus(StatusGrid::kStatus, printer_ ? "Printer aktivert" : "Printer utkoplet");
    }
    return reply;
  }

  if (tool > 0 && reading.valid) {
    // The delete number counts whether it matches the number as received or the tool that
    // SplitFileNumber leaves. A positive file from the split is taken like a file number from the
    // special system.
    bool remove = tool == deleteTool_;
    int file = 0;
    SplitFileNumber(s, system, wholeNumberIsFile_, tool, file, tool);
    remove = remove || tool == deleteTool_;
    if (file > 0) {
      TakeFileNumber(system, file);
      Sleep(3000);
    }
    // Deleting needs valid system settings; otherwise the reading goes on to the checks below.
    if (remove) {
      PresetterSystem sys = ReadSystemSettings(s, system, reading.diameter, reading.x, reading.z);
      if (sys.valid) {
        DeleteRegister(system, RegisterName(sys.toolReg, sys.milling, sys.total));
        return reply;
      }
    }
    // A number that held only a file number ends here.
    if (tool == 0) return reply;

    PresetterSystem sys = ReadSystemSettings(s, system, reading.diameter, reading.x, reading.z);
    const std::string nr = std::to_string(system);
    if (!sys.valid) {
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Ugyldige data for system " + nr);
      ShowPresetterMessage(true, system, "System " + nr, "Ugyldige data");
      return reply;
    }
    const std::string registerFile = RegisterName(sys.toolReg, sys.milling, sys.total);
    // A pending file number, or a register with its own extension, sets the file-name cell of the
    // machine named under "FilNavn" plus the system number. The pending number is cleared even
    // when no machine is set.
    if (pendingFile_ > 0 || ExtPos(sys.toolReg) != 0) {
      int machine = ctx_.Settings().Int("FilNavn" + nr);
      if (machine > 0) {
        ctx_.SetCellOf(machine, StatusGrid::kFileName,
                       ExtPos(sys.toolReg) != 0
                           ? sys.toolReg
                           : ZeroPadInt(pendingFile_, files_.Names().maxLength) +
                                 ToolFileExt(!sys.milling, sys.total));
      }
      pendingFile_ = 0;
    }
    if (tool == deleteTool_) {
      DeleteRegister(system, registerFile);
      return reply;
    }
    // A maxTool of 0 sets no limit.
    if (sys.maxTool > 0 && tool > sys.maxTool) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Ugyldig verkt\xF8ynummer");
      ShowPresetterMessage(false, system, "", "For stort verkt\xF8ynr");
      return reply;
    }
    ctx_.ReportStatus(StatusGrid::kStatus,
                      "Verkt\xF8ydata for verkt\xF8y " + std::to_string(tool) + " mottatt");
    // The nominal register is nomReg when it has an extension; otherwise it is the register name
    // with the program section's nominal extension for milling or turning.
    const std::string nominalFile =
        ExtPos(sys.nomReg) != 0
            ? sys.nomReg
            : WithExtension(registerFile,
                            sys.milling ? ReadIniUpper(kProgramSection, "NomMillExt", ".MIL")
                                        : ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN"));
    PrepareNominal(sys.milling, system, nominalFile);
    // The mill check is given x as a variable, and the records and lastTool store x as it is after
    // the check.
    double x = sys.x;
    NomCheck check = sys.milling
                         ? CheckMillNominal(sys.nomCheck, tool, sys.z, x, sys.radius, nominalFile)
                         : CheckLatheNominal(sys.nomCheck, tool, sys.x, sys.z, nominalFile);
    const std::string toolText = "Verkt\xF8y " + std::to_string(tool);
    // A failed check stores nothing, and the message tells a tolerance failure apart from missing
    // nominal data.
    if (!check.ok) {
      if (check.nominalExists) {
        ctx_.ReportStatusNow(StatusGrid::kMessage, "Utenfor toleranser");
        ShowPresetterMessage(true, system, toolText, "Utenfor toleranser");
      } else {
        ctx_.ReportStatusNow(StatusGrid::kMessage, "Mangler nominelle data: " + nominalFile);
        ShowPresetterMessage(true, system, toolText, "Mangler nominelle data");
      }
      return reply;
    }
    files_.ShowFileName(registerFile);
    bool stored = false;
    // A total record puts z and x in the milling or turning fields for the tool's kind. A mill
    // record takes z as length and x as radius.
    if (sys.total) {
      TotalToolRecord r;
      r.number = tool;
      r.milling = sys.milling;
      if (sys.milling) {
        r.millLength = sys.z;
        r.millRadius = x;
      } else {
        r.turnZ = sys.z;
        r.turnX = x;
      }
      stored = StoreToolRecord(registerFile, r);
    } else if (sys.milling) {
      MillToolRecord r;
      r.number = tool;
      r.length = sys.z;
      r.radius = x;
      stored = StoreToolRecord(registerFile, r);
    } else {
      LatheToolRecord r;
      r.number = tool;
      r.z = sys.z;
      r.x = x;
      stored = StoreToolRecord(registerFile, r);
    }
    if (stored) ctx_.PostResultLine(registerFile, std::to_string(tool));
    // Only a mill system with a non-total register gets its tool table rewritten.
    if (stored && sys.milling && !sys.total)
      WriteSystemToolTable(s, system, registerFile, nominalFile, files_.FileNameField());
    if (stored) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Verkt\xF8ydataene er lagret");
      ShowPresetterMessage(false, system, "", toolText + " OK");
      // lastTool holds the number, z, x and 1 for milling or 0 for turning, before the results are
      // posted.
      ctx_.Copy().lastTool = {tool, sys.z, x, static_cast<std::uint8_t>(sys.milling ? 1 : 0)};
      ctx_.PostResults();
    } else {
      ctx_.ReportStatus(StatusGrid::kMessage, kToolStoreFailed);
    }
    return reply;
  }
  // A reading with no usable tool number is reported as an error unless the channel is set to
  // print only.
  if (!printOnly_) {
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Ugyldig label mottatt");
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Fikk ikke tak i verkt\xF8ydataene");
    ShowPresetterMessage(true, -1, "", "Mangler verkt\xF8ynr");
  }
  return reply;
}

}  // namespace tavo
