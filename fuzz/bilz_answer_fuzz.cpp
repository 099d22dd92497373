// The Bilz answer parser on arbitrary telegrams: never past the end, never
// more data than came; and the chip text it carries read in every layout
// and written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/bilz_telegram.h"
#include "tools/bilz_chip_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view telegram(reinterpret_cast<const char*>(data), size);
  tavo::BilzAnswer answer;
  std::string error;
  if (tavo::ParseBilzAnswer(telegram, answer, error)) {
    if (answer.header.size() != 18 || answer.data.size() + tavo::kBilzAnswerHead > size)
      std::abort();
    (void)tavo::BilzStatusMessage(answer.status);
    for (int f = 0; f <= 5; ++f) {
      auto format = static_cast<tavo::BilzFormat>(f);
      tavo::BilzChipData chip = tavo::BilzChipTextToRecords(format, answer.data);
      std::string text, why;
      // Whatever was read either fits the layout again or is refused with
      // a text; it is never cut into a wider or narrower block.
      bool ok = tavo::BilzChipText(format, chip.tool, chip.nominal, chip.count, 1, text, why);
      if (ok ? text.size() > 64 : why.empty()) std::abort();
    }
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
