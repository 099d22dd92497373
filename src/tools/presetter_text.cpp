/*
 * Turns a presetter's text file into a mill tool register. Lines are read in a fixed cycle of
 * three prefixes, and one record is stored each time a cycle is completed. Reading stops at the
 * first record that cannot be stored.
 */
#include "tools/presetter_text.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "core/host_fs.h"
#include "core/shared_routines.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "tools/tool_register.h"

namespace tavo {

bool ConvertPresetterText(const std::string& textFile, const std::string& registerFile) {
  // The register is deleted before the text is opened, so a text that cannot be opened still
  // leaves no register behind.
  if (HostFs::FileExists(registerFile)) DeleteRegister(registerFile);
  TextFile text;
  bool ok = true;
  OpenTextRead(textFile, text, ok);
  if (!ok) return false;
  static constexpr std::string_view kPrefixes[] = {"#TN", "#I1", "#I2"};
  double values[3] = {};
  std::size_t expected = 0;
  bool stored = true;
  std::string line;
  bool more = true;
  while (more) {
    ReadTextLine(text, line, more);
    if (!more) break;
    // expected is the index of the prefix wanted next; lines out of turn are skipped without
    // restarting the cycle, e.g. #TN, #I2, #I1, #I2 uses #TN, #I1 and the second #I2.
    if (!line.starts_with(kPrefixes[expected])) continue;
    values[expected] = ParseReal(std::string_view(line).substr(3), 0, 0);
    if (++expected < 3) continue;
    expected = 0;
    double key = std::round(values[0]);
    MillToolRecord r;
    r.length = values[2];
    r.radius = values[1];
    // e.g. a tool number of 0.4 rounds to 0 and is refused, which shows the warning and ends the
    // loop.
    stored = key >= 1 && key <= std::numeric_limits<std::int32_t>::max();
    if (stored) {
      r.number = static_cast<std::int32_t>(key);
      stored = StoreToolRecord(registerFile, r);
    }
    if (!stored) {
      ShowWarning(registerFile, "Feil ved lagring");
      break;
    }
  }
  bool closed = true;
  CloseText(text, closed);
  // Stays true when no group was completed.
  return stored;
}

}  // namespace tavo
