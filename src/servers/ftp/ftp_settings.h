#pragma once
// What the FTP server reads from the settings: its own section (FTPServer)
// and, per machine, the keys that say where the machine's programs live and
// how uploads are stored, listed and post-processed.

#include <string>
#include <vector>

namespace tavo {

enum class FtpDirFormat { kDos, kUnix };

struct FtpServerSettings {
  bool active = true;
  std::string host;  // local address to listen on; empty: all
  int port = 21;
  int pasvPortMin = 0, pasvPortMax = 0;  // 0: any free port
  std::string routerIp;                  // announced in passive replies instead of ours
  bool checkPassword = true;
  std::vector<std::string> allowedClients;  // Klienter; empty: every client
  int loginDelayMs = 500;                   // the wait before a failed login is answered
  int maxFailedLogins = 10;                 // failures in a row from one address ...
  int lockMs = 10 * 60 * 1000;              // ... refuse it this long
  FtpDirFormat dirFormat = FtpDirFormat::kDos;
  int maxConnections = 200;
  int idleSeconds = 300;  // a control connection silent this long is closed
  bool logging = false;   // Program key Logging: FTP.Txt is written
  std::string logFile;    // FTP.Txt in the temporary directory
  std::string tempDir;    // the temporary directory, with a trailing separator

  static FtpServerSettings Read();
};

struct FtpMachineSettings {
  int machine = 0;
  std::string section;
  std::string root;   // FTP root, path text with a trailing separator
  std::string ext;    // extension of stored programs (".NC")
  std::string ncExt;  // extension the client sees
  bool alwaysExt = false;
  std::vector<std::string> listExts;  // FTPExt, upper-cased; ".*" lists all
  bool listSubdirs = true;
  bool mayDelete = true;
  int backupFiles = 0;
  std::string backupDir;  // BackupKatalog, with a trailing separator when set
  int backupDirs = 0;
  bool makeDirBackup = true;
  std::string postType;  // FtpFilNavn upper-cased; empty: none
  std::string startCode = "(", stopCode = ")";
  std::string cutChars;  // FjernLinje
  std::string ftpServer, ftpUser;

  static FtpMachineSettings Read(int machine);
  // FTPPassord of the machine as written (letter case kept); empty: the
  // machine opens with the common password.
  static std::string OwnPassword(int machine);

  // The name a client's file is stored under: with alwaysExt the extension
  // becomes ext; otherwise a name with the client extension ncExt gets ext.
  std::string StoredName(const std::string& clientName) const;
  // The inverse, for listings: a stored name with ext shows with ncExt.
  std::string ShownName(const std::string& storedName) const;
  // Whether a plain file of this name is listed (FTPExt).
  bool Listed(const std::string& name) const;
  bool PostProcessing() const { return !postType.empty() && postType != "INGEN"; }
};

// The machine a login name stands for: the part before ":" upper-cased,
// compared with the machine names (names[r] for row r, r = 1..size-1); else
// "MASKIN" followed by the number. 0 when none.
int FtpMachineOfUser(const std::string& user, const std::vector<std::string>& names);

}  // namespace tavo
