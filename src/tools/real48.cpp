#include "tools/real48.h"

#include <cmath>

namespace tavo {

namespace {
constexpr int kBias = 129;
constexpr int kMantissaBits = 39;
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << kMantissaBits) - 1;
}  // namespace

double DecodeReal48(std::span<const std::uint8_t, 6> b) {
  if (b[0] == 0) return 0.0;
  std::uint64_t bits = 0;
  for (int i = 5; i >= 1; --i)
    bits = bits << 8 | b[static_cast<std::size_t>(i)];
  const bool negative = (bits >> kMantissaBits) & 1;
  const std::uint64_t mantissa = bits & kMantissaMask;
  double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -kMantissaBits),
                        static_cast<int>(b[0]) - kBias);
  return negative ? -v : v;
}

bool EncodeReal48(double value, Real48Bytes& out) {
  if (!std::isfinite(value)) return false;
  Real48Bytes b{};
  if (value != 0.0) {
    int e2 = 0;
    // |value| = m * 2^e2 with m in [0.5, 1), that is 1.f * 2^(e2 - 1).
    double m = std::frexp(std::fabs(value), &e2);
    int exponent = e2 - 1 + kBias;
    // 2m - 1 is the fraction; scaled to 39 bits it is exact in a double
    // with 13 bits to spare, so the rounding below is the only one.
    double scaled = std::nearbyint(std::ldexp(2.0 * m - 1.0, kMantissaBits));
    auto mantissa = static_cast<std::uint64_t>(scaled);
    if (mantissa > kMantissaMask) {  // rounded up to 2.0: carry into the exponent
      mantissa = 0;
      ++exponent;
    }
    if (exponent > 255) return false;
    if (exponent >= 1) {
      std::uint64_t bits = mantissa;
      if (value < 0) bits |= std::uint64_t{1} << kMantissaBits;
      b[0] = static_cast<std::uint8_t>(exponent);
      for (std::size_t i = 1; i <= 5; ++i)
        b[i] = static_cast<std::uint8_t>(bits >> (8 * (i - 1)));
    }
    // An exponent below 1 is too small for the format: the value is 0.
  }
  out = b;
  return true;
}

}  // namespace tavo
