/*
 * Exchanges program files through two directories. Send copies the program named in the file-name
 * cell from the machine directory into outDir_ and records the copy's time in copies_. Look takes
 * files that have settled in inDir_ and either uploads each through the FTP service or, in file
 * mode, stores it into the machine's second directory, deleting the source after success. Tidy
 * deletes this channel's copies once they outlive kCopyLifetime. copies_ links the three:
 * TakeIncoming skips those names when both directories are one, and RemoveOwnCopies ages them out.
 * Each transfer is noted with its file's SHA-256 and size.
 */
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
  // Example: "/data/in//" becomes "/data/in"; a lone "/" is kept, as the loop stops at one
  // character.
  std::string host = HostFs::ToHost(dirText);
  while (host.size() > 1 && host.back() == '/')
    host.pop_back();
  return host;
}

// The name part of a path text (after the last "\" or "/").
std::string NamePart(const std::string& text) {
  // Example: "SUB\\P1.NC" gives "P1.NC"; a text with no separator is returned whole.
  size_t p = text.find_last_of("\\/");
  return p == std::string::npos ? text : text.substr(p + 1);
}

}  // namespace

std::string ExchangeDirectoryChannel::DefaultHost() {
  return "127.0.0.1:" + std::to_string(ReadIniInt("FTPServer", "Port", 21));
}

ExchangeDirectoryChannel::ExchangeDirectoryChannel(int machine, ChannelLinks links,
                                                   std::string section)
    : DirectoryChannel(machine, std::move(links), std::move(section)) {
  const std::string& sec = ctx_.SectionName();
  const SectionSettings& set = ctx_.Settings();
  std::string ftpDir = set.Upper("FtpKatalog", ctx_.MachineDirectory());
  outDir_ = IncludeTrailingDelimiter(set.Upper("UtvKatalog", ftpDir));
  // The defaults chain: with none of the three keys set, inDir_ and outDir_ both equal the machine
  // directory, which IncomingAllowed then refuses.
  inDir_ = IncludeTrailingDelimiter(set.Upper("UtvKatalog2", outDir_));
  // Protokoll is a key of every machine section (the engine's table).
  fileMode_ = ReadIniUpper(sec, "Protokoll", "").find("FIL") != std::string::npos;
  host_ = set.Notation("FtpServer", set.Notation("Server", DefaultHost()));
  user_ = set.Notation("FtpUser", set.Notation("User"));
  tickMs_ = set.BoundedInt("TimeMultiplier");
  incomingAllowed_ = IncomingAllowed(incomingRefusal_);
}

bool ExchangeDirectoryChannel::IncomingAllowed(std::string& why) const {
  // Every file found in the incoming directory is deleted once it has gone
  // on; the machine's program archive must never be drained that way.
  std::string in = DirectoryKey(inDir_);
  if (in == DirectoryKey(ctx_.MachineDirectory())) {
    why = "UtvKatalog2 er maskinens Katalog - innkommende filer hentes ikke";
    return false;
  }
  // The second directory matters only in file mode, where StoreFiles writes into it.
  if (fileMode_ && in == DirectoryKey(ctx_.SecondDirectory())) {
    why = "UtvKatalog2 er maskinens Katalog2 - innkommende filer hentes ikke";
    return false;
  }
  return true;
}

void ExchangeDirectoryChannel::Started() {
  if (!incomingAllowed_) ctx_.ReportStatusNow(StatusGrid::kMessage, incomingRefusal_);
}

bool ExchangeDirectoryChannel::Send() {
  return CopyToOutgoing();
}

bool ExchangeDirectoryChannel::Look() {
  return incomingAllowed_ && TakeIncoming();
}

void ExchangeDirectoryChannel::Tidy(bool all) {
  RemoveOwnCopies(all);
}

bool ExchangeDirectoryChannel::CopyToOutgoing() {
  std::string name = ctx_.GetStatusCell(StatusGrid::kFileName);
  // A cell of only spaces empties here (find gives npos), and the next erase, at npos + 1 = 0,
  // leaves it empty.
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Intet filnavn valgt");
    return false;
  }
  std::string source = ctx_.MachineDirectory() + name;
  // Only the name part is kept: "SUB\\P1.NC" lands as outDir_ + "P1.NC".
  std::string target = outDir_ + NamePart(name);
  ctx_.ReportStatus(StatusGrid::kStatus, "Kopierer " + name);
  // The name may come from a terminal: it must stay in the machine's directory.
  std::string sourceHost;
  const bool allowed = HostFs::Confine(source, {ctx_.MachineDirectory()}, sourceHost);
  ctx_.BeginNote(TransferDirection::kOut, HostFs::ShownPath(allowed ? sourceHost : source));
  if (!allowed) {
    ctx_.SetNoteResult(TransferResult::kRefused);
    ctx_.ReportStatus(StatusGrid::kMessage, source + " -> " + target + ": ugyldig filnavn");
    return false;
  }
  if (!HostFs::CopyFile(sourceHost, target, false)) {
    // A source that exists but failed to copy is noted as cut; a missing one as refused.
    ctx_.SetNoteResult(HostFs::FileExists(sourceHost) ? TransferResult::kCut
                                                      : TransferResult::kRefused);
    ctx_.ReportStatus(StatusGrid::kMessage, source + " -> " + target + ": " + LastErrorText());
    return false;
  }
  NoteFileOf(target);
  ctx_.SetNoteResult(TransferResult::kSent);
  auto now = std::chrono::system_clock::now();
  // Both the file time and the upper-cased key are set so RemoveOwnCopies can age the copy and
  // TakeIncoming can skip it.
  HostFs::SetFileTime(target, now);
  copies_[AnsiUpper(NamePart(name))] = now;
  ctx_.LogCopyEvent(source, target);
  ctx_.ReportStatus(StatusGrid::kStatus, "Fil kopiert");
  return true;
}

bool ExchangeDirectoryChannel::TakeIncoming() {
  std::vector<std::string> found, names;
  if (!HostFs::FindFiles(inDir_ + "*.*", found, true)) return false;
  // With one shared directory, this channel's own outgoing copies must not be taken as incoming
  // and sent back.
  bool shared = DirectoryKey(inDir_) == DirectoryKey(outDir_);
  auto now = std::chrono::system_clock::now();
  for (const std::string& name : found) {
    if (name.empty() || name[0] == '.') continue;
    if (shared && copies_.count(AnsiUpper(name))) continue;
    // A file still being written waits for the next pass.
    std::chrono::system_clock::time_point written;
    // A file whose time cannot be read is also skipped; each pass looks at it again.
    if (!HostFs::FileTime(inDir_ + name, written) || now - written < kSettleTime) continue;
    names.push_back(name);
  }
  if (names.empty()) return false;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Nye filer ankommet");
  if (fileMode_)
    StoreFiles(names);
  else
    UploadFiles(names);
  return true;
}

void ExchangeDirectoryChannel::UploadFiles(const std::vector<std::string>& names) {
  const auto& upload = ctx_.Services().ftpUpload;
  if (!upload) {
    ctx_.ReportStatus(StatusGrid::kMessage, "FTP-klienten er ikke tilgjengelig");
    return;
  }
  ctx_.ReportStatus(StatusGrid::kStatus, "Ftp Connect");
  for (const std::string& name : names) {
    if (Terminated()) return;
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender " + name);
    // What goes is hashed before it goes: the file is deleted once it has.
    ctx_.BeginNote(TransferDirection::kOut, HostFs::ShownPath(inDir_ + name));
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
      ctx_.DropNote();
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending feilet " + name);
      ctx_.ReportStatus(StatusGrid::kMessage, error);
      return;
    }
    ctx_.LogSentEvent(inDir_ + name, name);
    // A file that cannot be deleted is reported, but the upload still counts as done; it is found
    // again on the next pass.
    if (!HostFs::DeleteFile(inDir_ + name))
      ctx_.ReportStatus(StatusGrid::kMessage, "Kunne ikke slette " + inDir_ + name);
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Sendt " + name);
    ctx_.WriteNote(true);
  }
}

void ExchangeDirectoryChannel::StoreFiles(const std::vector<std::string>& names) {
  const auto& store = ctx_.Services().ftpStore;
  if (!store) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Lagringen er ikke tilgjengelig");
    return;
  }
  std::string targetHost = HostFs::ToHost(ctx_.SecondDirectory());
  // Without the target directory no name is tried; the files wait for the next pass.
  if (!HostFs::DirectoryExists(targetHost) && !HostFs::ForceDirectories(targetHost)) {
    ctx_.ReportStatus(StatusGrid::kMessage, LastErrorText() + " (" + ctx_.SecondDirectory() + ")");
    return;
  }
  for (const std::string& name : names) {
    if (Terminated()) return;
    ctx_.SetStatusCell(StatusGrid::kFileName, name, false);
    ctx_.ReportStatus(StatusGrid::kStatus, "Fil mottatt");
    // Hashed before the store, which may move the file.
    ctx_.BeginNote(TransferDirection::kIn, HostFs::ShownPath(inDir_ + name));
    std::string digest;
    std::uint64_t size = 0;
    // Hashed only when a note is open; otherwise digest stays empty and size 0.
    if (ctx_.NoteOpen()) Sha256OfFile(inDir_ + name, digest, size);
    std::string stored, message;
    if (!store(Machine(), HostFs::ToHost(inDir_ + name), name, targetHost, stored, message)) {
      // The file stays and is tried again with the next pass.
      ctx_.DropNote();
      ctx_.ReportStatus(StatusGrid::kStatus, "Kopiering feilet " + name);
      ctx_.ReportStatus(StatusGrid::kMessage, message);
      continue;
    }
    // The note names the stored file, which may differ from the incoming name.
    ctx_.SetNoteFile(HostFs::ShownPath(ctx_.SecondDirectory() + stored), size, digest);
    ctx_.LogCopyEvent(inDir_ + name, ctx_.SecondDirectory() + stored);
    if (!HostFs::DeleteFile(inDir_ + name))
      ctx_.ReportStatus(StatusGrid::kMessage, "Kunne ikke slette " + inDir_ + name);
    if (stored != name) ctx_.SetStatusCell(StatusGrid::kFileName, stored, false);
    ctx_.ReportStatus(StatusGrid::kStatus, "Fil lagret");
    if (!message.empty()) ctx_.ReportStatus(StatusGrid::kMessage, message);
    ctx_.SetNoteResult(TransferResult::kReceived);
    ctx_.WriteNote(true);
  }
}

void ExchangeDirectoryChannel::NoteFileOf(const std::string& path) {
  if (!ctx_.NoteOpen()) return;
  std::string digest;
  std::uint64_t size = 0;
  if (Sha256OfFile(path, digest, size)) ctx_.SetNoteFile("", size, digest);
}

// A copy whose file is gone stays listed until kCopyLifetime after its copy time. A present file
// younger than that by its file time is kept. Any other is deleted; if deletion fails the entry
// stays and is tried at the next Tidy. With all, every listed copy still present is deleted
// whatever its age, with no message.
void ExchangeDirectoryChannel::RemoveOwnCopies(bool all) {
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
      if (!all) ctx_.ReportStatus(StatusGrid::kMessage, it->first + " fjernet");
      it = copies_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tavo
