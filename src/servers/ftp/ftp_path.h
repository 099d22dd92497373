#pragma once
// A client's view of its machine's directory: a virtual path of components
// below the machine's FTP root. Client paths are resolved on the components
// ("." dropped, ".." takes one off but never rises above the root), so no
// text a client sends can name anything outside; the host path is then
// confined once more after symbolic links are followed.

#include <string>
#include <vector>

namespace tavo {

class FtpPath {
 public:
  // Resolves a client path (absolute from the root with "/" or "\",
  // otherwise relative to this one). False, leaving out untouched, for a
  // name holding a control character, a drive letter or a wildcard.
  bool Resolve(const std::string& clientPath, FtpPath& out) const;

  bool IsRoot() const { return parts_.empty(); }
  // "/" or "/A/B", as PWD shows it.
  std::string Text() const;
  // The last component (empty for the root).
  std::string Name() const { return parts_.empty() ? std::string() : parts_.back(); }
  FtpPath Parent() const;
  // The same path with its last component replaced.
  FtpPath WithName(const std::string& name) const;
  // root (with its trailing separator) followed by the components joined
  // with "\": path text in the system's own form.
  std::string PathText(const std::string& root) const;
  const std::vector<std::string>& Parts() const { return parts_; }

 private:
  std::vector<std::string> parts_;
};

// The host path of path text under root, following symbolic links; false
// when it would lie outside root (or holds what a name may not).
bool FtpConfine(const std::string& pathText, const std::string& root, std::string& hostPath);

}  // namespace tavo
