#pragma once
// Putting a new version of a program in place, with its backups, in one
// crash-safe order:
//  1. the new version is complete and on disk under a temporary name beside
//     the program (an AtomicFile);
//  2. the previous version is held under a second hidden name
//     (HostFs::Hold: ".tavo-held-XXXXXX." + the program's name);
//  3. the new version takes the program's name;
//  4. only then does the held version become the backups the policy keeps.
// The program's name always holds a complete version; a commit that fails
// before step 3 leaves the program and every backup as they were, and a
// kill between 3 and 4 leaves the held version, which a clean-up at the
// next start hands to Retire.
//
// Serial channels, the FTP server and the exchange directories store
// through this one class; each describes its own backups in a BackupPolicy.

#include <functional>
#include <string>

#include "core/host_fs.h"

namespace tavo {

// Which previous versions a store keeps. The chain a previous version runs
// down is: the program's ".Bak" beside it (when bakFile), then the numbered
// generations backupDir + base name + ".001", ".002" ... up to generations,
// the oldest dropped. Either part may be off; with both off nothing is kept.
//
// A machine channel keeps .Bak (BakFiler) and BackupFiles generations in
// BackupKatalog (default: the program's directory), creating that directory
// one level deep when LagKataloger allows. The FTP server keeps no .Bak,
// only its Backupfiles generations in its BackupKatalog, and only where
// that directory exists and the program does not lie inside it (its caller
// hands an empty policy otherwise).
struct BackupPolicy {
  bool bakFile = false;
  int generations = 0;
  // Path text the base name is appended to as it stands: end it with a
  // separator to put the generations inside a directory.
  std::string backupDir;
  // A missing backup directory is created (one level) when a move into it
  // fails.
  bool createDirectory = false;

  bool Keeps() const { return bakFile || generations > 0; }
};

class ProgramStore {
 public:
  // target: the program's path text (or host path).
  ProgramStore(std::string target, BackupPolicy policy);

  // "." + n with at least three digits; ".Bak" for n of 0 or less.
  static std::string BackupExtension(int n);

  // Called with the path text of a backup that could not be written; the
  // store itself goes on, as a lost backup never fails a store.
  void OnBackupFailed(std::function<void(const std::string& path)> report) {
    report_ = std::move(report);
  }

  // Commits file (opened for the target) in the order above. False when the
  // new version did not take the name; the program and its backups are then
  // as they were and no held version is left behind.
  bool Commit(AtomicFile& file) const;
  // Copies source byte for byte into a new version and commits it.
  bool CommitCopy(const std::string& source) const;
  // Renames source over the program in the same order (the program's
  // current version held first and retired afterwards). A source that is
  // not a plain file replaces nothing.
  bool MoveIn(const std::string& source) const;

  // Turns a previous version of the program (a held version, or the program
  // itself before it is deleted) into the backups the policy keeps, moving
  // the older ones on. With a policy that keeps nothing the file goes. False
  // when it could not be placed; it is then left where it is.
  bool Retire(const std::string& previous) const;

  // The program's ".Bak" and the path of numbered generation n.
  std::string BakPath() const;
  std::string GenerationPath(int n) const;

  const std::string& Target() const { return target_; }
  const BackupPolicy& Policy() const { return policy_; }

 private:
  // Moves from over to; with createDirectory, once more after making to's
  // directory. Reports a failure.
  bool MoveTo(const std::string& from, const std::string& to) const;

  std::string target_;
  std::string stem_;  // the target without its extension
  BackupPolicy policy_;
  std::function<void(const std::string&)> report_;
};

}  // namespace tavo
