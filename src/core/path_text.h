#pragma once
// Path text in the system's own form. Windows-style text ("C:\NC\",
// "\\SERVER\SHARE\DIR") keeps its Windows meaning; a Linux absolute path
// ("/srv/nc/") is accepted beside it. Positions are 1-based, 0 for none.

#include <string>
#include <string_view>

namespace tavo {

// True for a path separator of either form.
bool IsPathDelimiter(char c);
// True when ":" is the second character, or the text begins with "\\", or it
// is a Linux absolute path.
bool IsAbsolutePath(std::string_view path);
// "C:" for a drive path, "\\SERVER" for a share path, "/" for a Linux path,
// else empty.
std::string PathRoot(std::string_view path);
// What to prefix to path so that it resolves against base. Nothing for an
// absolute path; for one that starts with a lone "\" only the drive or share
// root of base (nothing for a Linux base); for any other path base itself.
std::string BaseDirFor(std::string_view path, std::string_view base);
// Position of the last "." of the last path component; 0 when it has none.
size_t ExtPos(std::string_view name);
// True when the name has a dot in its last component with no more than four
// characters after it.
bool HasShortExt(std::string_view name);
// The directory text with a trailing separator: "/" for a Linux path that
// holds no backslash, "\" otherwise; empty stays empty.
std::string IncludeTrailingDelimiter(std::string_view dir);
// The directory part of a path text, with its trailing separator.
std::string ExtractFilePath(std::string_view path);
// The name after the last separator.
std::string ExtractFileName(std::string_view path);

}  // namespace tavo
