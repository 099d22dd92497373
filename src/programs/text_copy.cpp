#include "programs/text_copy.h"

#include <string>

namespace tavo {

bool CopyTextData(std::FILE* source, const std::function<bool(std::string_view)>& write,
                  const TextCopyOptions& options) {
  constexpr size_t kChunk = 64 * 1024;
  std::string in(kChunk, '\0');
  std::string out;
  out.reserve(2 * kChunk);
  // A line end is written for the first CR or LF after copied data, and for
  // one at the very start.
  bool lineEndDue = true;
  bool ok = true, ended = false;
  while (ok && !ended) {
    size_t n = std::fread(in.data(), 1, kChunk, source);
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      char c = in[i];
      if (options.subEnds && c == 26) {
        ended = true;
        break;
      }
      if (options.dropNul && c == 0) continue;
      if (options.normaliseLineEnds && (c == '\r' || c == '\n')) {
        if (lineEndDue) out += "\r\n";
        lineEndDue = false;
        continue;
      }
      out += c;
      lineEndDue = true;
    }
    ok = out.empty() || write(out);
    out.clear();
  }
  return ok && !std::ferror(source);
}

}  // namespace tavo
