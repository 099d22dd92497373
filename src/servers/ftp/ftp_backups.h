#pragma once
// The backups a machine's FTP directory keeps: numbered generations of a
// file in the machine's backup directory (Backupfiles, BackupKatalog) and
// generations of a whole directory in its Backup1..BackupN subdirectories.

#include <string>

#include "core/host_fs.h"
#include "programs/program_store.h"
#include "servers/ftp/ftp_settings.h"

namespace tavo {

// Whether file backups apply to hostPath: Backupfiles above 0, a backup
// directory of at least three characters that exists, and hostPath not
// inside it.
bool FtpBackupApplies(const FtpMachineSettings& ms, const std::string& hostPath);

// The store of the file at hostPath with the machine's file backups: its
// Backupfiles numbered generations in its BackupKatalog where they apply
// (above), no .Bak, and nothing kept where they do not. Uploads, copies,
// deletes and renames that replace a file go through it.
ProgramStore FtpProgramStore(const FtpMachineSettings& ms, const std::string& hostPath);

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
