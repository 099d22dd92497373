/*
 * Classifies and splits path text that may be a Windows drive path, a share path or a Linux
 * absolute path. The public functions test the drive form (":" second), then the share form (two
 * leading backslashes), then IsLinuxPath, in that order. ExtPos and ExtractFilePath scan backwards
 * from the end and stop at the first separator.
 */
#include "path_text.h"

namespace tavo {
namespace {

bool IsLinuxPath(std::string_view path) {
  // A leading "//" is not a Linux path, and since it is not a share path either, "//x" counts as
  // relative.
  return !path.empty() && path[0] == '/' && !(path.size() > 1 && path[1] == '/');
}

}  // namespace

bool IsPathDelimiter(char c) {
  return c == '\\' || c == '/';
}

bool IsAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return true;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
  return IsLinuxPath(path);
}

std::string PathRoot(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // Searching from the fourth character skips both backslashes: "\\SRV\SHARE" gives "\\SRV", and
    // with no later backslash the whole text is the root.
    size_t end = path.find('\\', 3);  // from the fourth character on
    return std::string(end == std::string_view::npos ? path : path.substr(0, end));
  }
  if (IsLinuxPath(path)) return "/";
  return {};
}

std::string BaseDirFor(std::string_view path, std::string_view base) {
  if (IsAbsolutePath(path)) return {};
  // A single leading "\" is relative to the root of the current drive or share.
  if (!path.empty() && path[0] == '\\') {
    std::string root = PathRoot(base);
    // "/" followed by "\dir" would give two separators
    return root == "/" ? std::string() : root;
  }
  return std::string(base);
}

size_t ExtPos(std::string_view name) {
  // The result is 1-based, pointing at the dot: "a.txt" gives 2. "dir.d\file" gives 0, because the
  // scan stops at the backslash.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return i;
    if (IsPathDelimiter(c)) break;
  }
  return 0;
}

bool HasShortExt(std::string_view name) {
  size_t pos = ExtPos(name);
  // "a.txt" has 5 - 2 = 3 characters after its dot and counts; "a." with none counts too.
  return pos != 0 && name.size() - pos <= 4;
}

std::string IncludeTrailingDelimiter(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || IsPathDelimiter(out.back())) return out;
  // "/srv/nc" gets "/", while "C:\NC" and "/srv\x" get "\".
  out += IsLinuxPath(out) && out.find('\\') == std::string::npos ? '/' : '\\';
  return out;
}

std::string ExtractFilePath(std::string_view path) {
  size_t i = path.size();
  // Stops after a drive letter, so "C:file" gives "C:" and a bare "file" gives "".
  while (i > 0 && !IsPathDelimiter(path[i - 1]) && !(i == 2 && path[1] == ':'))
    --i;
  return std::string(path.substr(0, i));
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(ExtractFilePath(path).size()));
}

}  // namespace tavo
