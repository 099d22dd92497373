#pragma once
// The part of a channel's program files that knows where a machine's programs live:
// the directory in front of a name, revisions and alternative directories,
// storing a received program from the receive buffer with its backups, the
// backup directory for targets that cannot be written, and the names of the
// tool data that belong to a program.
//
// Path text keeps the system's own form (backslashes, drive letters) and is
// joined by concatenation; every access goes through HostFs. A name that came
// from a machine is confined to the machine's directories before anything is
// stored under it or sent from it.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base/channel_context.h"
#include "core/host_fs.h"
#include "core/sha256.h"
#include "programs/article_index.h"
#include "programs/file_format.h"
#include "programs/post_process.h"
#include "programs/program_store.h"
#include "programs/register_file.h"
#include "programs/tool_protocol.h"

namespace tavo {

// What the row shows when a received program cannot be stored under its
// name; the event log says which file and why.
inline constexpr const char* kStoreFailedText = "Klarer ikke \xE5 lukke/rename filen";

class MachineFiles {
 public:
  explicit MachineFiles(ChannelContext& ctx);
  virtual ~MachineFiles() = default;
  MachineFiles(const MachineFiles&) = delete;
  MachineFiles& operator=(const MachineFiles&) = delete;

  // "." + n with at least three digits; ".Bak" for n of 0 or less.
  static std::string BackupExtension(int n) { return ProgramStore::BackupExtension(n); }
  // The backups this machine keeps of a program stored in directory (path
  // text): .Bak (BakFiler) and BackupFiles generations in BackupKatalog,
  // which is read at each store.
  BackupPolicy Backups(const std::string& directory) const;

  // The directory text to put in front of a name: none for an absolute name,
  // the main directory's drive or server for a name beginning with "\", else
  // the main (primary) or secondary directory.
  std::string ResolveDirectory(bool primary, std::string_view name) const;
  // Searches directory for a revision of name (a "*" before its extension).
  bool FindRevision(const std::string& directory, const std::string& name, std::string& path);
  // Tries AltKatalog1, AltKatalog2, ...; on success name becomes the full path.
  bool FindInAltDirectories(std::string& name);

  // Stores the receive buffer under the current name (see the .cpp for the
  // steps); the result is the store's own.
  bool StoreReceived(bool primary, bool extend, int nameRule, bool unchanged);
  // Copies a text with its line ends made CR LF. Without append the target is
  // replaced atomically: through store (with its backups) when given.
  virtual bool CopyText(const std::string& source, const std::string& target, bool append,
                        const std::string& logName, const ProgramStore* store = nullptr);
  // Creates the next numbered file in the backup directory for a target that
  // could not be created; nullptr when even that fails.
  std::FILE* OpenBackupTarget(const std::string& logName, std::string& path);
  // Moves what stores left behind when the program was killed in the middle
  // of one (their temporary files in the main and secondary directory) into
  // the backup directory, each with a line in the event log.
  void RescueStoreLeftovers();
  // A held previous version left by a store killed after its new version
  // took the name becomes the backup, as the store would have made it
  // (true); false when name is no held version of a program here.
  bool FinishHeldVersion(const std::string& dir, const std::string& name, const std::string& found);

  void MarkNameUsed();
  bool NameIsPattern();
  bool IsToolFileName();
  bool AutoToolDue();
  void ToolFileNames(bool turn, bool general, std::string& registerFile, std::string& nominalFile);
  bool PrepareToolTable(std::string& tableFile, bool& exists);
  bool ClearToolRegister(bool expire);
  // Called after a completed send; true unless clearing the register failed.
  bool AfterSend(bool toolDataSent);
  void TrackLineEnd(unsigned char byte);

  // The file-name field upper-cased, with the used-mark "!" removed.
  std::string FileNameField();
  void ShowFileName(const std::string& text);

  // Settings.
  const std::string& TempPrefix() const { return tempPrefix_; }
  const std::string& ReceiveBufferPath() const { return rxPath_; }
  int CheckTime() const { return checkTime_; }
  const ToolProtocol& Tools() const { return toolProtocol_; }
  FileFormat Format() const { return fileFormat_; }
  bool SystemProgram() const { return systemProgram_; }
  int Revision() const { return revision_; }
  int BackupFiles() const { return backupFiles_; }
  bool BakFiles() const { return bakFiles_; }
  double LengthOffset() const { return lengthOffset_; }
  double RadiusOffset() const { return radiusOffset_; }
  int ToolDiv() const { return toolDiv_; }

  // Per-transfer state.
  const std::string& CurrentName() const { return currentName_; }
  void SetCurrentNameText(std::string name) { currentName_ = std::move(name); }
  const std::string& ResolvedPath() const { return resolvedPath_; }
  const std::string& SentPath() const { return sentPath_; }
  const std::string& LastProgramSent() const { return lastProgramSent_; }
  int LineEndState() const { return lineEndState_; }
  bool ReceptionFaulty() const { return receptionFaulty_; }
  // The last store replaced a name the machine may not use.
  bool NameRejected() const { return nameRejected_; }
  // Where the last reception's bytes were kept when they could not become
  // the program (a .Gal file, the backup directory); empty otherwise.
  const std::string& KeptPath() const { return keptPath_; }
  // Keeps the receive buffer where the operator finds it: a numbered file in
  // the backup directory, else the buffer renamed in the temporary
  // directory. Logs why and where; the path, or empty when nothing worked.
  std::string KeepReceived(const std::string& why);
  void SetReceptionFaulty(bool faulty) { receptionFaulty_ = faulty; }

 public:
  ChannelContext& ctx_;
  // The roots a name from a machine may lie under: for storing, the main and
  // secondary directories (and their parent with shared directories); for
  // sending also the alternative directories and the tool-register directory.
  std::vector<std::string> AllowedRoots(bool forSending) const;
  // True when path (absolute path text) lies under the allowed roots.
  bool Confined(const std::string& path, bool forSending) const;
  // The plain text copy: NUL dropped, every run of CR and LF one CR LF.
  virtual bool CopyData(std::FILE* source, const std::function<bool(std::string_view)>& write);
  // Opens the target of a copy: appended to, replaced atomically, or (when
  // neither is possible) a numbered file in the backup directory.
  struct CopyTarget {
    AtomicFile atomic;
    std::FILE* plain = nullptr;  // append or backup file
    std::string path;            // what was opened
    bool backup = false;         // the backup directory took the data
    bool append = false;         // plain is the target, appended to
    // The bytes written, for the journal's note (only while one is open).
    bool hashing = false;
    Sha256 hash;
    ~CopyTarget();
    bool Write(std::string_view bytes);
  };
  bool OpenCopyTarget(const std::string& target, bool append, const std::string& logName,
                      CopyTarget& out, int& error);
  bool FinishCopyTarget(CopyTarget& out, bool copied, const ProgramStore* store);
  // Gives the journal's note the file a copy made and what it holds.
  void NoteCopied(CopyTarget& out);
  // Reports a failed store: the file and the reason in the event log, the
  // short text in the message field.
  void StoreFailed(const std::string& target, const std::string& reason);
  // Creates the target's directory (one level) when LagKataloger is on.
  bool MakeTargetDirectory(const std::string& target);
  // The store of a program at target with this machine's backups; a backup
  // that cannot be written is named in the event log.
  ProgramStore StoreFor(const std::string& directory, const std::string& target);
  // Copies source to target byte for byte, replacing the target atomically.
  bool CopyRaw(const std::string& source, const std::string& target, const std::string& logName,
               const ProgramStore* store = nullptr);
  // The copy of CopyText (raw: byte for byte) into an atomic target.
  bool CopyThrough(const std::string& source, const std::string& target, const std::string& logName,
                   const ProgramStore* store, bool raw);

  std::string rxPath_;
  std::string currentName_;
  std::string resolvedPath_;
  std::string sentPath_;
  // The tool records the last table sent was written from: what expiring or
  // deleting the register after the send may touch.
  std::vector<RegisterRecord> toolsSent_;
  std::string lastProgramSent_;
  int lineEndState_ = 0;
  bool receptionFaulty_ = false;
  bool rawStore_ = false;
  // The current name came from a machine's text, not from the operator.
  bool nameFromMachine_ = false;
  bool nameRejected_ = false;
  std::string keptPath_;
  bool sharedDirectories_ = false;  // FellesKataloger

 private:
  std::string tempPrefix_;
  int checkTime_ = 250;
  bool altDirectories_ = false;
  std::string toolReg_, nomReg_;
  std::string firstToolLine_, toolLine_, lastToolLine_, emptyToolLine_;
  int toolDiv_ = 1;
  ToolProtocol toolProtocol_;
  FileFormat fileFormat_{};
  PostProcess postProcess_ = PostProcess::kNone;
  ArticleIndexSettings articleIndex_;
  bool autoToolLoad_ = false;
  double radiusOffset_ = 0, lengthOffset_ = 0;
  int backupFiles_ = 0;
  bool bakFiles_ = true;
  bool makeDirectories_ = false;
  bool systemProgram_ = false;
  int revision_ = 0;
  bool nameReset_ = false;
};

}  // namespace tavo
