// The Bilz answer parser on arbitrary telegrams: never past the end, never
// more data than came.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/bilz_telegram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view telegram(reinterpret_cast<const char*>(data), size);
  tavo::BilzAnswer answer;
  std::string error;
  if (tavo::ParseBilzAnswer(telegram, answer, error)) {
    if (answer.header.size() != 18 || answer.data.size() + tavo::kBilzAnswerHead > size)
      std::abort();
    (void)tavo::BilzStatusMessage(answer.status);
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
