#pragma once
// The program directory of a machine as a remote terminal lists it: files
// and/or directories, walked a given number of levels deep, as relative
// paths joined with "\" and sorted; names beginning with "." or "BACKUP"
// are left out.

#include <string>
#include <vector>

namespace tavo {

struct DirectoryListing {
  bool connected = false;  // the machine's share could be reached
  std::vector<std::string> entries;
};

// dirText: the directory (path text); depth: levels (1 = the directory
// itself); at most maxEntries entries are gathered.
DirectoryListing ListMachineDirectory(const std::string& dirText, bool directories, bool files,
                                      int depth, std::size_t maxEntries = 10000);

}  // namespace tavo
