#pragma once
// The texts a Heidenhain channel builds for a file transfer with LSV2 file
// telegrams: the name the control knows a program by, and the data blocks
// of a "S_FL" telegram packed from the program's lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavo {

// A "S_FL" block carries fewer than this many characters of program lines.
inline constexpr size_t kHhBlockLimit = 120;

// The name on the control for a path: the path without the machine's
// directory in front, without its directory part and extension, then cut
// to maxLength (with the site profile from the front, and blanks and "_"
// turned into "-"), then "." and the file type letter.
std::string HhControlName(std::string_view path, std::string_view machineDirectory, int maxLength,
                          bool siteProfile, char type);

// Packs the next block: the carry line first, then lines from readLine,
// each followed by terminator, while the block stays below kHhBlockLimit.
// A line that would push the block over the limit waits as the carry for
// the next block; once the file is read through no carry is left. A line
// that alone does not fit an empty block goes in the block by itself, so no
// block is ever empty while lines are left. more: the last read brought a line. With the site profile
// every "_" becomes "-". False when the block is empty.
bool HhPackBlock(const std::function<bool(std::string&)>& readLine, std::string_view terminator,
                 bool siteProfile, std::string& carry, std::string& block, bool& more);

}  // namespace tavo
