/*
 * Backups for a machine's FTP directory. FtpBackupApplies and FtpProgramStore decide whether a
 * file's store keeps generations in the backup directory. FtpDirectoryBackup shifts
 * Backup1..BackupN subdirectories and moves the directory's files into a new Backup1.
 * FtpDirectoryBackupTimed wraps it with one time table per process that all threads share under
 * one mutex.
 */
#include "servers/ftp/ftp_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/shared_routines.h"

namespace tavo {
namespace {

// lstat does not follow links, so a link to a directory is not counted as one, and FtpRemoveTree
// deletes the link itself.
bool IsRealDirectory(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool FtpBackupApplies(const FtpMachineSettings& ms, const std::string& hostPath) {
  if (ms.backupFiles <= 0 || ms.backupDir.size() < 3 || !HostFs::DirectoryExists(ms.backupDir))
    return false;
  std::string dir = HostFs::ToHost(ms.backupDir);
  // The trailing slash keeps a sibling such as /data/bakery/x from counting as inside /data/bak.
  if (!dir.ends_with('/')) dir += '/';
  return !hostPath.starts_with(dir);
}

ProgramStore FtpProgramStore(const FtpMachineSettings& ms, const std::string& hostPath) {
  BackupPolicy policy;
  if (FtpBackupApplies(ms, hostPath)) {
    policy.generations = ms.backupFiles;
    policy.backupDir = ms.backupDir;
  }
  return ProgramStore(hostPath, std::move(policy));
}

bool FtpRemoveTree(const std::string& dirHost) {
  std::vector<std::string> names;
  // If the listing fails, only the removal of the directory itself is tried.
  if (HostFs::FindFiles(dirHost + "/*", names, false)) {
    for (const std::string& n : names) {
      if (n == "." || n == "..") continue;
      std::string p = dirHost + "/" + n;
      if (IsRealDirectory(p)) {
        if (!FtpRemoveTree(p)) return false;
      } else if (!HostFs::DeleteFile(p)) {
        return false;
      }
    }
  }
  return HostFs::RemoveDirectory(dirHost);
}

bool FtpDirectoryBackup(const std::string& dirHost, int n, std::string& error) {
  auto gen = [&](int k) { return dirHost + "/Backup" + std::to_string(k); };
  // With n 3: Backup3 is deleted, Backup2 becomes Backup3, Backup1 becomes Backup2, and then a new
  // Backup1 gets the files.
  if (HostFs::DirectoryExists(gen(n)) && !FtpRemoveTree(gen(n))) {
    error = LastErrorText();
    return false;
  }
  for (int k = n; k >= 2; --k)
    if (HostFs::DirectoryExists(gen(k - 1)) && !HostFs::Rename(gen(k - 1), gen(k), false)) {
      error = LastErrorText();
      return false;
    }
  if (!HostFs::CreateDirectory(gen(1))) {
    error = LastErrorText();
    return false;
  }
  std::vector<std::string> files;
  HostFs::FindFiles(dirHost + "/*", files, true);
  // The first rename that fails stops the move, and the files not yet moved stay where they were.
  for (const std::string& f : files)
    if (!HostFs::Rename(dirHost + "/" + f, gen(1) + "/" + f, false)) {
      error = LastErrorText();
      return false;
    }
  return true;
}

bool FtpDirectoryBackupTimed(const std::string& dirHost, int n, std::string& message) {
  static std::mutex mutex;
  // One table for all directories and threads. The lock is held through the whole backup, so a
  // second upload to the same directory waits, then finds the backup fresh and skips it.
  static std::map<std::string, std::chrono::system_clock::time_point> taken;
  constexpr auto kInterval = std::chrono::minutes(2);
  if (n <= 0) return true;
  std::lock_guard lock(mutex);
  auto now = std::chrono::system_clock::now();
  auto it = taken.find(dirHost);
  // Within two minutes of the last good backup, the call counts as done.
  if (it != taken.end() && now - it->second <= kInterval) return true;
  std::string error;
  if (!FtpDirectoryBackup(dirHost, n, error)) {
    message = "Backup feilet (" + dirHost + "): " + error;
    return false;
  }
  // The time is kept only after a success, so after a failure the next call tries again.
  taken[dirHost] = now;
  return true;
}

}  // namespace tavo
