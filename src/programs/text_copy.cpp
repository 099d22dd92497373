#include "programs/text_copy.h"

#include <string>

namespace tavo {

bool CopyTextData(std::FILE* source, const std::function<bool(std::string_view)>& write,
                  const TextCopyOptions& options) {
  constexpr size_t kChunk = 64 * 1024;
  std::string in(kChunk, '\0');
  // The bytes that need a look of their own; everything between two of
  // them is copied as one run.
  bool special[256] = {};
  if (options.normaliseLineEnds) special[0x0D] = special[0x0A] = true;  // CR, LF
  if (options.dropNul) special[0] = true;
  if (options.subEnds) special[26] = true;
  const bool plain = !options.normaliseLineEnds && !options.dropNul && !options.subEnds;
  std::string out;
  if (!plain) out.reserve(2 * kChunk);
  // A line end is written for the first CR or LF after copied data, and for
  // one at the very start.
  bool lineEndDue = true;
  bool ok = true, ended = false;
  while (ok && !ended) {
    size_t n = std::fread(in.data(), 1, kChunk, source);
    if (n == 0) break;
    if (plain) {
      ok = write(std::string_view(in.data(), n));
      continue;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < n) {
      size_t start = i;
      while (i < n && !special[bytes[i]])
        ++i;
      if (i > start) {
        out.append(in, start, i - start);
        lineEndDue = true;
      }
      if (i == n) break;
      unsigned char c = bytes[i++];
      if (c == 26 && options.subEnds) {
        ended = true;
        break;
      }
      if (c == 0) continue;  // special only when NUL bytes are dropped
      // CR or LF: the first of a run becomes the line end.
      if (lineEndDue) out += "\r\n";
      lineEndDue = false;
    }
    ok = out.empty() || write(out);
    out.clear();
  }
  return ok && !std::ferror(source);
}

}  // namespace tavo
