#pragma once
// The bytes tavo puts on an LSV2 line, written out here on their own rather
// than taken from the link's code, so the end-to-end tests read the wire a
// second way.

#include <string>

namespace tavo::e2e::lsv2_wire {

inline const std::string kEnq = "\x05", kEot = "\x04", kNak = "\x15";
inline const std::string kDle0 =
    "\x10"
    "0";
// What tavo sends when it takes one of the control's telegrams: DLE 0, and
// DLE 1 once the block is good.
inline const std::string kTaken = kDle0 +
                                  "\x10"
                                  "1";

// A block: DLE STX, the text, DLE ETX and the XOR of text and ETX.
inline std::string Frame(const std::string& text) {
  unsigned char check = 0x03;
  for (char c : text)
    check ^= static_cast<unsigned char>(c);
  return "\x10\x02" + text + "\x10\x03" + std::string(1, static_cast<char>(check));
}

// What tavo sends for one telegram of its own: ENQ, the block, EOT.
inline std::string Sent(const std::string& text) {
  return kEnq + Frame(text) + kEot;
}

}  // namespace tavo::e2e::lsv2_wire
