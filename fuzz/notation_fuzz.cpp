// Arbitrary bytes through the bracket notation. Translating must never fail
// on its own output: whatever VisibleText shows, TranslateNotation gives back
// exactly, without marking an error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/notation.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "notation invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Any text, read as a setting: must not crash and never grows.
  std::string text(input);
  tavo::TranslateNotation(text);
  if (text.size() > input.size()) Fail("translation grew the text");
  unsigned char b;
  tavo::ParseToken(input, b);

  // Shown text is printable ASCII and translates back to the input.
  std::string shown = tavo::VisibleText(input);
  for (char c : shown)
    if (c < 32 || c > 126) Fail("unprintable byte in shown text");
  if (!tavo::TranslateNotation(shown)) Fail("error marked on shown text");
  if (shown != input) Fail("shown text did not translate back");
  return 0;
}
