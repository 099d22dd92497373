/*
 * Manages the files of one machine's channel. Settings come from the channel's section and the
 * program section. StoreReceived names and places what arrives in the receive buffer (tempPrefix_
 * + "RX"), then copies it through CopyThrough. That path opens the target with OpenCopyTarget and
 * ends it with FinishCopyTarget, committing through a ProgramStore that keeps backups, or falling
 * back to a numbered file in the backup directory. keptPath_ records where data was put aside;
 * StoreFailed and the transfer note read it, and each StoreReceived clears it. Further parts cover
 * tool tables written and cleared for the sent records only, and rescuing files left behind by
 * interrupted stores.
 */
#include "channels/file/machine_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/register_file.h"
#include "programs/text_copy.h"
#include "tools/sent_records.h"
#include "tools/tool_table.h"

namespace tavo {
namespace {

std::string WithoutExt(const std::string& name) {
  // ExtPos gives 0 for a name without extension, which comes back whole; otherwise the e - 1
  // characters before that position are kept.
  size_t e = ExtPos(name);
  return e ? tavo::Copy(name, 1, static_cast<std::ptrdiff_t>(e) - 1) : name;
}

// The directory of a path text, without a trailing separator.
std::string DirectoryOf(const std::string& path) {
  std::string dir = ExtractFilePath(path);
  // A one-character result such as a lone separator is kept as it is.
  if (dir.size() > 1 && IsPathDelimiter(dir.back())) dir.pop_back();
  return dir;
}

}  // namespace

MachineFiles::CopyTarget::~CopyTarget() {
  // FinishCopyTarget closes plain itself and sets it to null, so the file is closed here only when
  // a copy never finished.
  if (plain) std::fclose(plain);
}

bool MachineFiles::CopyTarget::Write(std::string_view bytes) {
  // The hash takes the bytes before the write, whether or not the write succeeds.
  if (hashing) hash.Update(bytes);
  // A plain file (appending or a backup file) is written directly; anything else goes to the
  // atomic file.
  if (plain) return std::fwrite(bytes.data(), 1, bytes.size(), plain) == bytes.size();
  return atomic.Write(bytes);
}

MachineFiles::MachineFiles(ChannelContext& ctx) : ctx_(ctx) {
  const int machine = ctx_.Machine();
  const std::string& s = ctx_.SectionName();
  std::string temp = ReadIniUpper(kProgramSection, "Temp", "C:\\Tavo\\Temp\\");
  // For machine 7 the prefix is the temporary directory followed by "Maskin7.", and the receive
  // buffer is that prefix plus "RX".
  tempPrefix_ = temp + "Maskin" + std::to_string(machine) + ".";
  // The temporary directory belongs to the system; make sure it is there.
  if (!temp.empty() && !HostFs::DirectoryExists(temp)) HostFs::ForceDirectories(temp);
  rxPath_ = tempPrefix_ + "RX";

  checkTime_ = ReadIniInt(s, "SjekkTid", 250);
  // Only records whether any alternative directory is set; FindInAltDirectories reads the numbered
  // keys again on each call.
  altDirectories_ = !ReadIniUpper(s, "AltKatalog1", "").empty();
  toolReg_ = ReadIniUpper(s, "ToolReg", "");
  nomReg_ = ReadIniUpper(s, "NomReg", "");
  const ToolTableJob tools = ReadToolTableSettings(s);
  firstToolLine_ = tools.templates.first;
  toolLine_ = tools.templates.line;
  lastToolLine_ = tools.templates.last;
  emptyToolLine_ = tools.templates.empty;
  toolDiv_ = tools.toolDiv;
  toolProtocol_ = tools.protocol;
  radiusOffset_ = tools.radiusOffset;
  lengthOffset_ = tools.lengthOffset;
  fileFormat_ = ReadFileFormat(s);
  postProcess_ = ReadPostProcess(s);
  articleIndex_ = ReadArticleIndexSettings();
  autoToolLoad_ = ReadIniBool(s, "AutoToolLoad", false);
  backupFiles_ = ReadIniInt(s, "BackupFiles", 0);
  // The channel's section overrides the program section, which gives the default.
  bakFiles_ = ReadIniBool(s, "BakFiler", ReadIniBool(kProgramSection, "BakFiler", true));
  makeDirectories_ =
      ReadIniBool(s, "LagKataloger", ReadIniBool(kProgramSection, "LagKataloger", false));
  systemProgram_ = ReadIniBool(s, "SystemProgram", false);
  revision_ = ReadIniInt(s, "Revisjon", 0);
  nameReset_ = ReadIniBool(s, "FilNavnNullstill", false);
  sharedDirectories_ = ReadIniBool(kProgramSection, "FellesKataloger", false);

  // A NomReg without extension is not used as a file; ToolFileNames then builds the nominal file
  // from the register file, so a differing value only raises this warning.
  if (!nomReg_.empty() && ExtPos(nomReg_) == 0 && nomReg_ != toolReg_)
    ShowWarning(s, "NomReg m\xE5 v\xE6re lik ToolReg");
  ctx_.InitCell(StatusGrid::kFileName, "0000" + ctx_.Extension());
}

BackupPolicy MachineFiles::Backups(const std::string& directory) const {
  BackupPolicy policy;
  policy.bakFile = bakFiles_;
  policy.generations = backupFiles_;
  // The backup directory is read only when generations are kept, and defaults to the program's own
  // directory.
  if (backupFiles_ > 0)
    policy.backupDir = ReadIniUpper(ctx_.SectionName(), "BackupKatalog", directory);
  policy.createDirectory = makeDirectories_;
  return policy;
}

ProgramStore MachineFiles::StoreFor(const std::string& directory, const std::string& target) {
  ProgramStore store(target, Backups(directory));
  store.OnBackupFailed([this](const std::string& path) {
    ctx_.LogEvent(false, "Lagring av " + HostFs::ShownPath(path) + " feilet");
  });
  return store;
}

std::string MachineFiles::FileNameField() {
  std::string text = AnsiUpper(ctx_.GetStatusCell(StatusGrid::kFileName));
  // Drops the mark that MarkNameUsed appends, so callers see the bare name.
  if (!text.empty() && text.back() == '!') text.pop_back();
  return text;
}

void MachineFiles::ShowFileName(const std::string& text) {
  ctx_.ReportStatusNow(StatusGrid::kFileName, text);
}

std::string MachineFiles::ResolveDirectory(bool primary, std::string_view name) const {
  // A name with a drive or a UNC start is complete and needs no directory.
  if (name.size() >= 2 && name[1] == ':') return {};
  if (name.starts_with("\\\\")) return {};
  // A name from the root takes the drive of the main directory, or for a UNC main directory the
  // text before the first separator found from position 4 on.
  if (name.starts_with("\\")) {
    const std::string& main = ctx_.MachineDirectory();
    if (main.size() >= 2 && main[1] == ':') return tavo::Copy(main, 1, 2);
    if (main.starts_with("\\\\")) {
      size_t p = PosFrom("\\", main, 4);
      return p ? tavo::Copy(main, 1, static_cast<std::ptrdiff_t>(p) - 1) : main;
    }
    return {};
  }
  return primary ? ctx_.MachineDirectory() : ctx_.SecondDirectory();
}

bool MachineFiles::FindRevision(const std::string& directory, const std::string& name,
                                std::string& path) {
  // Site profile, plain name: a file prefixed with the directory's last part is tried first. For a
  // directory ending in a separator and longer than 7, "*" plus its last four characters before
  // the separator, an underscore and the name is searched in the same directory.
  if (IsSiteProfile() && name.find('*') == std::string::npos) {
    size_t k = directory.rfind('\\');
    size_t len = directory.size();
    if (k != std::string::npos) {
      ++k;  // 1-based position of the last "\"
      if (k > 0 && k < len) {
        // A directory without a trailing separator searches its parent for "*", its last part, "_"
        // and the name.
        if (FindRevision(
                tavo::Copy(directory, 1, static_cast<std::ptrdiff_t>(k)),
                "*" + tavo::Copy(directory, static_cast<std::ptrdiff_t>(k) + 1, len) + "_" + name,
                path))
          return true;
      } else if (k == len && k > 7) {
        if (FindRevision(
                directory,
                "*" + tavo::Copy(directory, static_cast<std::ptrdiff_t>(len) - 4, 4) + "_" + name,
                path))
          return true;
      }
    }
  }
  std::string pattern = name;
  // A wildcard goes before the extension, so "A.NC" becomes "A*.NC"; a name without extension
  // becomes "A*" plus the channel's extension.
  if (size_t e = ExtPos(pattern)) {
    Insert("*", pattern, static_cast<std::ptrdiff_t>(e));
  } else {
    pattern += "*" + ctx_.Extension();
  }
  std::vector<std::string> names;
  if (!HostFs::FindFiles(directory + pattern, names, true) || names.empty()) return false;
  std::string kept = names.front();
  // Setting 2 keeps the newest match; any other setting needs exactly one match, and several give
  // false.
  if (revision_ == 2) {
    std::chrono::system_clock::time_point best{};
    bool first = true;
    for (const auto& n : names) {
      std::chrono::system_clock::time_point t{};
      // A time that cannot be read stays at the clock's epoch, so that file wins only as the
      // first.
      HostFs::FileTime(directory + n, t);
      if (first || t > best) {
        best = t;
        kept = n;
        first = false;
      }
    }
  } else if (names.size() != 1) {
    return false;
  }
  // The found file keeps any directory part that the name carried.
  path = directory + ExtractFilePath(name) + kept;
  ShowFileName(path);
  return true;
}

bool MachineFiles::FindInAltDirectories(std::string& name) {
  // Keys AltKatalog1, AltKatalog2, … are read until the first empty one; in each directory the
  // plain name comes before a revision search.
  for (int k = 1;; ++k) {
    std::string dir = ReadIniUpper(ctx_.SectionName(), "AltKatalog" + std::to_string(k), "");
    if (dir.empty()) return false;
    if (HostFs::FileExists(dir + name)) {
      name = dir + name;
      return true;
    }
    std::string found;
    if (revision_ > 0 && FindRevision(dir, name, found)) {
      name = found;
      return true;
    }
  }
}

// Receiving allows the main and second directories, plus their parents when directories are
// shared; sending also allows the alternative directories and the tool register's directory.
std::vector<std::string> MachineFiles::AllowedRoots(bool forSending) const {
  std::vector<std::string> roots{ctx_.MachineDirectory(), ctx_.SecondDirectory()};
  if (sharedDirectories_) {
    for (const std::string& d : {ctx_.MachineDirectory(), ctx_.SecondDirectory()}) {
      std::string parent =
          DirectoryOf(d.ends_with('\\') || d.ends_with('/') ? d.substr(0, d.size() - 1) : d);
      if (!parent.empty()) roots.push_back(parent);
    }
  }
  if (forSending) {
    for (int k = 1;; ++k) {
      std::string dir = ReadIniUpper(ctx_.SectionName(), "AltKatalog" + std::to_string(k), "");
      if (dir.empty()) break;
      roots.push_back(dir);
    }
    if (!toolReg_.empty())
      roots.push_back(toolReg_.find('.') != std::string::npos ? DirectoryOf(toolReg_) : toolReg_);
  }
  return roots;
}

bool MachineFiles::Confined(const std::string& path, bool forSending) const {
  std::string host;
  return HostFs::Confine(path, AllowedRoots(forSending), host);
}

bool MachineFiles::MakeTargetDirectory(const std::string& target) {
  // Directories are created only when LagKataloger is set.
  if (!makeDirectories_) return false;
  return HostFs::CreateDirectory(DirectoryOf(target));
}

std::FILE* MachineFiles::OpenBackupTarget(const std::string& logName, std::string& path) {
  std::string dir = ReadIniUpper(kProgramSection, "BackupKatalog", Conf().dataDir + "Backup");
  // A setting shorter than three characters falls back to the root of C:; otherwise the directory
  // is created, then the fixed default is tried, and the root only last.
  if (dir.size() < 3) {
    dir = "C:\\";
  } else {
    if (IsPathDelimiter(dir.back())) dir.pop_back();
    if (!HostFs::DirectoryExists(dir)) HostFs::ForceDirectories(dir);
    if (!HostFs::DirectoryExists(dir)) {
      dir = "C:\\Tavo\\Backup";
      HostFs::ForceDirectories(dir);
      if (!HostFs::DirectoryExists(dir)) dir = "C:\\";
    }
  }
  dir = IncludeTrailingDelimiter(dir);
  std::string prefix = dir + "Maskin" + std::to_string(ctx_.Machine()) + ".";
  // The number after the largest below 999; when that one is taken (.999
  // exists), the next free number, so no earlier backup is ever overwritten.
  std::vector<std::string> names;
  HostFs::FindFiles(prefix + "*", names, true);
  long m = 0;
  for (const auto& n : names) {
    size_t dot = n.find('.');
    if (dot == std::string::npos) continue;
    long v = 0;
    // At most three digits after the first dot count: with .004, .012 and .999 present, m is 12
    // and the search starts at .013.
    for (size_t i = dot + 1; i < n.size() && i < dot + 4 && n[i] >= '0' && n[i] <= '9'; ++i)
      v = v * 10 + (n[i] - '0');
    if (v < 999 && v > m) m = v;
  }
  for (long next = m + 1; next < m + 100000; ++next) {
    path = prefix + ZeroPadInt(static_cast<int>(next), 3);
    // O_CREAT with O_EXCL fails when the file exists, so two channels sharing the directory never
    // claim the same number.
    int fd = HostFs::OpenFd(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      // Any failure other than an existing file ends the search.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      return nullptr;
    }
    // Only named copies are logged; leftovers and kept data pass an empty name.
    if (!logName.empty()) ctx_.LogCopyEvent(logName, path);
    return f;
  }
  return nullptr;
}

bool MachineFiles::OpenCopyTarget(const std::string& target, bool append,
                                  const std::string& logName, CopyTarget& out, int& error) {
  // Appending opens the target itself; otherwise the data goes to an atomic file that reaches the
  // target name only on commit.
  auto open = [&] {
    if (append) {
      out.plain = HostFs::OpenFile(target, "ab");
      return out.plain != nullptr;
    }
    return out.atomic.Open(target);
  };
  error = 0;
  // Hashing runs only while a transfer note is open.
  out.hashing = ctx_.NoteOpen();
  out.append = append;
  bool ok = open();
  if (!ok) {
    // error keeps the first failure even if the retry succeeds; CopyThrough uses it only as the
    // reason when the store fails in the end.
    error = errno;
    if (MakeTargetDirectory(target)) ok = open();
  }
  if (ok) {
    out.path = target;
    if (!logName.empty()) ctx_.LogCopyEvent(logName, target);
    return true;
  }
  // When the target cannot be opened even after creating its directory, the data goes to a
  // numbered backup file, and success is reported only through out.backup.
  out.plain = OpenBackupTarget(logName, out.path);
  out.backup = out.plain != nullptr;
  return out.backup;
}

bool MachineFiles::FinishCopyTarget(CopyTarget& out, bool copied, const ProgramStore* store) {
  bool ok = copied;
  if (out.plain) {
    ok = std::fclose(out.plain) == 0 && ok;
    out.plain = nullptr;
    // A backup file written in full becomes keptPath_, so StoreFailed can name where the data is.
    if (ok && out.backup) keptPath_ = out.path;
    if (ok) NoteCopied(out);
    // A complete backup still returns false: the data did not reach its target, and the caller
    // reports the store as failed.
    return ok && !out.backup;
  }
  if (!ok) {
    // A failed copy never replaces the target.
    out.atomic.Abort();
    return false;
  }
  // With a store, the commit also turns the previous version into backups.
  ok = store ? store->Commit(out.atomic) : out.atomic.Commit();
  if (ok) NoteCopied(out);
  return ok;
}

void MachineFiles::NoteCopied(CopyTarget& out) {
  if (!out.hashing) return;
  std::string digest;
  std::uint64_t size = 0;
  // An extended program is the whole file; anything else what was written.
  if (out.append && !out.backup) {
    if (!Sha256OfFile(out.path, digest, size)) return;
  } else {
    size = out.hash.Size();
    digest = out.hash.Finish();
  }
  ctx_.SetNoteFile(HostFs::ShownPath(out.path), size, digest);
}

bool MachineFiles::CopyData(std::FILE* source, const std::function<bool(std::string_view)>& write) {
  TextCopyOptions options;
  // Drops NUL bytes and normalises line ends, with subEnds off; CopyRaw uses the default options
  // instead.
  options.dropNul = true;
  options.normaliseLineEnds = true;
  options.subEnds = false;
  return CopyTextData(source, write, options);
}

bool MachineFiles::CopyText(const std::string& source, const std::string& target, bool /*append*/,
                            const std::string& logName, const ProgramStore* store) {
  return CopyThrough(source, target, logName, store, false);
}

bool MachineFiles::CopyRaw(const std::string& source, const std::string& target,
                           const std::string& logName, const ProgramStore* store) {
  return CopyThrough(source, target, logName, store, true);
}

bool MachineFiles::CopyThrough(const std::string& source, const std::string& target,
                               const std::string& logName, const ProgramStore* store, bool raw) {
  bool ok = false;
  std::string reason;
  // The first failure met supplies the reason; later steps add one only while it is empty.
  if (std::FILE* in = HostFs::OpenFile(source, "rb")) {
    CopyTarget out;
    int error = 0;
    bool opened = OpenCopyTarget(target, false, logName, out, error);
    if (error != 0) reason = "kan ikke opprette filen: " + std::string(std::strerror(error));
    if (opened) {
      auto write = [&](std::string_view b) { return out.Write(b); };
      bool copied = raw ? CopyTextData(in, write, TextCopyOptions{}) : CopyData(in, write);
      if (!copied && reason.empty()) reason = "skrivefeil: " + LastErrorText();
      ok = FinishCopyTarget(out, copied, store);
      if (!ok && reason.empty())
        reason = "kan ikke lukke eller gi filen navnet: " + LastErrorText();
    } else if (reason.empty()) {
      reason = "kan ikke opprette filen: " + LastErrorText();
    }
    // The source is closed on every path once it has been opened.
    std::fclose(in);
  } else {
    reason = "mottaksbufferet " + HostFs::ShownPath(source) + " kan ikke leses: " + LastErrorText();
  }
  // Every failure, of source or of target, ends in StoreFailed with the target's name.
  if (!ok) StoreFailed(target, reason);
  return ok;
}

void MachineFiles::StoreFailed(const std::string& target, const std::string& reason) {
  // The row keeps the short text operators know; which file and why goes to
  // the event log, which is written whether or not events are logged.
  std::string text = "Lagring av " + HostFs::ShownPath(target) + " feilet";
  // For example: store of the target failed, then the write error, then the path of the kept data.
  if (!reason.empty()) text += " - " + reason;
  if (!keptPath_.empty()) text += " - mottatte data ligger i " + HostFs::ShownPath(keptPath_);
  ctx_.LogNotice(text);
  // The row gets the fixed kStoreFailedText, while the details go to the log.
  ctx_.ReportStatusNow(StatusGrid::kMessage, kStoreFailedText);
}

std::string MachineFiles::KeepReceived(const std::string& why) {
  std::string path;
  bool ok = false;
  const bool noting = ctx_.NoteOpen();
  Sha256 hash;
  if (std::FILE* in = HostFs::OpenFile(rxPath_, "rb")) {
    // The buffer is first copied unchanged into the next free backup file.
    if (std::FILE* out = OpenBackupTarget("", path)) {
      ok = CopyTextData(
          in,
          [&](std::string_view b) {
            if (noting) hash.Update(b);
            return std::fwrite(b.data(), 1, b.size(), out) == b.size();
          },
          TextCopyOptions{});
      ok = std::fclose(out) == 0 && ok;
      // A partial copy is deleted, so it cannot pass for a complete one.
      if (!ok) HostFs::DeleteFile(path);
    }
    std::fclose(in);
  }
  bool renamed = false;
  if (!ok) {
    // No room for a copy: the buffer itself gets a name the next reception
    // does not use.
    for (int n = 1; n < 1000 && !ok; ++n) {
      path = TempPrefix() + "Mottatt." + ZeroPadInt(n, 3);
      ok = !HostFs::Exists(path) && HostFs::Rename(rxPath_, path, false);
    }
    renamed = ok;
  }
  if (!ok) {
    ctx_.LogNotice("Mottatte data (" + why + ") kunne ikke tas vare p\xE5");
    return {};
  }
  keptPath_ = path;
  if (noting) {
    std::string digest;
    std::uint64_t size = hash.Size();
    // A renamed buffer was never hashed, so size and digest are read from the file.
    if (renamed)
      Sha256OfFile(path, digest, size);
    else
      digest = hash.Finish();
    ctx_.SetNoteFile(HostFs::ShownPath(path), size, digest);
    // The transfer note records that the data was kept aside, not stored.
    ctx_.SetNoteResult(TransferResult::kKeptAside);
  }
  ctx_.LogNotice("Mottatte data (" + why + ") ligger i " + HostFs::ShownPath(path));
  return path;
}

bool MachineFiles::StoreReceived(bool primary, bool extend, int nameRule, bool unchanged) {
  keptPath_.clear();
  // With FilNavnNullstill, a name already marked used with '!' goes back to the default, so the
  // next reception does not land under it again.
  if (nameReset_) {
    std::string field = AnsiUpper(ctx_.GetStatusCell(StatusGrid::kFileName));
    if (field.ends_with('!')) {
      currentName_ = "0000" + ctx_.Extension();
      nameFromMachine_ = false;
      ShowFileName(currentName_);
    }
  }
  std::string name = currentName_;
  // The directory is resolved from the name as it came, before any default extension is added.
  std::string directory = ResolveDirectory(primary, name);
  if (ExtPos(name) == 0) name += ctx_.Extension();
  // Only names sent by the machine are checked, against the receiving roots; a rejected name is
  // stored as "0000" plus the extension.
  nameRejected_ = nameFromMachine_ && !Confined(directory + name, false);
  if (nameRejected_) {
    std::string fallback = "0000" + ctx_.Extension();
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         "Ugyldig filnavn fra maskinen: " + name + " - lagret som " + fallback);
    ctx_.LogEvent(false, "Ugyldig filnavn fra maskinen avvist: " + name);
    name = fallback;
    directory = ResolveDirectory(primary, name);
    ShowFileName(name);
  }
  // base is taken before the site-profile "P", so a faulty reception of "A.NC" is kept as "A.Gal".
  std::string base = WithoutExt(name);
  // Site profile, second port: "A.NC" becomes "A.NCP".
  if (IsSiteProfile() && !primary && ExtPos(name) != 0) name += "P";
  currentName_ = name;

  // A faulty reception is stored beside the program under the .Gal name and always returns false;
  // when that copy fails and no backup file took the data, the buffer is kept aside.
  if (receptionFaulty_) {
    // Kept beside the program, never over it; the store as such failed.
    name = base + ".Gal";
    currentName_ = name;
    ShowFileName(name);
    if (CopyText(rxPath_, directory + name, false, "")) {
      keptPath_ = directory + name;
    } else if (keptPath_.empty()) {
      KeepReceived("feilaktig mottak");
    }
    if (!keptPath_.empty()) ctx_.SetNoteResult(TransferResult::kKeptAside);
    return false;
  }
  const std::string target = directory + name;
  // Extending an existing program goes through CopyText without a ProgramStore.
  if (extend && HostFs::FileExists(target)) {
    bool extended = CopyText(rxPath_, target, true, name);
    if (extended)
      ctx_.SetNoteResult(TransferResult::kReceived);
    else if (!keptPath_.empty())
      ctx_.SetNoteResult(TransferResult::kKeptAside);
    return extended;
  }

  // The store puts the complete new version in place first and turns the
  // previous one into the backups only then; a store that fails changes
  // neither the program nor its backups.
  const ProgramStore store = StoreFor(directory, target);
  bool ok = false;
  // Post-processing writes to a temporary file beside the buffer, which is copied raw and then
  // deleted whether or not the store succeeded.
  if (postProcess_ != PostProcess::kNone) {
    std::string processed = tempPrefix_ + "PP";
    ok = PostProcessFile(postProcess_, rxPath_, processed) &&
         CopyRaw(processed, target, name, &store);
    HostFs::DeleteFile(processed);
  } else if (unchanged || rawStore_) {
    ok = CopyRaw(rxPath_, target, name, &store);
  } else {
    ok = CopyText(rxPath_, target, false, name, &store);
  }
  if (ok) {
    // The article index is updated only after the program is in place.
    UpdateArticleIndex(articleIndex_, target, nameRule);
    ctx_.SetNoteResult(TransferResult::kReceived);
  } else {
    // What came must not go with the failed store.
    if (keptPath_.empty()) KeepReceived("lagring feilet");
    if (!keptPath_.empty()) ctx_.SetNoteResult(TransferResult::kKeptAside);
  }
  return ok;
}

void MachineFiles::MarkNameUsed() {
  std::string field = AnsiUpper(ctx_.GetStatusCell(StatusGrid::kFileName));
  // The ends_with check adds the mark only once.
  if (nameReset_ && !field.ends_with('!')) ShowFileName(field + "!");
}

bool MachineFiles::NameIsPattern() {
  return FileNameField().find('*') != std::string::npos;
}

bool MachineFiles::IsToolFileName() {
  std::string field = FileNameField();
  // Any of the three configured extensions found anywhere in the file-name field makes it a tool
  // file name.
  static constexpr std::pair<const char*, const char*> kExts[] = {
      {"MillExt", ".TDM"}, {"TurnExt", ".TDT"}, {"ToolExt", ".TD"}};
  for (const auto& [key, def] : kExts) {
    std::string ext = ReadIniUpper(kProgramSection, key, def);
    if (!ext.empty() && field.find(ext) != std::string::npos) return true;
  }
  return false;
}

void MachineFiles::ToolFileNames(bool turn, bool general, std::string& registerFile,
                                 std::string& nominalFile) {
  // The general extension wins over lathe, and lathe over mill.
  std::string toolExt = general ? ReadIniUpper(kProgramSection, "ToolExt", ".TD")
                        : turn  ? ReadIniUpper(kProgramSection, "TurnExt", ".TDT")
                                : ReadIniUpper(kProgramSection, "MillExt", ".TDM");
  if (toolReg_.find('.') != std::string::npos) {
    registerFile = toolReg_;
  } else {
    std::string field = FileNameField();
    size_t dot = field.find('.');
    std::string stem = dot == std::string::npos ? field : field.substr(0, dot);
    // For a mill register under ToolReg "R\" and field "P100.NC" this gives "R\P100.TDM", and
    // below a nominal file of "R\P100.MIL".
    registerFile = IsAbsolutePath(stem) ? stem + toolExt : toolReg_ + stem + toolExt;
    // The name came from the file-name cell. A plain name goes into the
    // tool register directory; one that brings a directory of its own must
    // stay inside the tool register's or the machine's directories.
    const bool plain = stem.find_first_of("\\/:*?") == std::string::npos &&
                       std::none_of(stem.begin(), stem.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 32; });
    // Empty names make PrepareToolTable report an invalid register name, while ClearToolRegister
    // skips the register.
    if (!plain && !Confined(registerFile, true)) {
      registerFile.clear();
      nominalFile.clear();
      return;
    }
  }
  if (ExtPos(nomReg_) != 0) {
    nominalFile = nomReg_;
  } else {
    std::string nomExt = turn ? ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN")
                              : ReadIniUpper(kProgramSection, "NomMillExt", ".MIL");
    // The nominal file shares the register file's path and stem.
    nominalFile = WithoutExt(registerFile) + nomExt;
  }
}

bool MachineFiles::PrepareToolTable(std::string& tableFile, bool& exists) {
  exists = false;
  bool toolName = IsToolFileName();
  // For a program name, the program file is looked up directly, then by revision, then in the
  // alternative directories when the name has no backslash.
  if (!toolName) {
    std::string name = FileNameField();
    if (ExtPos(name) == 0) name += ctx_.Extension();
    resolvedPath_ = ResolveDirectory(true, name) + name;
    bool found = HostFs::FileExists(resolvedPath_);
    if (!found && revision_ > 0)
      found = FindRevision(ResolveDirectory(true, name), name, resolvedPath_);
    if (!found && altDirectories_ && name.find('\\') == std::string::npos &&
        FindInAltDirectories(name))
      resolvedPath_ = name;
  }
  std::string registerFile, nominalFile;
  ToolFileNames(toolProtocol_.Lathe(), toolProtocol_.Total(), registerFile, nominalFile);
  // For a tool file name, the register itself is the resolved path.
  if (toolName) resolvedPath_ = registerFile;
  exists = HostFs::FileExists(registerFile);
  tableFile = tempPrefix_ + "TOL";
  // Cleared so that AutoToolDue stays false until a program is sent again.
  lastProgramSent_.clear();

  // Cleared before writing, so a failed table leaves no records for ClearToolRegister to touch.
  toolsSent_.clear();

  const ChannelServices::ToolTableWriter& writer = ctx_.Services().toolTableWriter;
  std::string message;
  bool ok = false;
  if (registerFile.empty()) {
    message = "Ugyldig navn p\xE5 verkt\xF8yregister: " + FileNameField();
  } else if (writer) {
    ToolTableJob job;
    job.protocol = toolProtocol_;
    job.registerFile = registerFile;
    job.nominalFile = nominalFile;
    job.tableFile = tableFile;
    job.lengthOffset = lengthOffset_;
    job.radiusOffset = radiusOffset_;
    job.toolDiv = toolDiv_;
    job.templates = {firstToolLine_, toolLine_, lastToolLine_, emptyToolLine_};
    // The program file is passed only when the name was a program, not a tool register.
    job.programFile = toolName ? std::string() : resolvedPath_;
    ToolTableResult result = writer(job);
    ok = result.ok;
    message = result.message;
    // The writer may name another file to send instead of the table file.
    if (ok && !result.sendFile.empty()) tableFile = result.sendFile;
    toolsSent_ = std::move(result.sent);
  } else {
    message = "Verkt\xF8ytabeller kan ikke lages i denne installasjonen";
  }
  if (!message.empty()) ctx_.ReportStatusNow(StatusGrid::kMessage, message);
  return ok;
}

bool MachineFiles::ClearToolRegister(bool expire) {
  std::string registerFile, nominalFile;
  ToolFileNames(toolProtocol_.Lathe(), toolProtocol_.Total(), registerFile, nominalFile);
  bool ok = false;
  // Total registers win over lathe, and lathe over mill, as in ToolFileNames.
  const RegisterKind kind = toolProtocol_.Total()   ? RegisterKind::kTotalTool
                            : toolProtocol_.Lathe() ? RegisterKind::kLatheTool
                                                    : RegisterKind::kMillTool;
  // A register is a file: a setting that names a directory never deletes
  // it. Only the records the table was written from are touched; a tool
  // measured while the table was on its way stays as it came.
  if (!registerFile.empty() && HostFs::FileExists(registerFile))
    ok = expire ? ExpireSent(kind, registerFile, toolsSent_)
                : DeleteSent(kind, registerFile, toolsSent_);
  // The sent records are dropped whether or not clearing worked, so a second call touches nothing.
  toolsSent_.clear();
  if (!ok)
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Umulig \xE5 slette verkt\xF8ydata - " + toolReg_);
  return ok;
}

bool MachineFiles::AfterSend(bool toolDataSent) {
  bool ok = true;
  if (toolDataSent) {
    lastProgramSent_.clear();
    // Deleting and expiring apply only after tool data was sent; ClearToolRegister is told which
    // of the two.
    if (toolProtocol_.deleteAfter || toolProtocol_.expireAfter)
      ok = ClearToolRegister(toolProtocol_.expireAfter);
  } else {
    // The program's name is kept for AutoToolDue.
    lastProgramSent_ = FileNameField();
    if (IsSiteProfile() && lastProgramSent_.find("\\UTVIKLING\\") != std::string::npos)
      HostFs::DeleteFile(sentPath_);
  }
  return ok;
}

bool MachineFiles::AutoToolDue() {
  // Due only when the field still shows the last program sent and its tool register exists.
  if (!autoToolLoad_ || FileNameField() != lastProgramSent_) return false;
  std::string registerFile, nominalFile;
  ToolFileNames(toolProtocol_.Lathe(), toolProtocol_.Total(), registerFile, nominalFile);
  return HostFs::FileExists(registerFile);
}

void MachineFiles::TrackLineEnd(unsigned char byte) {
  // State 0: no line end seen yet. A CR moves to 1, and a lone LF to 4. After CR LF (state 2),
  // another CR or LF gives 4, and any other byte gives 3. So "G1\r\nX" ends in 3, while "G1\n" and
  // "G1\r\r" end in 4. States 3 and 4 never change.
  switch (lineEndState_) {
    case 0:
      if (byte == '\r') lineEndState_ = 1;
      if (byte == '\n') lineEndState_ = 4;
      break;
    case 1:
      lineEndState_ = byte == '\n' ? 2 : 4;
      break;
    case 2:
      lineEndState_ = (byte == '\r' || byte == '\n') ? 4 : 3;
      break;
    default:
      break;
  }
}

bool MachineFiles::FinishHeldVersion(const std::string& dir, const std::string& name,
                                     const std::string& found) {
  const std::string program = AtomicFile::HeldFileName(name);
  // A name that HeldFileName does not match is no held version.
  if (program.empty()) return false;
  const std::string held = dir + name, target = dir + program;
  // Without the program there is no version to put it behind: it is kept
  // in the backup directory like any leftover.
  if (!HostFs::FileExists(target)) return false;
  // Both names on one file: the store ended before the new version took the name.
  if (HostFs::SameFile(held, target)) {
    // The store ended before the new version took the name: the program
    // still is this file, and the second name goes.
    if (!HostFs::DeleteFile(held)) return false;
    ctx_.LogNotice(found + " - samme fil som " + HostFs::ShownPath(target) + ", fjernet");
    return true;
  }
  // The new version is in place; the store ended before the previous one
  // became the backup. That is done now, as the store would have done it.
  // Should that fail, the file stays for the next start to try again.
  StoreFor(dir, target).Retire(held);
  const bool left = HostFs::FileExists(held);
  ctx_.LogNotice(found + (left ? " - kunne ikke bli backup av " : " - forrige versjon av ") +
                 HostFs::ShownPath(target) +
                 (left ? ", filen er latt ligge" : ", lagt i backupene"));
  // True even when the file stays, so it is not moved to the backup directory as well.
  return true;
}

void MachineFiles::RescueStoreLeftovers() {
  // Stores put their temporary files beside the target, in the directory
  // part of the main and secondary directory text.
  std::vector<std::string> dirs;
  // The directory parts of the main and second directory texts are collected once each, compared
  // in host form.
  for (const std::string& d : {ctx_.MachineDirectory(), ctx_.SecondDirectory()}) {
    std::string dir = ExtractFilePath(d);
    bool seen = false;
    for (const std::string& other : dirs)
      seen = seen || HostFs::ToHost(other) == HostFs::ToHost(dir);
    if (!dir.empty() && !seen) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs) {
    AtomicFile::RescueLeftovers(dir, [&](const std::string& name) {
      std::string source = dir + name;
      std::uint64_t size = 0;
      HostFs::FileSize(source, size);
      std::string found = "Rest etter avbrutt lagring: " + HostFs::ShownPath(source) + " (" +
                          std::to_string(size) + " byte)";
      // A held version that could be finished needs no move.
      if (FinishHeldVersion(dir, name, found)) return;
      // Never deleted: it may be the only copy of a program. It goes to the
      // backup directory under the next free number instead.
      std::string target;
      // Opening reserves the next backup number; the empty file is closed, and the leftover is
      // renamed onto that name.
      std::FILE* reserved = OpenBackupTarget("", target);
      if (!reserved) {
        ctx_.LogNotice(found + " - backupkatalogen kan ikke brukes, filen er latt ligge");
        return;
      }
      std::fclose(reserved);
      const std::string shown = HostFs::ShownPath(target);
      if (!HostFs::Rename(source, target, true)) {
        int e = errno;
        // The reservation goes again when the move fails.
        HostFs::DeleteFile(target);
        // Another channel sharing the directory may have taken it first.
        if (HostFs::FileExists(source))
          ctx_.LogNotice(found + " - kan ikke flyttes til " + shown + ": " + std::strerror(e));
        return;
      }
      ctx_.LogNotice(found + " - flyttet til " + shown);
      // The row tells operators where the leftover went.
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Rest etter avbrutt lagring flyttet til " + shown);
    });
  }
}

}  // namespace tavo
