#include "platform/uart_model.h"

#include <cmath>

namespace tavo {
namespace {

// The levels of the sent frame, one per sender bit time (true = mark).
std::vector<bool> Frame(unsigned char byte, const LineSettings& s) {
  std::vector<bool> bits{false};
  int ones = 0;
  for (int i = 0; i < s.dataBits; ++i) {
    bool bit = (byte >> i) & 1;
    ones += bit;
    bits.push_back(bit);
  }
  if (s.parity == 'E') bits.push_back(ones % 2 != 0);
  if (s.parity == 'O') bits.push_back(ones % 2 == 0);
  for (int i = 0; i < s.stopBits; ++i)
    bits.push_back(true);
  return bits;
}

}  // namespace

std::vector<UartByte> ReceiveAtWrongRate(unsigned char byte, const LineSettings& sender,
                                         const LineSettings& receiver) {
  const std::vector<bool> frame = Frame(byte, sender);
  const double sendBit = 1.0 / sender.baud;
  const double receiveBit = 1.0 / receiver.baud;
  const double end = static_cast<double>(frame.size()) * sendBit;
  // Beyond its frame the sender is taken to go on sending back to back (the
  // same frame again), as a machine punching a program does.
  auto level = [&](double t) {
    if (t < 0) return true;
    return static_cast<bool>(frame[static_cast<size_t>(t / sendBit) % frame.size()]);
  };
  std::vector<UartByte> out;
  double edge = 0;  // the falling edge the receiver starts at
  while (edge < end) {
    auto sample = [&](int bit) { return level(edge + (bit + 0.5) * receiveBit); };
    double frameEnd =
        edge + (1 + receiver.dataBits + (receiver.parity != 'N')) * receiveBit + 0.5 * receiveBit;
    if (!sample(0)) {
      UartByte u;
      int ones = 0;
      for (int i = 0; i < receiver.dataBits; ++i) {
        bool bit = sample(1 + i);
        ones += bit;
        if (bit) u.value |= static_cast<unsigned char>(1 << i);
      }
      int next = 1 + receiver.dataBits;
      if (receiver.parity != 'N') {
        bool parityBit = sample(next++);
        bool odd = (ones + parityBit) % 2 != 0;
        u.parity = receiver.parity == 'E' ? odd : !odd;
      }
      u.framing = !sample(next);
      out.push_back(u);
    }
    // The next falling edge after this frame's stop sample, if the sent
    // frame has one.
    double t = frameEnd;
    size_t bit = static_cast<size_t>(std::floor(t / sendBit));
    edge = end;
    for (size_t i = bit + 1; i < frame.size(); ++i) {
      if (frame[i - 1] && !frame[i]) {
        edge = static_cast<double>(i) * sendBit;
        break;
      }
    }
  }
  return out;
}

}  // namespace tavo
