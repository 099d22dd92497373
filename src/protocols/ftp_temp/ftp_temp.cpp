#include "protocols/ftp_temp/ftp_temp.h"

#include <algorithm>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/shared_routines.h"
#include "core/win1252.h"

namespace tavo {
namespace {

constexpr const char* kPassword = "QXVMZ";

// A directory's host path without its final separator, for comparing two
// directory texts.
std::string DirectoryKey(const std::string& dirText) {
  std::string host = HostFs::ToHost(dirText);
  while (host.size() > 1 && host.back() == '/')
    host.pop_back();
  return host;
}

// The name part of a path text (after the last "\" or "/").
std::string NamePart(const std::string& text) {
  size_t p = text.find_last_of("\\/");
  return p == std::string::npos ? text : text.substr(p + 1);
}

}  // namespace

std::string TFtpTemp::DefaultHost() {
  return "127.0.0.1:" + std::to_string(ReadIniInt("FTPServer", "Port", 21));
}

TFtpTemp::TFtpTemp(int machine, ChannelLinks links, std::string section)
    : TLogg(machine, std::move(links), std::move(section)) {
  const std::string& sec = SectionName();
  const SectionSettings& set = Settings();
  std::string ftpDir = set.Upper("FtpKatalog", MachineDirectory());
  outDir_ = IncludeTrailingDelimiter(set.Upper("UtvKatalog", ftpDir));
  inDir_ = IncludeTrailingDelimiter(set.Upper("UtvKatalog2", outDir_));
  // Protokoll is a key of every machine section (the engine's table).
  fileMode_ = ReadIniUpper(sec, "Protokoll", "").find("FIL") != std::string::npos;
  host_ = set.Notation("FtpServer", set.Notation("Server", DefaultHost()));
  user_ = set.Notation("FtpUser", set.Notation("User"));
  tickMs_ = set.BoundedInt("TimeMultiplier");
  incomingAllowed_ = IncomingAllowed(incomingRefusal_);
}

bool TFtpTemp::IncomingAllowed(std::string& why) const {
  // Every file found in the incoming directory is deleted once it has gone
  // on; the machine's program archive must never be drained that way.
  std::string in = DirectoryKey(inDir_);
  if (in == DirectoryKey(MachineDirectory())) {
    why = "UtvKatalog2 er maskinens Katalog - innkommende filer hentes ikke";
    return false;
  }
  if (fileMode_ && in == DirectoryKey(SecondDirectory())) {
    why = "UtvKatalog2 er maskinens Katalog2 - innkommende filer hentes ikke";
    return false;
  }
  return true;
}

void TFtpTemp::Execute() {
  ReportStatusNow(StatusGrid::kStatus, "Venter p\xE5 filer");
  if (!incomingAllowed_) ReportStatusNow(StatusGrid::kMessage, incomingRefusal_);
  int pass = 0;
  while (!Terminated()) {
    for (int t = 0; t < kTicksPerPass && !Terminated(); ++t) {
      TakeRequests();
      SleepWhileRunning(tickMs_);
    }
    if (Terminated()) break;
    if (incomingAllowed_ && TakeIncoming())
      ReportStatusNow(StatusGrid::kStatus, "Venter p\xE5 filer");
    if (++pass % kPassesPerCleanUp == 0) RemoveOwnCopies(false);
  }
  ReportStatusNow(StatusGrid::kStatus, "Avslutter");
  RemoveOwnCopies(true);
}

void TFtpTemp::TakeRequests() {
  FetchRequests();
  MesgType& requests = Copy();
  if (!requests.sendRequest) return;
  requests.sendRequest = false;
  TransferStart();
  bool ok = CopyToOutgoing();
  TransferEnd();
  requests.resultCode = ok ? kResultDone : kResultFailed;
  PostResults();
}

bool TFtpTemp::CopyToOutgoing() {
  std::string name = GetStatusCell(StatusGrid::kFileName);
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.empty()) {
    ReportStatus(StatusGrid::kMessage, "Intet filnavn valgt");
    return false;
  }
  std::string source = MachineDirectory() + name;
  std::string target = outDir_ + NamePart(name);
  ReportStatus(StatusGrid::kStatus, "Kopierer " + name);
  // The name may come from a terminal: it must stay in the machine's directory.
  std::string sourceHost;
  const bool allowed = HostFs::Confine(source, {MachineDirectory()}, sourceHost);
  BeginNote(TransferDirection::kOut, HostFs::ShownPath(allowed ? sourceHost : source));
  if (!allowed) {
    SetNoteResult(TransferResult::kRefused);
    ReportStatus(StatusGrid::kMessage, source + " -> " + target + ": ugyldig filnavn");
    return false;
  }
  if (!HostFs::CopyFile(sourceHost, target, false)) {
    SetNoteResult(HostFs::FileExists(sourceHost) ? TransferResult::kCut : TransferResult::kRefused);
    ReportStatus(StatusGrid::kMessage, source + " -> " + target + ": " + LastErrorText());
    return false;
  }
  NoteFileOf(target);
  SetNoteResult(TransferResult::kSent);
  auto now = std::chrono::system_clock::now();
  HostFs::SetFileTime(target, now);
  copies_[AnsiUpper(NamePart(name))] = now;
  LogCopyEvent(source, target);
  ReportStatus(StatusGrid::kStatus, "Fil kopiert");
  return true;
}

bool TFtpTemp::TakeIncoming() {
  std::vector<std::string> found, names;
  if (!HostFs::FindFiles(inDir_ + "*.*", found, true)) return false;
  bool shared = DirectoryKey(inDir_) == DirectoryKey(outDir_);
  auto now = std::chrono::system_clock::now();
  for (const std::string& name : found) {
    if (name.empty() || name[0] == '.') continue;
    if (shared && copies_.count(AnsiUpper(name))) continue;
    // A file still being written waits for the next pass.
    std::chrono::system_clock::time_point written;
    if (!HostFs::FileTime(inDir_ + name, written) || now - written < kSettleTime) continue;
    names.push_back(name);
  }
  if (names.empty()) return false;
  ReportStatusNow(StatusGrid::kStatus, "Nye filer ankommet");
  if (fileMode_)
    StoreFiles(names);
  else
    UploadFiles(names);
  return true;
}

void TFtpTemp::UploadFiles(const std::vector<std::string>& names) {
  const auto& upload = Services().ftpUpload;
  if (!upload) {
    ReportStatus(StatusGrid::kMessage, "FTP-klienten er ikke tilgjengelig");
    return;
  }
  ReportStatus(StatusGrid::kStatus, "Ftp Connect");
  for (const std::string& name : names) {
    if (Terminated()) return;
    ReportStatusNow(StatusGrid::kStatus, "Sender " + name);
    // What goes is hashed before it goes: the file is deleted once it has.
    BeginNote(TransferDirection::kOut, HostFs::ShownPath(inDir_ + name));
    NoteFileOf(inDir_ + name);
    ChannelServices::FtpUploadJob job;
    job.host = host_;
    job.user = user_;
    job.password = kPassword;
    job.localHost = HostFs::ToHost(inDir_ + name);
    job.remoteName = name;
    job.passiveDefault = false;
    std::string error;
    if (!upload(job, error)) {
      // The file stays and goes with the next pass; so do the others, as a
      // server that is not there now would only fail them one by one.
      DropNote();
      ReportStatusNow(StatusGrid::kStatus, "Sending feilet " + name);
      ReportStatus(StatusGrid::kMessage, error);
      return;
    }
    LogSentEvent(inDir_ + name, name);
    if (!HostFs::DeleteFile(inDir_ + name))
      ReportStatus(StatusGrid::kMessage, "Kunne ikke slette " + inDir_ + name);
    ReportStatusNow(StatusGrid::kStatus, "Sendt " + name);
    WriteNote(true);
  }
}

void TFtpTemp::StoreFiles(const std::vector<std::string>& names) {
  const auto& store = Services().ftpStore;
  if (!store) {
    ReportStatus(StatusGrid::kMessage, "Lagringen er ikke tilgjengelig");
    return;
  }
  std::string targetHost = HostFs::ToHost(SecondDirectory());
  if (!HostFs::DirectoryExists(targetHost) && !HostFs::ForceDirectories(targetHost)) {
    ReportStatus(StatusGrid::kMessage, LastErrorText() + " (" + SecondDirectory() + ")");
    return;
  }
  for (const std::string& name : names) {
    if (Terminated()) return;
    SetStatusCell(StatusGrid::kFileName, name, false);
    ReportStatus(StatusGrid::kStatus, "Fil mottatt");
    // Hashed before the store, which may move the file.
    BeginNote(TransferDirection::kIn, HostFs::ShownPath(inDir_ + name));
    std::string digest;
    std::uint64_t size = 0;
    if (NoteOpen()) Sha256OfFile(inDir_ + name, digest, size);
    std::string stored, message;
    if (!store(Machine(), HostFs::ToHost(inDir_ + name), name, targetHost, stored, message)) {
      // The file stays and is tried again with the next pass.
      DropNote();
      ReportStatus(StatusGrid::kStatus, "Kopiering feilet " + name);
      ReportStatus(StatusGrid::kMessage, message);
      continue;
    }
    SetNoteFile(HostFs::ShownPath(SecondDirectory() + stored), size, digest);
    LogCopyEvent(inDir_ + name, SecondDirectory() + stored);
    if (!HostFs::DeleteFile(inDir_ + name))
      ReportStatus(StatusGrid::kMessage, "Kunne ikke slette " + inDir_ + name);
    if (stored != name) SetStatusCell(StatusGrid::kFileName, stored, false);
    ReportStatus(StatusGrid::kStatus, "Fil lagret");
    if (!message.empty()) ReportStatus(StatusGrid::kMessage, message);
    SetNoteResult(TransferResult::kReceived);
    WriteNote(true);
  }
}

void TFtpTemp::NoteFileOf(const std::string& path) {
  if (!NoteOpen()) return;
  std::string digest;
  std::uint64_t size = 0;
  if (Sha256OfFile(path, digest, size)) SetNoteFile("", size, digest);
}

void TFtpTemp::RemoveOwnCopies(bool all) {
  auto now = std::chrono::system_clock::now();
  for (auto it = copies_.begin(); it != copies_.end();) {
    std::string path = outDir_ + it->first;
    std::chrono::system_clock::time_point written;
    if (!HostFs::FileTime(path, written)) {
      // Fetched and removed by the machine, or never there any more.
      if (all || now - it->second > kCopyLifetime) {
        it = copies_.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    if (!all && now - written <= kCopyLifetime) {
      ++it;
      continue;
    }
    if (HostFs::DeleteFile(path)) {
      if (!all) ReportStatus(StatusGrid::kMessage, it->first + " fjernet");
      it = copies_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tavo
