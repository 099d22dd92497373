#include "programs/program_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "core/path_text.h"
#include "core/text_format.h"

namespace tavo {

ProgramStore::ProgramStore(std::string target, BackupPolicy policy)
    : target_(std::move(target)), policy_(std::move(policy)) {
  const size_t ext = ExtPos(target_);
  stem_ = ext == 0 ? target_ : target_.substr(0, ext - 1);
}

std::string ProgramStore::BackupExtension(int n) {
  if (n <= 0) return ".Bak";
  return "." + ZeroPadInt(n, 3);
}

std::string ProgramStore::BakPath() const {
  return stem_ + BackupExtension(0);
}

std::string ProgramStore::GenerationPath(int n) const {
  return policy_.backupDir + ExtractFileName(stem_) + BackupExtension(n);
}

bool ProgramStore::Commit(AtomicFile& file) const {
  std::string held;
  // The lock tells a clean-up of leftovers (another channel starting on the
  // same directory) that the held version is still in use.
  HostFileLock heldLock;
  // Runs once the new version is complete and synced, just before it takes
  // the name: the previous version is held as late as possible.
  auto hold = [&] {
    const std::string& replaced = file.TargetPath().empty() ? target_ : file.TargetPath();
    if (policy_.Keeps() && HostFs::Hold(replaced, held))
      heldLock.Lock(held, HostFileLock::Mode::Shared, 1, std::chrono::milliseconds(0));
    else
      held.clear();
    return true;
  };
  if (!file.Commit(hold)) {
    const int e = errno;
    if (!held.empty()) HostFs::DeleteFile(held);
    errno = e;
    return false;
  }
  // The new version is in place; a lost backup does not undo it.
  if (!held.empty() && !Retire(held)) HostFs::DeleteFile(held);
  return true;
}

bool ProgramStore::CommitCopy(const std::string& source) const {
  const int in = HostFs::OpenFd(source, O_RDONLY);
  if (in < 0) return false;
  AtomicFile out;
  bool ok = out.Open(target_);
  std::vector<char> buf(1 << 16);
  while (ok) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = out.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  const int e = errno;
  ::close(in);
  errno = e;
  return ok && Commit(out);
}

bool ProgramStore::MoveIn(const std::string& source) const {
  if (!HostFs::FileExists(source)) return HostFs::Rename(source, target_, false);
  // The program's own name in other letters: only its spelling changes.
  if (HostFs::SameFile(source, target_)) return HostFs::Rename(source, target_, true);
  std::string held;
  HostFileLock heldLock;
  if (policy_.Keeps() && HostFs::Hold(target_, held))
    heldLock.Lock(held, HostFileLock::Mode::Shared, 1, std::chrono::milliseconds(0));
  if (!HostFs::Rename(source, target_, true)) {
    const int e = errno;
    if (!held.empty()) HostFs::DeleteFile(held);
    errno = e;
    return false;
  }
  if (!held.empty() && !Retire(held)) HostFs::DeleteFile(held);
  return true;
}

bool ProgramStore::Retire(const std::string& previous) const {
  if (!policy_.Keeps()) return HostFs::DeleteFile(previous);
  // Each step renames a complete file over another, so a failure or a kill
  // in between loses no generation; a step that fails leaves the rest going.
  if (policy_.generations > 0) {
    for (int e = policy_.generations; e >= 2; --e)
      HostFs::Rename(GenerationPath(e - 1), GenerationPath(e), true);
    if (!policy_.bakFile) return MoveTo(previous, GenerationPath(1));
    if (HostFs::FileExists(BakPath())) MoveTo(BakPath(), GenerationPath(1));
  }
  return HostFs::Rename(previous, BakPath(), true);
}

bool ProgramStore::MoveTo(const std::string& from, const std::string& to) const {
  if (!HostFs::FileExists(from)) return false;
  if (HostFs::Rename(from, to, true)) return true;
  if (policy_.createDirectory) {
    std::string dir = ExtractFilePath(to);
    if (dir.size() > 1 && IsPathDelimiter(dir.back())) dir.pop_back();
    if (!dir.empty() && HostFs::CreateDirectory(dir) && HostFs::Rename(from, to, true)) return true;
  }
  if (report_) report_(to);
  return false;
}

}  // namespace tavo
