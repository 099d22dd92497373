// Arbitrary heads through every program-name rule in every mode. The first
// bytes choose the settings, the rest is split at LF into the keyword and
// codes of the mode and the head. A rule must never crash, hang or read out
// of range, and its result must keep the promises callers rely on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "programs/name_primitives.h"
#include "programs/name_rules.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "name rule invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  tavo::NameInputs in;
  in.numberCheck = flags & 1;
  in.numeric = flags & 2;
  if (flags & 4) in.extra.set('/').set('#').set(0xA3);
  in.maxLength = static_cast<int>(data[1]) - 8;
  in.digitLength = (flags & 8) ? static_cast<int>(data[2]) * 1000 : data[2] % 12;
  in.startLine = data[3] % 8 - 1;
  in.maxLines = data[3] / 8 % 8;
  in.maxLines2 = data[4] % 8;
  in.fetchNumber = (flags & 16) ? -2147483647 - 1 : 5000;
  in.ext = (flags & 32) ? ".MIN" : ".NC";

  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::vector<std::string> fields;
  while (fields.size() < 6) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  const char* defaults[6] = {"M30", "(", ")", "M30", "(", ")"};
  std::string* codes[6] = {&in.codes.keyword,  &in.codes.start,  &in.codes.stop,
                           &in.codes.keyword2, &in.codes.start2, &in.codes.stop2};
  for (std::size_t i = 0; i < 6; ++i)
    *codes[i] = i < fields.size() ? fields[i] : defaults[i];
  const std::string_view head = rest;

  for (int rule = 0; rule < tavo::kNameRuleCount; ++rule) {
    for (int mode = 0; mode < 5; ++mode) {
      const tavo::NameResult r =
          tavo::RecogniseProgramName(rule, static_cast<tavo::NameMode>(mode), head, in);
      if (r.name.empty()) Fail("empty name");
      if (r.extend && tavo::IsNoName(r.name)) Fail("extend without a name");
      if (r.useFieldName) Fail("name from the field without FilNavnProgram");
    }
  }

  // The primitives on their own, with the head as text and the codes as
  // keywords and tags.
  tavo::SearchOptions options;
  options.maxLength = in.maxLength;
  options.numeric = in.numeric;
  options.check = in.numberCheck;
  const std::string found =
      tavo::FindBetween(head, in.codes.keyword, in.codes.start, in.codes.stop, options);
  if (found.empty()) Fail("FindBetween gave an empty name");
  if (!tavo::IsNoName(found) && found.size() > static_cast<std::size_t>(std::max(4, in.maxLength)))
    Fail("FindBetween went past its limit");
  const std::size_t at = tavo::FindKeyword(head, in.codes.keyword, in.numberCheck);
  if (at > head.size()) Fail("FindKeyword past the end");
  if (tavo::LineWindow(head, in.startLine, in.maxLines).size() > head.size())
    Fail("LineWindow grew the text");
  tavo::DigitName(head);
  tavo::ParenTag(head, in.codes.start);
  tavo::FaptName(head, in.numeric, in.extra, in.maxLength);
  return 0;
}
