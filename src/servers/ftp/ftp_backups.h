#pragma once
// The backups a machine's FTP directory keeps: numbered generations of a
// file in the machine's backup directory (Backupfiles, BackupKatalog) and
// generations of a whole directory in its Backup1..BackupN subdirectories.

#include <string>

#include "core/host_fs.h"
#include "servers/ftp/ftp_settings.h"

namespace tavo {

// Whether file backups apply to hostPath: Backupfiles above 0, a backup
// directory of at least three characters that exists, and hostPath not
// inside it.
bool FtpBackupApplies(const FtpMachineSettings& ms, const std::string& hostPath);

// Moves the numbered backups of hostPath's base name on by one (the oldest
// dropped) and puts previous (a complete earlier version: the file itself
// before a delete, or the version an upload replaced, held under a hidden
// name) in as generation 1. True when previous was moved.
bool FtpRotateBackup(const FtpMachineSettings& ms, const std::string& hostPath,
                     const std::string& previous);

// Commits an upload or a copy prepared in file over hostPath: the version
// it replaces is held aside while the rename happens and becomes backup
// generation 1 only once the new one is in place (when backups apply). A
// failure leaves hostPath and its backups as they were.

bool FtpCommitWithBackup(AtomicFile& file, const FtpMachineSettings& ms,
                         const std::string& hostPath);

// Copies sourceHost to targetHost in the same way (complete or not at all,
// with backups).
bool FtpCopyWithBackup(const std::string& sourceHost, const std::string& targetHost,
                       const FtpMachineSettings& ms);

// Keeps generations of dir's plain files in dir/Backup1 .. dir/Backup<n>:
// the oldest is deleted, the others renamed one up, and the files moved into
// a fresh Backup1. error gets the reason of a failure.
bool FtpDirectoryBackup(const std::string& dirHost, int n, std::string& error);

// FtpDirectoryBackup at most once in two minutes for a directory (the
// uploads of one batch share one backup), and only when n is above 0. On a
// failure message says so ("Backup feilet (dir): reason"); the time of
// every backup taken is kept for the process's life.
bool FtpDirectoryBackupTimed(const std::string& dirHost, int n, std::string& message);

// Deletes a directory with everything below it (symbolic links are removed,
// never followed).
bool FtpRemoveTree(const std::string& dirHost);

}  // namespace tavo
