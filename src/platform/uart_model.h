#pragma once
// What a receiving UART makes of a byte sent at another rate or framing:
// the simulated line uses it so that a wrong baud rate shows as it does on a
// real line, with wrong values, framing errors and, for a receiver faster
// than the sender, more bytes than were sent.

#include <vector>

#include "platform/serial_line.h"

namespace tavo {

struct UartByte {
  unsigned char value = 0;
  bool framing = false;  // the stop bit was sampled low
  bool parity = false;   // the parity bit did not match
};

// The bytes the receiver assembles from one sent byte: the sender's frame
// (start bit, data bits from the lowest, parity, stop bits) is sampled in the
// middle of each of the receiver's bit times, starting at the falling edge of
// the start bit; a receiver frame reaching past the sent frame samples the
// sender going on back to back (the same frame again), and after a frame the
// receiver waits for the next falling edge inside the sent frame. So a
// faster receiver may make several bytes of one, a slower one samples the
// next frame's bits as its own and sees framing errors.
std::vector<UartByte> ReceiveAtWrongRate(unsigned char byte, const LineSettings& sender,
                                         const LineSettings& receiver);

}  // namespace tavo
