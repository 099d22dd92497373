/*
 * Builds text for LSV2 transfers. HhControlName turns a local path into the name the control uses.
 * HhPackBlock fills one "S_FL" block from a line source and hands the line that did not fit back
 * through carry for the next call.
 */
#include "protocols/heidenhain/hh_lsv2_text.h"

#include <algorithm>

#include "core/path_text.h"
#include "core/win1252.h"

namespace tavo {

std::string HhControlName(std::string_view path, std::string_view machineDirectory, int maxLength,
                          bool siteProfile, char type) {
  std::string rest(path);
  // The directory prefix is compared without regard to case and removed by its length.
  if (!machineDirectory.empty() &&
      AnsiUpper(rest).starts_with(AnsiUpper(std::string(machineDirectory))))
    rest.erase(0, machineDirectory.size());
  std::string name = ExtractFileName(rest);
  size_t dot = ExtPos(name);
  // A dot at position dot keeps the first dot - 1 characters, which drops the extension.
  if (dot > 0) name.resize(dot - 1);
  // A maxLength below 1 counts as 1.
  const size_t limit = static_cast<size_t>(std::max(1, maxLength));
  if (siteProfile) {
    // The site profile keeps the end of the name: "ABCDEFGH" with limit 6 becomes "CDEFGH".
    if (name.size() > limit) name.erase(0, name.size() - limit);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == ' ' || c == '_'; }, '-');
  } else if (name.size() > limit) {
    name.resize(limit);
  }
  return name + "." + type;
}

bool HhPackBlock(const std::function<bool(std::string&)>& readLine, std::string_view terminator,
                 bool siteProfile, std::string& carry, std::string& block, bool& more) {
  block = std::move(carry);
  carry.clear();
  std::string line;
  more = false;
  while ((more = readLine(line))) {
    line += terminator;
    // The comparison is strict, so a 100-character block cannot take a 20-character line, because
    // 120 is not below the limit.
    if (block.size() + line.size() < kHhBlockLimit) {
      block += line;
      continue;
    }
    if (block.empty())
      block = std::move(line);  // too long for any block: it goes alone
    else
      carry = std::move(line);
    break;
  }
  if (!more) carry.clear();
  if (siteProfile) std::replace(block.begin(), block.end(), '_', '-');
  return !block.empty();
}

}  // namespace tavo
