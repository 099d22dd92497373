// Confinement of names from outside to the directories a machine allows
// (HostFs::Confine).

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host_fs.h"
#include "path_text.h"

namespace tavo {
namespace {

// A byte a stored name must never hold: control bytes and wildcards.
bool ForbiddenByte(char c) {
  return static_cast<unsigned char>(c) < 32 || c == '*' || c == '?';
}

// The host path with every symbolic link resolved: the longest leading part
// that exists goes through realpath, the components after it (which do not
// exist, so cannot be links) are appended as they are. False when a part
// that exists cannot be resolved (a dangling link, a loop, no access).
bool Resolve(const std::string& host, std::string& resolved) {
  if (host.empty() || host[0] != '/') return false;
  std::vector<std::string_view> components;
  for (size_t pos = 1; pos <= host.size();) {
    size_t next = host.find('/', pos);
    if (next == std::string::npos) next = host.size();
    if (next > pos) components.emplace_back(host.data() + pos, next - pos);
    pos = next + 1;
  }
  std::string existing = "/";
  size_t count = 0;  // components that exist
  for (; count < components.size(); ++count) {
    std::string next = existing + (existing == "/" ? "" : "/") + std::string(components[count]);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;
      return false;
    }
    existing = std::move(next);
  }
  char buf[PATH_MAX];
  if (!::realpath(existing.c_str(), buf)) return false;
  resolved = buf;
  for (size_t i = count; i < components.size(); ++i) {
    if (resolved != "/") resolved += '/';
    resolved += components[i];
  }
  return true;
}

bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

bool HostFs::Confine(std::string_view pathText, const std::vector<std::string>& allowedRoots,
                     std::string& hostPath) {
  if (pathText.empty() || !IsAbsolutePath(pathText)) return false;
  for (char c : pathText)
    if (ForbiddenByte(c)) return false;
  std::string resolved;
  if (!Resolve(ToHost(pathText), resolved)) return false;
  for (const std::string& root : allowedRoots) {
    std::string resolvedRoot;
    if (root.empty() || !IsAbsolutePath(root) || !Resolve(ToHost(root), resolvedRoot)) continue;
    if (Inside(resolved, resolvedRoot)) {
      const char last = pathText.back();
      if ((last == '\\' || last == '/') && resolved != "/") resolved += '/';
      hostPath = std::move(resolved);
      return true;
    }
  }
  return false;
}

}  // namespace tavo
