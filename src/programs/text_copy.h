#pragma once
// Streams a file's bytes to a sink, optionally collapsing each run of CR and
// LF into a single CR LF (a leading run included), dropping NUL bytes and
// ending at a SUB byte. Memory stays the same whatever the size of the file.

#include <cstdio>
#include <functional>
#include <string_view>

namespace tavo {

struct TextCopyOptions {
  bool normaliseLineEnds = false;
  bool dropNul = false;
  bool subEnds = false;  // SUB (26) ends the data
};

// True when every read and every write succeeded.
bool CopyTextData(std::FILE* source, const std::function<bool(std::string_view)>& write,
                  const TextCopyOptions& options);

}  // namespace tavo
