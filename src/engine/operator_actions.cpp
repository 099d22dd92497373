/*
 * Serves the operator's file dialogs and checks, reading the machine's ini section on every call
 * and keeping no state. PrepareFileChoice splits a directory setting into a start directory and a
 * name pattern, and builds the dialog filter. ChosenFileCell turns the chosen host path back into
 * the text kept in the file-name cell. ProgramHeading collects a program's opening lines.
 * CheckFileEntry, called through RunFileCheck's dialog, checks that a program file exists and that
 * its first lines carry the entered article and operation. FtpSendTargetOf resolves where a
 * machine's FTP send goes and which file or directory it takes.
 */
#include "engine/operator_actions.h"

#include <cstdio>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "programs/tool_protocol.h"

namespace tavo {
namespace {

// The heading takes at most 19 non-blank lines, and the file check reads at most 20.
constexpr int kMaxHeadingLines = 19;
constexpr int kFileCheckLines = 20;
// Characters of a line kept for the file check; the rest of a longer line is
// read past.
constexpr size_t kFileCheckLineLength = 4096;

// A host path chosen in a dialog as path text of the system: below the
// directory text dir it keeps dir's form, anything else stays a host path.
std::string ToPathText(const std::string& host, const std::string& dir) {
  std::string hostDir = HostFs::ToHost(dir);
  // Trailing slashes are trimmed, but a lone "/" is kept.
  while (hostDir.size() > 1 && hostDir.back() == '/')
    hostDir.pop_back();
  // The host path must start with hostDir, ignoring case, followed by '/'; otherwise it is
  // returned unchanged. If dir maps to /data/cnc, then /data/cnc/a/p becomes dir plus delimiter
  // plus "a/p".
  if (hostDir.empty() || host.size() <= hostDir.size() ||
      !SameText(host.substr(0, hostDir.size()), hostDir) || host[hostDir.size()] != '/')
    return host;
  std::string rest = host.substr(hostDir.size() + 1);
  // dir counts as Windows form when it has a backslash or a root other than "/", and then the rest
  // takes backslashes.
  const bool windowsForm = dir.find('\\') != std::string::npos || PathRoot(dir) != "/";
  if (windowsForm)
    for (char& c : rest)
      if (c == '/') c = '\\';
  return IncludeTrailingDelimiter(dir) + rest;
}

bool ContainsText(const std::string& text, const std::string& part) {
  // An empty part never counts as found; Pos gives 0 when part is absent.
  return !part.empty() && Pos(part, text) > 0;
}

}  // namespace

FileChoice PrepareFileChoice(int machine, const std::string& key, bool secondExt,
                             const std::string& defaultDir) {
  const std::string section = MachineSection(machine);
  FileChoice c;
  c.setting = ReadIniUpper(section, key, defaultDir);
  c.relative = key == "Katalog";
  const std::string& d = c.setting;
  c.dir = d;
  // The search runs from the end and splits only at a delimiter at index 3 or later, so a root's
  // delimiter never splits. "C:\CNC\P1" gives dir "C:\CNC" and pattern "P1"; "C:\P1" stays whole,
  // and a setting shorter than 4 characters is never split.
  for (size_t i = d.size(); i >= 4; --i) {
    if (IsPathDelimiter(d[i - 1])) {
      c.pattern = d.substr(i);
      c.dir = d.substr(0, i - 1);
      break;
    }
  }
  if (IsSiteProfile()) c.pattern.clear();
  // With Filer off the dialog chooses folders, and it returns without a filter or start name.
  c.folders = !ReadIniBool(section, "Filer", true);
  if (c.folders) return c;
  std::string ext = ReadIniUpper(section, "Ext", NcExt());
  if (secondExt) ext = ReadIniUpper(section, "Ext2", ext);
  std::string filter = "CNC-programmer (*" + ext + ")|*" + ext + "|";
  filter += OtherProgramFilter(section);
  const std::string port = ReadIniUpper(section, "Port", "");
  // The error-program entry appears only when the machine's Port names a section with a non-empty
  // StoppTid.
  if (!port.empty() && !ReadIniString(port, "StoppTid", "").empty())
    filter += "Program med feil (*.GAL)|*.GAL|";
  if (ReadIniBool(section, "SystemProgram", false))
    filter += "Systemprogrammer (*" + Conf().sysExt + ")|*" + Conf().sysExt + "|";
  filter += "Backup programmer (*.BAK)|*.Bak|";
  const ToolProtocol tools = ReadToolProtocol(section);
  if (!tools.None()) {
    const std::string toolExt = ToolFileExt(tools.Lathe(), tools.Total());
    filter += "Verkt\xF8yfiler (*" + toolExt + ")|*" + toolExt + "|";
  }
  filter += "Alle filer (*.*)|*.*";
  c.filter = std::move(filter);
  // The start name is the directory with its delimiter, then the pattern, "*" and the extension
  // chosen above.
  c.start = IncludeTrailingDelimiter(c.dir) + c.pattern + "*" + ext;
  return c;
}

std::string ChosenFileCell(const FileChoice& choice, const std::string& chosenHost) {
  std::string text = AnsiUpper(ToPathText(chosenHost, choice.dir));
  const std::string& d = choice.setting;
  // For Katalog the setting's prefix is cut off, so the cell holds a path relative to it. Both
  // sides are upper case, so the exact compare matches.
  if (choice.relative && !d.empty() && text.size() >= d.size() && text.compare(0, d.size(), d) == 0)
    text.erase(0, d.size());
  return text;
}

bool IsToolTableFile(const std::string& path) {
  const std::string upper = AnsiUpper(path);
  // Any of the three tool extensions anywhere in the path counts, not only at its end.
  for (const std::string& ext :
       {ToolFileExt(false, false), ToolFileExt(true, false), ToolFileExt(false, true)})
    if (ContainsText(upper, ext)) return true;
  return false;
}

std::optional<std::string> ProgramHeading(const std::string& path) {
  std::FILE* f = HostFs::OpenFile(path, "rb");
  // nullopt means only that the file could not be opened; an empty file gives an empty heading.
  if (f == nullptr) return std::nullopt;
  std::string text, line;
  int lines = 0;
  bool more = true;
  auto endLine = [&] {
    if (line.empty()) return;  // blank lines are skipped
    // From the eleventh kept line on, a line without '(' ends the heading and is not added.
    if (lines >= 10 && line.find('(') == std::string::npos) {
      more = false;
      return;
    }
    text += line + "\r";
    line.clear();
    if (++lines >= kMaxHeadingLines) more = false;
  };
  // CR and LF both end a line, so CRLF yields a blank line that is skipped. Other control
  // characters are dropped, and a line is cut at 255 characters.
  for (int c; more && (c = std::fgetc(f)) != EOF;) {
    if (c == '\n' || c == '\r')
      endLine();
    else if (static_cast<unsigned char>(c) >= 32 && line.size() < 255)
      line += static_cast<char>(c);
  }
  // A last line without a line end still counts.
  if (more) endLine();
  std::fclose(f);
  return text;
}

std::optional<FileCheckProblem> CheckFileEntry(const std::string& machineName,
                                               const std::string& directory,
                                               FileCheckEntry& entry) {
  // The entry is upper-cased in place, so the caller sees the normalized article and operation.
  entry.article = AnsiUpper(entry.article);
  entry.operation = AnsiUpper(entry.operation);
  std::string path = IsAbsolutePath(entry.file) ? entry.file : directory + entry.file;
  // A name without an extension gets the NC extension.
  if (ExtPos(path) == 0) path += NcExt();
  // Existence is checked first, then the two lengths, and only then the contents.
  if (!HostFs::FileExists(path)) return FileCheckProblem{machineName, "Finner ikke " + path};
  if (entry.article.size() != 8)
    return FileCheckProblem{"Artikkel", "Artikkel m\xE5 v\xE6re 8 tegn"};
  if (entry.operation.size() != 4)
    return FileCheckProblem{"Operasjon", "Operasjon m\xE5 v\xE6re 4 tegn"};
  bool article = false, operation = false;
  // A file that exists but cannot be opened leaves both flags false and is reported as invalid.
  if (std::FILE* f = HostFs::OpenFile(path, "rb")) {
    std::string line;
    int lines = 0;
    auto endLine = [&] {
      if (line.empty()) return;  // blank lines do not count
      const std::string upper = AnsiUpper(line);
      article = article || upper.find(entry.article) != std::string::npos;
      operation = operation || upper.find(entry.operation) != std::string::npos;
      line.clear();
      ++lines;
    };
    // Reading stops after 20 non-blank lines, or as soon as both texts have been found.
    for (int c; lines < kFileCheckLines && !(article && operation) && (c = std::fgetc(f)) != EOF;) {
      if (c == '\n' || c == '\r')
        endLine();
      else if (static_cast<unsigned char>(c) >= 32 && line.size() < kFileCheckLineLength)
        line += static_cast<char>(c);
    }
    if (lines < kFileCheckLines) endLine();
    std::fclose(f);
  }
  if (article && operation) return std::nullopt;
  return FileCheckProblem{machineName, "Artikkel eller operasjon er ugyldig"};
}

std::string RunFileCheck(Operator& op, const std::string& machineName,
                         const std::string& directory) {
  FileCheckEntry entry;
  auto check = [&](FileCheckEntry& e) { return CheckFileEntry(machineName, directory, e); };
  // The operator's dialog calls check on each entry. When the dialog returns false, the
  // placeholder name is returned instead of a file.
  if (op.CheckFile(machineName, check, entry)) return entry.file;
  return NoFileName();
}

bool NeedsCleanControl(int machine) {
  return IsSiteProfile() && ReadIniBool(MachineSection(machine), "Bekreft", false);
}

bool AsksProgramPlace(int machine) {
  return IsSiteProfile() && !ReadIniString(MachineSection(machine), "AndreKatalog2", "").empty();
}

std::string NoFileName() {
  return "0000" + NcExt();
}

std::optional<FtpSendTarget> FtpSendTargetOf(int machine, const std::string& fileCell,
                                             bool byFilerKey) {
  const std::string section = MachineSection(machine);
  FtpSendTarget t;
  t.host = ReadIniString(section, "FtpServer", "", true);
  t.user = ReadIniString(section, "FtpUser", "", true);
  // Without both FtpServer and FtpUser there is no target, and the channel does its own send.
  if (t.host.empty() || t.user.empty()) return std::nullopt;
  std::string name = fileCell;
  if (!name.empty() && name.back() == '!') name.pop_back();  // the mark of a name used
  // An empty cell still yields the target, with empty pathText and directory false.
  if (name.empty()) return t;
  const std::string dir = MachineDir(machine);
  std::string text = BaseDirFor(name, dir) + name;
  const bool isDirectory = HostFs::DirectoryExists(text);
  // With byFilerKey the Filer setting decides, and its default is whether the path is a directory;
  // without it, the directory test alone decides.
  t.directory = byFilerKey ? !ReadIniBool(section, "Filer", !isDirectory) : isDirectory;
  if (!t.directory && ExtPos(ExtractFileName(name)) == 0)
    text += ReadIniUpper(section, "Ext", NcExt());
  t.pathText = text;
  // exists checks the kind chosen, so a path marked as a directory that is really a file reads as
  // not existing.
  t.exists = t.directory ? isDirectory : HostFs::FileExists(text);
  return t;
}

}  // namespace tavo
