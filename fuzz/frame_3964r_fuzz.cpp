// The 3964R block reader on arbitrary bytes: it must stop at its bound and
// only ever hand out a telegram that ends with DLE ETX.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "links/frame_3964r.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavo::FrameReader3964R reader;
  for (std::size_t i = 0; i < size; ++i) {
    if (reader.Feed(data[i]) != tavo::FrameReader3964R::State::kMore) {
      if (reader.state() == tavo::FrameReader3964R::State::kComplete) {
        const std::string& t = reader.Telegram();
        if (t.size() < 2 || t[t.size() - 2] != '\x10' || t.back() != '\x03') std::abort();
      }
      reader.Reset();
    }
    if (reader.LineBytes() > tavo::FrameReader3964R::kMaxLineBytes) std::abort();
  }
  return 0;
}
