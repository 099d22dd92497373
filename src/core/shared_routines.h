#pragma once
// Small routines shared by every part of the system: message boxes through
// the operator, the text of the last system error, deleting by wildcard and
// choosing a folder.

#include <string>
#include <string_view>

namespace tavo {

// A task-modal message box with an OK button.
void ShowMessageBox(const std::string& caption, const std::string& text);
// The same without an owner window.
void ShowWarning(const std::string& caption, const std::string& text);
// strerror's description of the current errno.
std::string LastErrorText();
// Deletes every plain file matching the wildcard mask (directories are
// skipped); the matches are listed first, then deleted. False when a match
// could not be deleted or the directory cannot be read.
bool DeleteFiles(std::string_view mask);
// The operator's folder chooser, opened on directory if it names one that
// exists (no preselection otherwise). True and the chosen path when confirmed.
bool BrowseForFolder(const std::string& title, const std::string& root, std::string& directory);

}  // namespace tavo
