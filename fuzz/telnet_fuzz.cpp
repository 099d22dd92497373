// The Telnet decoder of device-server lines on arbitrary bytes, fed in
// pieces whose sizes come from the input too: it must never write more data
// than it was given, keep a subnegotiation within its bound, and decode the
// same stream the same way however it is cut.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/telnet_codec.h"

namespace {

using tavo::telnet::Decoder;
using tavo::telnet::Event;

// Data and events of the stream, fed in pieces of at most piece bytes.
std::string Decode(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  Decoder decoder;
  std::string result;
  std::vector<unsigned char> out(piece);
  std::size_t at = 0;
  while (at < size) {
    std::size_t left = std::min(piece, size - at);
    std::size_t got = 0;
    Event event;
    std::size_t used = decoder.Decode(data + at, left, out.data(), got, event);
    if (used == 0 || used > left || got > used) std::abort();
    if (event.payload.size() > Decoder::kMaxSubnegotiation) std::abort();
    result.append(reinterpret_cast<const char*>(out.data()), got);
    if (event.kind != Event::Kind::kNone) {
      result += "\n#" + std::to_string(static_cast<int>(event.kind)) + ":" +
                std::to_string(event.verb) + ":" + std::to_string(event.option) + ":" +
                event.payload + "\n";
    }
    at += used;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string whole = Decode(data + 1, size - 1, size);
  if (Decode(data + 1, size - 1, piece) != whole) std::abort();
  // Data escaped and decoded comes back unchanged.
  std::string wire;
  std::size_t taken = tavo::telnet::AppendEscaped(wire, data + 1, size - 1, 2 * size);
  if (taken != size - 1) std::abort();
  Decoder decoder;
  std::vector<unsigned char> out(wire.size() + 1);
  std::size_t got = 0;
  Event event;
  decoder.Decode(reinterpret_cast<const unsigned char*>(wire.data()), wire.size(), out.data(), got,
                 event);
  if (got != size - 1 || std::string(out.begin(), out.begin() + got) !=
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1))
    std::abort();
  return 0;
}
