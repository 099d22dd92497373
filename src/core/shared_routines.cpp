/*
 * Thin shared helpers: messages and folder choice go to the current operator, the error text comes
 * from strerror(errno), and deletion lists the mask's matches through HostFs before deleting them.
 */
#include "shared_routines.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "host_fs.h"
#include "operator.h"
#include "path_text.h"

namespace tavo {

void ShowMessageBox(const std::string& caption, const std::string& text) {
  CurrentOperator().ShowMessage(caption, text);
}

void ShowWarning(const std::string& caption, const std::string& text) {
  ShowMessageBox(caption, text);
}

std::string LastErrorText() {
  return std::strerror(errno);
}

bool DeleteFiles(std::string_view mask) {
  std::vector<std::string> names;
  if (!HostFs::FindFiles(mask, names, true)) return false;
  // FindFiles yields bare names, so the mask's directory part is put back in front.
  std::string dir = ExtractFilePath(mask);
  bool ok = true;
  for (const auto& name : names)
    ok = HostFs::DeleteFile(dir + name) && ok;
  return ok;
}

bool BrowseForFolder(const std::string& title, const std::string& root, std::string& directory) {
  // A directory that does not exist is cleared so the chooser gets no preselection.
  if (!HostFs::DirectoryExists(directory)) directory.clear();
  return CurrentOperator().ChooseFolder(title, root, directory);
}

}  // namespace tavo
