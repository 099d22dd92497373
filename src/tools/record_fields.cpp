/*
 * Every accessor first checks with Fits that the field lies inside the record: a read outside
 * gives 0, 0.0 or an empty string, and a write outside does nothing, the real Puts returning
 * false. Integers go through GetLE and PutLE, which gather and scatter bytes low byte first; the
 * typed functions only cast. Each real and string Put reads the field first and returns without
 * writing when it already holds the value.
 */
#include "tools/record_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "tools/real48.h"

namespace tavo {
namespace {

// Fields outside the record read as 0 and are never written; the record
// sizes are fixed per kind, so this only guards against a foreign buffer.
bool Fits(const RegisterRecord& r, std::size_t at, std::size_t size) {
  return at + size <= r.size();
}

std::uint64_t GetLE(const RegisterRecord& r, std::size_t at, std::size_t size) {
  if (!Fits(r, at, size)) return 0;
  std::uint64_t v = 0;
  // Bytes are taken from the highest offset down, so 34 12 at the offset gives 0x1234.
  for (std::size_t i = size; i-- > 0;)
    v = v << 8 | r[at + i];
  return v;
}

void PutLE(RegisterRecord& r, std::size_t at, std::size_t size, std::uint64_t v) {
  if (!Fits(r, at, size)) return;
  for (std::size_t i = 0; i < size; ++i)
    r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::int32_t GetI32(const RegisterRecord& r, std::size_t at) {
  // The four bytes are cast through uint32_t, so FF FF FF FF reads as -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(r, at, 4)));
}
void PutI32(RegisterRecord& r, std::size_t at, std::int32_t v) {
  PutLE(r, at, 4, static_cast<std::uint32_t>(v));
}
std::int16_t GetI16(const RegisterRecord& r, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(GetLE(r, at, 2)));
}
void PutI16(RegisterRecord& r, std::size_t at, std::int16_t v) {
  PutLE(r, at, 2, static_cast<std::uint16_t>(v));
}
std::uint16_t GetU16(const RegisterRecord& r, std::size_t at) {
  return static_cast<std::uint16_t>(GetLE(r, at, 2));
}
void PutU16(RegisterRecord& r, std::size_t at, std::uint16_t v) {
  PutLE(r, at, 2, v);
}
std::uint8_t GetU8(const RegisterRecord& r, std::size_t at) {
  return static_cast<std::uint8_t>(GetLE(r, at, 1));
}
void PutU8(RegisterRecord& r, std::size_t at, std::uint8_t v) {
  PutLE(r, at, 1, v);
}

double GetReal48(const RegisterRecord& r, std::size_t at) {
  if (!Fits(r, at, 6)) return 0.0;
  return DecodeReal48(std::span<const std::uint8_t, 6>(r.data() + at, 6));
}

bool PutReal48(RegisterRecord& r, std::size_t at, double v) {
  if (!Fits(r, at, 6)) return false;
  // Bytes that already stand for the value (as the format would round it)
  // are kept as they are.
  double old = GetReal48(r, at);
  Real48Bytes bytes{};
  if (!EncodeReal48(v, bytes)) return false;
  // For example, writing 0 over a zero exponent byte followed by stray mantissa bytes decodes to
  // 0.0 on both sides, so those bytes stay.
  if (old == v || DecodeReal48(bytes) == old) return true;
  std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

double GetF64(const RegisterRecord& r, std::size_t at) {
  if (!Fits(r, at, 8)) return 0.0;
  std::uint64_t bits = GetLE(r, at, 8);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool PutF64(RegisterRecord& r, std::size_t at, double v) {
  if (!Fits(r, at, 8)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // The bit patterns are compared, not the values: -0.0 over 0.0 is written, since the sign bit
  // differs.
  if (bits == GetLE(r, at, 8)) return true;
  if (!std::isfinite(v)) return false;
  PutLE(r, at, 8, bits);
  return true;
}

std::string GetShortString(const RegisterRecord& r, std::size_t at, std::size_t capacity) {
  // The field takes capacity + 1 bytes, the length byte and then the characters; a length byte of
  // 200 with capacity 20 yields 20 characters.
  if (!Fits(r, at, capacity + 1)) return {};
  std::size_t length = std::min<std::size_t>(r[at], capacity);
  return std::string(reinterpret_cast<const char*>(r.data() + at + 1), length);
}

void PutShortString(RegisterRecord& r, std::size_t at, std::size_t capacity,
                    std::string_view text) {
  if (!Fits(r, at, capacity + 1)) return;
  text = text.substr(0, std::min(text.size(), capacity));
  // The length byte test rewrites a field whose clamped string already matches but whose length
  // byte exceeds capacity.
  if (GetShortString(r, at, capacity) == text && r[at] <= capacity) return;
  r[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(r.data() + at + 1, text.data(), text.size());
}

}  // namespace tavo
