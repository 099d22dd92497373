#pragma once
// The six-byte binary real of the register files. Byte 0 is the exponent
// biased by 129 (0 means the value 0, whatever the other bytes hold); bytes
// 1 to 5 hold a 39-bit mantissa with an implicit leading 1, least
// significant byte first; bit 7 of byte 5 is the sign.

#include <array>
#include <cstdint>
#include <span>

namespace tavo {

using Real48Bytes = std::array<std::uint8_t, 6>;

// The value of the six bytes; exact (every Real48 is a double).
double DecodeReal48(std::span<const std::uint8_t, 6> bytes);

// The six bytes of a value, the mantissa rounded to nearest (ties to even;
// a carry out of the mantissa raises the exponent). Zero of either sign and
// values too small for the format give six zero bytes. False, bytes
// untouched, for a value that is not finite or whose magnitude rounds to
// 2^127 or more.
bool EncodeReal48(double value, Real48Bytes& bytes);

// The largest and smallest magnitudes the format holds.
inline constexpr double kReal48Max = 0x1.fffffffffep126;  // (2 - 2^-39) * 2^126
inline constexpr double kReal48Min = 0x1p-128;

}  // namespace tavo
