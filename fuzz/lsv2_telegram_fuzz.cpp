// The LSV2 block reader on arbitrary bytes, with and without ETB chains: it
// must stop at its bound, and a block it accepts must frame back to exactly
// the bytes it was fed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "links/lsv2_telegram.h"

namespace {

void Read(const std::uint8_t* data, std::size_t size, bool chains) {
  using State = tavo::Lsv2BlockReader::State;
  tavo::Lsv2BlockReader reader(chains);
  std::string fed;
  for (std::size_t i = 0; i < size; ++i) {
    fed.push_back(static_cast<char>(data[i]));
    State state = reader.Feed(data[i]);
    if (reader.Count() > tavo::Lsv2BlockReader::kMaxBytes + 1) std::abort();
    if (reader.Text().size() > tavo::Lsv2BlockReader::kMaxText) std::abort();
    if (state == State::kMore) continue;
    if (state == State::kComplete && tavo::Lsv2Frame(reader.Text(), reader.End()) != fed)
      std::abort();
    if (state == State::kBadCheck && tavo::Lsv2IsSpontaneous(reader.Text()))
      (void)tavo::Lsv2KeepSpontaneous(reader.Text());
    reader.Reset();
    fed.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Read(data, size, true);
  Read(data, size, false);
  return 0;
}
