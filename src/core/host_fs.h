#pragma once
// The one layer between path text in the system's own form (backslashes,
// drive letters, \\server\share, any letter case, Windows-1252) and the host
// file system. Path text is turned into a host path at the moment of access:
//  - backslashes become slashes;
//  - a drive letter ("C:") or a "\\server\share" prefix is mapped through the
//    drive map (section Stasjoner of the registry store); an unmapped drive X
//    goes to <default root>/x and an unmapped share \\S\D to
//    <default root>/unc/s/d, the default root being
//    $XDG_DATA_HOME/tavo/drives (~/.local/share/tavo/drives);
//  - a text that already is a Linux absolute path is taken as it is;
//  - every component is matched against what exists, exactly first and then
//    without regard to letter case; a name that does not exist keeps the
//    spelling given.
// Every call returns an ok flag (or a null handle) and never throws.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

class HostFs {
 public:
  using DriveMap = std::vector<std::pair<std::string, std::string>>;

  // Replaces the drive map: pairs of drive ("C", "C:" or "\\SERVER\SHARE")
  // and host directory. Set once at start-up, before any channel runs.
  static void SetDriveMap(const DriveMap& entries);
  static std::string DefaultDriveRoot();

  // Host path for path text (see above). An empty text gives an empty path.
  static std::string ToHost(std::string_view pathText);
  // The host path in the rows' text encoding: what messages and logs show,
  // so the operator reads the name as it lies on disk, not as settings
  // spelled it.
  static std::string ShownPath(std::string_view pathText);

  static bool Exists(std::string_view pathText);
  static bool FileExists(std::string_view pathText);
  static bool DirectoryExists(std::string_view pathText);
  // True when this process may create files in the directory.
  static bool DirectoryWritable(std::string_view pathText);
  static bool FileSize(std::string_view pathText, std::uint64_t& size);
  // Time of the last modification.
  static bool FileTime(std::string_view pathText, std::chrono::system_clock::time_point& time);
  // Sets the time of the last modification (the access time is left alone).
  static bool SetFileTime(std::string_view pathText, std::chrono::system_clock::time_point time);

  // fopen on the host path; nullptr on failure with errno set.
  static std::FILE* OpenFile(std::string_view pathText, const char* mode);
  // open(2) on the host path with O_CLOEXEC added; -1 on failure with errno set.
  static int OpenFd(std::string_view pathText, int flags, int mode = 0644);

  static bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);
  static bool DeleteFile(std::string_view pathText);
  static bool CreateDirectory(std::string_view pathText);
  // Removes an empty directory.
  static bool RemoveDirectory(std::string_view pathText);
  // Creates the directory and every missing parent.
  static bool ForceDirectories(std::string_view pathText);

  // Renames a file or directory. An existing target is replaced only with
  // replace (a directory is never replaced by a file). Naming the source
  // itself in other letters changes the spelling of its name. Across file
  // systems a plain file is copied to a temporary file in the target's
  // directory, synced, renamed into place, and only then is the source
  // deleted; until the copy is in place a failure leaves the source and any
  // old target as they were. Should deleting the source fail after that, the
  // call returns false with both names present.
  static bool Rename(std::string_view from, std::string_view to, bool replace);

  // Keeps what a file holds now under a new hidden name in its own
  // directory: a second hard link, or a synced copy where the file system
  // refuses links. A store takes it before it replaces the file, so the old
  // version outlives the replacement and can become the backup afterwards.
  // The name, ".tavo-held-XXXXXX." + the file's name, tells a clean-up after
  // a crash whose previous version it is (AtomicFile::HeldFileName); where
  // such a name would be too long it is ".tavo-XXXXXX". holdPath is the host
  // path of the new name. False (errno ENOENT) when there is no plain file
  // to keep.
  static bool Hold(std::string_view pathText, std::string& holdPath);
  // Whether two path texts name one file (two hard links, or one name
  // spelt twice); false when either is missing.
  static bool SameFile(std::string_view a, std::string_view b);

  // Checks a name that came from outside (a machine, a telegram, a client)
  // once the system has built its path text. The text must be absolute and
  // must hold no control byte (below 32) and no wildcard ("*", "?"). It is
  // mapped as ToHost does (".." taken off on the text, letter case matched
  // against what exists); then the part that exists is resolved through its
  // symbolic links and the rest appended. True only when the result is one
  // of the allowed roots or lies under one, compared component by
  // component; each root (path text as well) is resolved the same way. On
  // success hostPath is the resolved host path, which is the one to use.
  static bool Confine(std::string_view pathText, const std::vector<std::string>& allowedRoots,
                      std::string& hostPath);

  // Names (without directory) of the entries matching a Windows wildcard mask
  // ("*" any run, "?" one character, "*.*" everything), sorted by upper-cased
  // name. Plain files only when filesOnly.
  static bool FindFiles(std::string_view mask, std::vector<std::string>& names, bool filesOnly);

  // What a directory walk tells of one entry.
  struct EntryInfo {
    bool directory = false;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point time;
  };
  enum class EntryKind { Files, Directories };
  // Walks the entries matching a Windows wildcard mask one at a time, in the
  // order the directory gives them, so that a directory of any size costs
  // no memory; visit returns false to stop. False when the directory cannot
  // be read.
  static bool ForEachEntry(
      std::string_view mask, EntryKind kind,
      const std::function<bool(const std::string& name, const EntryInfo&)>& visit);
};

// A shared or exclusive lock on a whole file, held until the object goes or
// Unlock is called. The lock belongs to the object's own open file (an open
// file description lock), so it holds against every other holder: other
// processes and other threads of this one alike. Locks are advisory; they
// keep out only those who lock too.
class HostFileLock {
 public:
  enum class Mode { Shared, Exclusive };

  HostFileLock() = default;
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  HostFileLock(HostFileLock&& other) noexcept;
  HostFileLock& operator=(HostFileLock&& other) noexcept;

  // Opens the file and locks it, releasing whatever the object held before.
  // A shared lock opens the file for reading and needs it to exist; an
  // exclusive lock opens it for reading and writing and creates it when
  // missing. While another holder is in the way the lock is tried again,
  // attempts times in all with delay between two tries. False, with errno
  // set (EAGAIN when still taken after the last try), when the file cannot
  // be opened or the lock not had.
  bool Lock(std::string_view pathText, Mode mode, int attempts, std::chrono::milliseconds delay);
  void Unlock();

  bool Locked() const { return fd_ >= 0; }
  // The locked file, to read or write through; -1 when not locked. It stays
  // owned by the lock.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file replaced as a whole: the new content goes to a temporary file
// (".tavo-XXXXXX") in the target's own directory, and Commit renames it over
// the target once it is complete and on disk. Until then, and whenever
// anything fails, the old target stays as it was. An object that goes
// without a successful Commit removes its temporary file.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for the target (path text), dropping whatever
  // the object had open. The target's directory must exist. The target's
  // host name is fixed here: an existing file in other letters is the one
  // replaced.
  bool Open(std::string_view targetText);

  // The temporary file as a stdio stream (made on the first call) or as a
  // descriptor; nullptr or -1 when nothing is open. Use one or the other:
  // what is written through the stream is flushed by Commit.
  std::FILE* File();
  int Fd() const { return fd_; }
  // Writes all of bytes through the stream or the descriptor, whichever is
  // in use; a failure makes Commit fail.
  bool Write(std::string_view bytes);

  // Flushes, syncs and closes the temporary file, runs beforeRename (when
  // given; for instance to rotate backups of the target) and renames the
  // file over the target. The new file keeps the permission bits of the
  // target it replaces; a new target gets the usual ones (0666 less the
  // umask). False when any step fails or beforeRename returns false; the
  // temporary file is then removed and the target is as beforeRename left
  // it.
  bool Commit(const std::function<bool()>& beforeRename = {});
  // Removes the temporary file without touching the target.
  void Abort();

  bool IsOpen() const { return fd_ >= 0; }

  // Temporary files in a directory (path text) that no store is writing any
  // more: left by a program that was killed in the middle of a store. Only
  // names of the temporary files' and held versions' own patterns are
  // considered, and only plain
  // files that no writer holds. rescue gets each name (in the directory)
  // while the file is held, so that no other clean-up takes it at the same
  // time; it decides what becomes of the file.
  static void RescueLeftovers(std::string_view dirText,
                              const std::function<void(const std::string& name)>& rescue);
  // For a leftover name made by HostFs::Hold, the name of the file whose
  // previous version it holds; "" for every other name.
  static std::string HeldFileName(std::string_view leftover);

  // Host paths of the temporary file and of the target.
  const std::string& TempPath() const { return tempPath_; }
  const std::string& TargetPath() const { return targetPath_; }

 private:
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  std::string tempPath_, targetPath_;
};

// Windows wildcard match of a name, case-insensitive.
bool WildcardMatch(std::string_view mask, std::string_view name);

}  // namespace tavo
