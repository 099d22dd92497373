/*
 * Lists a machine's program directory for a remote terminal: ListMachineDirectory checks that the
 * directory exists, clamps the depth to 1..16 and hands the host path to Walk, which recurses and
 * appends relative paths until maxEntries is reached. Sorting happens afterwards, so the cap keeps
 * whichever entries the host listed first.
 */
#include "servers/tcp/machine_directory.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/host_fs.h"
#include "core/win1252.h"

namespace tavo {
namespace {

void Walk(const std::string& host, const std::string& relative, bool dirs, bool files, int depth,
          std::size_t max, std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (!HostFs::FindFiles(host + "/*", names, false)) return;
  for (const std::string& n : names) {
    if (out.size() >= max) return;
    if (n.empty() || n[0] == '.' || AnsiUpper(n).starts_with("BACKUP")) continue;
    std::string path = host + "/" + n;
    std::string rel = relative.empty() ? n : relative + "\\" + n;
    struct stat st;
    // Links are not followed into: a listing stays inside the directory.
    bool isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A directory above the last level is entered but not listed itself; at depth 1 it is listed
    // when dirs is set.
    if (isDir && depth > 1)
      Walk(path, rel, dirs, files, depth - 1, max, out);
    else if (isDir ? dirs : files)
      out.push_back(rel);
  }
}

}  // namespace

DirectoryListing ListMachineDirectory(const std::string& dirText, bool directories, bool files,
                                      int depth, std::size_t maxEntries) {
  DirectoryListing result;
  if (!HostFs::DirectoryExists(dirText)) return result;
  result.connected = true;
  Walk(HostFs::ToHost(dirText), "", directories, files, std::clamp(depth, 1, 16), maxEntries,
       result.entries);
  std::sort(result.entries.begin(), result.entries.end());
  return result;
}

}  // namespace tavo
