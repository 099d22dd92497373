/*
 * Post-processes finished uploads on a worker thread and moves the results into the machine's
 * directories. Add queues an entry under the mutex with a fresh id. The worker started by Start
 * wakes every interval, or sooner on Stop, and calls RunOnce while the queue holds entries.
 * RunOnce works on a copy taken under the lock, then removes or updates each entry by its id.
 * Process reads the machine's settings anew for every attempt and dispatches on the entry's type:
 * a name taken from the content, a Mazak move, forwarding to the machine's FTP server, or a plain
 * copy.
 */
#include "servers/ftp/post_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "servers/ftp/ftp_backups.h"
#include "servers/ftp/ftp_client.h"
#include "servers/ftp/ftp_path.h"
#include "servers/ftp/ftp_settings.h"

namespace tavo {
namespace {

std::string ReadHead(const std::string& host, size_t max) {
  std::string head;
  int fd = HostFs::OpenFd(host, O_RDONLY);
  if (fd < 0) return head;
  head.resize(max);
  // A single read returns at most max bytes; if the file cannot be opened or the read fails, the
  // result is empty.
  ssize_t n = ::read(fd, head.data(), max);
  ::close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

bool NameChar(unsigned char c) {
  // Bytes from 0xC0 upward count as name characters, so accented letters survive in names.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c >= 0xC0;
}

std::string ExtOf(const std::string& name) {
  size_t p = ExtPos(name);
  return p == 0 ? std::string() : name.substr(p - 1);
}

// Copies the upload into dir under name (backups kept); false with error.
bool CopyInto(const FtpPostEntry& e, const FtpMachineSettings& ms, const std::string& dir,
              const std::string& name, std::string& error) {
  std::string target = dir + "/" + name;
  if (FtpProgramStore(ms, target).CommitCopy(e.tempFile)) return true;
  error = LastErrorText() + " (" + target + ")";
  return false;
}

bool NamedFromContent(const FtpPostEntry& e, const FtpMachineSettings& ms, const std::string& start,
                      const std::string& stop, std::string& stored, std::string& error) {
  // Fallback order: a name from the content, then the client's name, then "0000". For example,
  // content "(O1234)" with client name "x.tap" gives "O1234", which takes the extension ".tap" and
  // then goes through StoredName.
  std::string name = FtpPostQueue::NameFromContent(ReadHead(e.tempFile, 250), start, stop);
  if (name.empty()) name = e.fileName;
  if (name.empty()) name = "0000";
  if (ExtPos(name) == 0) name += ExtOf(e.fileName);
  name = ms.StoredName(name);
  if (CopyInto(e, ms, e.directory, name, error)) {
    stored = name;
    return true;
  }
  std::string first = error;
  // If storing under the content-derived name fails, the file is stored under the client's name
  // instead. The call still counts as a success, but the first error is kept as the message that
  // RunOnce logs.
  if (name != e.fileName && CopyInto(e, ms, e.directory, e.fileName, error)) {
    stored = e.fileName;
    error = first;  // reported, though the file is stored
    return true;
  }
  error = "Ugyldig filnavn: " + e.directory + "/" + name;
  return false;
}

bool Mazak(const FtpPostEntry& e, const FtpMachineSettings& ms, std::string& stored,
           std::string& error) {
  std::string prefix = ReadIniUpper(kProgramSection, "Prefiks", "A-");
  // The directory is upper-cased and given a trailing "/", so a UT or INN component matches
  // whether it is the last component or one in the middle; with the default prefix, the searches
  // are for "/A-UT/" and "/A-INN/".
  std::string dir = AnsiUpper(e.directory) + "/";
  if (dir.find("/" + prefix + "UT/") == std::string::npos &&
      dir.find("/" + prefix + "INN/") == std::string::npos) {
    // A plain transfer: with directory backups the files of the previous
    // batch move into the directory's Backup1 first.
    std::string note;
    FtpDirectoryBackupTimed(e.directory, ms.backupDirs, note);
    stored = e.fileName;
    if (!CopyInto(e, ms, e.directory, e.fileName, error)) return false;
    // On success, error carries the message that RunOnce shows, not a failure.
    error = note.empty() ? "Standard FTP-overf\xF8ring" : note;
    return true;
  }
  std::string head = ReadHead(e.tempFile, 250);
  std::string target;
  // The target directory is the text after the first '(' that follows the first ':' at or beyond
  // byte 80, up to the next space or ')'. A colon at byte 90 followed by "(A-UT)" gives "A-UT";
  // with no closing mark, the text runs to the end of the head.
  if (head.size() > 80) {
    size_t colon = head.find(':', 80);
    size_t open = colon == std::string::npos ? colon : head.find('(', colon);
    if (open != std::string::npos) {
      size_t end = head.find_first_of(" )", open + 1);
      target = head.substr(open + 1, end == std::string::npos ? end : end - open - 1);
    }
  }
  if (target.empty()) target = prefix + "FEIL";
  FtpPath resolved;
  std::string host;
  // The target must resolve as an FTP path, must not be the root, and must stay under the machine
  // root once mapped to a host path.
  if (!FtpPath().Resolve(target, resolved) || resolved.IsRoot() ||
      !FtpConfine(resolved.PathText(ms.root), ms.root, host)) {
    error = "Mazak flytting feilet: ugyldig katalog " + target;
    return false;
  }
  if (!HostFs::DirectoryExists(host) && !HostFs::ForceDirectories(host)) {
    error = "Mazak flytting feilet: " + LastErrorText() + " (" + host + ")";
    return false;
  }
  stored = e.fileName;
  if (CopyInto(e, ms, host, e.fileName, error)) {
    error = "Mazak Smart FTP-overf\xF8ring";
    return true;
  }
  error = "Mazak flytting feilet: " + error;
  return false;
}

}  // namespace

std::string FtpPostQueue::NameFromContent(const std::string& head, const std::string& start,
                                          const std::string& stop) {
  size_t from = 0;
  if (!start.empty()) {
    // A non-empty start code that does not occur means there is no name. An empty start code reads
    // from the first byte.
    size_t p = head.find(start);
    if (p == std::string::npos) return {};
    from = p + start.size();
  }
  size_t to = stop.empty() ? std::string::npos : head.find(stop, from);
  // Example: head "%\n(P123 ROUGH)" with start "(" and stop ")" gives "P123 ROUGH", which the loop
  // below cuts to "P123".
  std::string text = head.substr(from, to == std::string::npos ? to : to - from);
  size_t n = 0;
  while (n < text.size() && NameChar(static_cast<unsigned char>(text[n])))
    ++n;
  text.resize(n);
  // Dots alone are no name.
  if (text.find_first_not_of('.') == std::string::npos) return {};
  return text;
}

bool FtpPostQueue::Process(const FtpPostEntry& e, std::string& stored, std::string& error) {
  // Settings are read for every attempt, so an edited setting applies when a failed entry is
  // retried.
  FtpMachineSettings ms = FtpMachineSettings::Read(e.machine);
  if (e.type == "KOMMENTARER") return NamedFromContent(e, ms, "(", ")", stored, error);
  if (e.type == "PARENTESER") return NamedFromContent(e, ms, "(S)(", ")", stored, error);
  if (e.type == "STANDARD")
    return NamedFromContent(e, ms, ms.startCode, ms.stopCode, stored, error);
  if (e.type == "MAZAK") return Mazak(e, ms, stored, error);
  if (e.type == "FORWARD") {
    stored = e.fileName;
    if (!FtpUpload(FtpClientSettings::Read(true), ms.ftpServer, e.directory, "QXVMZ", e.tempFile,
                   e.fileName, error))
      return false;
    error = "Fil videresendt";
    return true;
  }
  // An FTPTEMP entry and an entry of any other type are both stored under the client's name. For
  // any other type, the success also carries a message.
  stored = e.fileName;
  if (e.type == "FTPTEMP") return CopyInto(e, ms, e.directory, e.fileName, error);
  if (!CopyInto(e, ms, e.directory, e.fileName, error)) return false;
  error = "FTPFilNavn er ugyldig";
  return true;
}

void FtpPostQueue::Start(std::chrono::milliseconds interval) {
  // A second Start while the worker runs does nothing and keeps the first interval.
  if (worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // stop_ is reset under the lock, so a new worker starts even after an earlier Stop.
    stop_ = false;
  }
  worker_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // The predicate ends the wait early once Stop sets stop_, and also guards against spurious
      // wake-ups.
      wake_.wait_for(lock, interval, [this] { return stop_; });
      if (stop_ || entries_.empty()) continue;
      // The lock is released while RunOnce works, so Add, Size and Stop are not held up by file
      // copies or uploads.
      lock.unlock();
      RunOnce();
      lock.lock();
    }
  });
}

void FtpPostQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the mutex before the notify, so the worker cannot check the flag and then
    // miss the wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  // The join waits for any RunOnce in progress to finish; the destructor relies on this through
  // Stop.
  if (worker_.joinable()) worker_.join();
}

void FtpPostQueue::Add(FtpPostEntry entry) {
  std::lock_guard lock(mutex_);
  // Ids rise from 1 and are never reused, so RunOnce can find its entry again even after Adds have
  // happened meanwhile.
  entry.id = nextId_++;
  entries_.push_back(std::move(entry));
}

std::size_t FtpPostQueue::Size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void FtpPostQueue::RunOnce() {
  std::vector<FtpPostEntry> work;
  {
    std::lock_guard lock(mutex_);
    // Entries added after this copy wait until the next run.
    work.assign(entries_.begin(), entries_.end());
  }
  for (FtpPostEntry& e : work) {
    std::string stored, error;
    bool ok = Process(e, stored, error);
    bool drop = ok;
    if (ok) {
      std::uint64_t size = 0;
      // The size is taken before the temp file is deleted. For FORWARD it is the temp file's size,
      // because nothing was stored locally.
      HostFs::FileSize(e.type == "FORWARD" ? e.tempFile : e.directory + "/" + stored, size);
      HostFs::DeleteFile(e.tempFile);
      log_.Show(e.machine, 1, stored);
      log_.Show(e.machine, 2, "Fil lagret");
      log_.Show(e.machine, 3, error);
      log_.Show(e.machine, 4, std::to_string(size));
    } else if (++e.attempts >= kMaxAttempts) {
      drop = true;
      log_.Show(e.machine, 2, "Etterbehandling feilet");
      log_.Show(e.machine, 3, error + " - filen ligger i " + e.tempFile);
    } else {
      // A failure that will be retried is reported under machine 0.
      log_.Show(0, 3, "Etterbehandling: " + error);
    }
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id != e.id) continue;
      if (drop)
        entries_.erase(it);
      else
        it->attempts = e.attempts;
      break;
    }
  }
}

}  // namespace tavo
