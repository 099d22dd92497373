#pragma once
// The rules behind the operator's file actions, apart from the dialogs that
// a front end shows for them: where a machine's file chooser starts and what
// it offers, how a chosen path becomes the text of the file-name cell, and
// the heading of a program shown before it is taken.

#include <optional>
#include <string>

#include "core/operator.h"

namespace tavo {

// Where the file chooser of a machine opens and what it offers.
struct FileChoice {
  // The directory setting as read (key, else the default directory).
  std::string setting;
  // The directory to choose in, and a name pattern inside it: a setting
  // whose last separator comes from its fourth character on ends in a
  // pattern (dropped for the site profile).
  std::string dir;
  std::string pattern;
  // Filer=False: the operator chooses a folder, not a file.
  bool folders = false;
  // For files: the chooser's filter list ("text|pattern|..."), and the text
  // it opens with (directory, pattern, "*" and the extension).
  std::string filter;
  std::string start;
  // The setting is cut off the front of a chosen path (key Katalog: a name
  // inside the machine's directory is shown without it).
  bool relative = false;
};

// The chooser for machine's key (Katalog, AndreKatalog, ...) with
// defaultDir where the key is missing; secondExt offers the extension of
// key Ext2 in place of Ext.
FileChoice PrepareFileChoice(int machine, const std::string& key, bool secondExt,
                             const std::string& defaultDir);

// The file-name cell's text for a host path chosen with choice: below the
// directory it keeps the directory's form (drive letter, backslashes),
// upper-cased; anything else stays a host path.
std::string ChosenFileCell(const FileChoice& choice, const std::string& chosenHost);

// Whether path names a tool table (mill, lathe or tool file), which is
// taken without showing a heading.
bool IsToolTableFile(const std::string& path);

// The first lines of a program as the operator confirms it: blank lines
// skipped, control characters dropped, at most 255 characters a line, each
// ended by CR; after ten lines only comment lines (with "(") continue, and
// at most nineteen are shown. Nothing when the file cannot be opened.
std::optional<std::string> ProgramHeading(const std::string& path);

// What a send to a machine's own FTP server takes: the file-name cell
// resolved in the machine's directory (Katalog), a file name without an
// extension given the machine's Ext.
struct FtpSendTarget {
  std::string host, user;  // FtpServer and FtpUser
  std::string pathText;    // the file or directory
  bool directory = false;  // every plain file of the directory goes
  bool exists = false;     // there is something to send
};
// Nothing for a machine without both FtpServer and FtpUser (its sends go
// through its channel). The operator's Send sends a directory when the cell
// names one; a terminal's send (byFilerKey) follows key Filer, whose default
// is the same. An empty cell names nothing.
std::optional<FtpSendTarget> FtpSendTargetOf(int machine, const std::string& fileCell,
                                             bool byFilerKey);

// The file check: the article and operation are upper-cased in place; the
// file (directory + the typed name unless it is absolute, NcExt added when it
// has none) must exist, the article must be 8 characters and the operation 4,
// and both must occur in the first 20 lines of the file (upper-cased; they
// may be in different lines). Nothing when the entry passes; otherwise the
// box that tells the operator why (caption, text).
std::optional<FileCheckProblem> CheckFileEntry(const std::string& machineName,
                                               const std::string& directory, FileCheckEntry& entry);

// The file-name cell after the file check of machineName in directory: the
// name as typed when the check passed, else "0000" + NcExt.
std::string RunFileCheck(Operator& op, const std::string& machineName,
                         const std::string& directory);

// Whether the operator must confirm a clean control before choosing a file
// for machine (site profile and the machine's key Bekreft).
bool NeedsCleanControl(int machine);

// Whether the program-location window asks first where a test program
// lies (site profile and the machine's key AndreKatalog2 set).
bool AsksProgramPlace(int machine);

// The name of a file not chosen (the operator said no or gave up).
std::string NoFileName();

}  // namespace tavo
