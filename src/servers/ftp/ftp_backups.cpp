#include "servers/ftp/ftp_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "channels/file/file_def.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/shared_routines.h"

namespace tavo {
namespace {

std::string BaseName(const std::string& path) {
  std::string name = ExtractFileName(path);
  size_t p = ExtPos(name);
  return p == 0 ? name : name.substr(0, p - 1);
}

bool IsRealDirectory(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool FtpBackupApplies(const FtpMachineSettings& ms, const std::string& hostPath) {
  if (ms.backupFiles <= 0 || ms.backupDir.size() < 3 || !HostFs::DirectoryExists(ms.backupDir))
    return false;
  std::string dir = HostFs::ToHost(ms.backupDir);
  if (!dir.ends_with('/')) dir += '/';
  return !hostPath.starts_with(dir);
}

bool FtpRotateBackup(const FtpMachineSettings& ms, const std::string& hostPath,
                     const std::string& previous) {
  std::string dir = HostFs::ToHost(ms.backupDir);
  if (!dir.ends_with('/')) dir += '/';
  std::string base = dir + BaseName(hostPath);
  for (int e = ms.backupFiles; e >= 2; --e)
    HostFs::Rename(base + TFileDef::BackupExtension(e - 1), base + TFileDef::BackupExtension(e),
                   true);
  return HostFs::Rename(previous, base + TFileDef::BackupExtension(1), true);
}

bool FtpCommitWithBackup(AtomicFile& file, const FtpMachineSettings& ms,
                         const std::string& hostPath) {
  std::string held;
  HostFileLock heldLock;
  bool backup = FtpBackupApplies(ms, hostPath);
  auto hold = [&] {
    if (backup && HostFs::Hold(hostPath, held))
      heldLock.Lock(held, HostFileLock::Mode::Shared, 1, std::chrono::milliseconds(0));
    else
      held.clear();
    return true;
  };
  if (!file.Commit(hold)) {
    if (!held.empty()) HostFs::DeleteFile(held);
    return false;
  }
  if (!held.empty() && !FtpRotateBackup(ms, hostPath, held)) HostFs::DeleteFile(held);
  return true;
}

bool FtpCopyWithBackup(const std::string& sourceHost, const std::string& targetHost,
                       const FtpMachineSettings& ms) {
  int in = HostFs::OpenFd(sourceHost, O_RDONLY);
  if (in < 0) return false;
  AtomicFile out;
  bool ok = out.Open(targetHost);
  std::vector<char> buf(1 << 16);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = out.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  int saved = errno;
  ::close(in);
  errno = saved;
  return ok && FtpCommitWithBackup(out, ms, targetHost);
}

bool FtpRemoveTree(const std::string& dirHost) {
  std::vector<std::string> names;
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
  for (const std::string& f : files)
    if (!HostFs::Rename(dirHost + "/" + f, gen(1) + "/" + f, false)) {
      error = LastErrorText();
      return false;
    }
  return true;
}

bool FtpDirectoryBackupTimed(const std::string& dirHost, int n, std::string& message) {
  static std::mutex mutex;
  static std::map<std::string, std::chrono::system_clock::time_point> taken;
  constexpr auto kInterval = std::chrono::minutes(2);
  if (n <= 0) return true;
  std::lock_guard lock(mutex);
  auto now = std::chrono::system_clock::now();
  auto it = taken.find(dirHost);
  if (it != taken.end() && now - it->second <= kInterval) return true;
  std::string error;
  if (!FtpDirectoryBackup(dirHost, n, error)) {
    message = "Backup feilet (" + dirHost + "): " + error;
    return false;
  }
  taken[dirHost] = now;
  return true;
}

}  // namespace tavo
