/*
 * Keeps a client path as a list of components below the machine root and turns it into host path
 * text. Resolve starts from the current components, or from none for an absolute path, and applies
 * the client's components to them one by one. PathText joins the components with backslashes after
 * the root. FtpConfine then hands that text to HostFs::Confine for the final check against the
 * root.
 */
#include "servers/ftp/ftp_path.h"

#include "core/host_fs.h"
#include "core/path_text.h"

namespace tavo {

bool FtpPath::Resolve(const std::string& clientPath, FtpPath& out) const {
  for (unsigned char c : clientPath)
    if (c < 32 || c == 127 || c == '*' || c == '?') return false;
  // A second character ':' means a drive letter such as "C:x", which is rejected outright.
  if (clientPath.size() >= 2 && clientPath[1] == ':') return false;
  std::vector<std::string> parts;
  bool absolute = !clientPath.empty() && IsPathDelimiter(clientPath.front());
  if (!absolute) parts = parts_;
  size_t start = 0;
  // The loop runs while start is at most the size, so the text after the last delimiter is taken
  // too. Empty parts from doubled or trailing delimiters are skipped: "a//b/" gives "a" and "b".
  while (start <= clientPath.size()) {
    size_t end = start;
    while (end < clientPath.size() && !IsPathDelimiter(clientPath[end]))
      ++end;
    std::string part = clientPath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root is dropped without error, so "/../x" resolves to "/x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // A component of dots only or with a colon means something else to
    // the host or to Windows paths; none is a program name.
    if (part.find_first_not_of('.') == std::string::npos || part.find(':') != std::string::npos)
      return false;
    parts.push_back(std::move(part));
  }
  out.parts_ = std::move(parts);
  return true;
}

std::string FtpPath::Text() const {
  if (parts_.empty()) return "/";
  std::string s;
  for (const std::string& p : parts_)
    s += "/" + p;
  return s;
}

FtpPath FtpPath::Parent() const {
  FtpPath p = *this;
  if (!p.parts_.empty()) p.parts_.pop_back();
  return p;
}

FtpPath FtpPath::WithName(const std::string& name) const {
  FtpPath p = *this;
  // At the root, WithName adds a component, since there is none to replace.
  if (p.parts_.empty())
    p.parts_.push_back(name);
  else
    p.parts_.back() = name;
  return p;
}

std::string FtpPath::PathText(const std::string& root) const {
  std::string s = root;
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) s += '\\';
    s += parts_[i];
  }
  return s;
}

bool FtpConfine(const std::string& pathText, const std::string& root, std::string& hostPath) {
  return HostFs::Confine(pathText, {root}, hostPath);
}

}  // namespace tavo
