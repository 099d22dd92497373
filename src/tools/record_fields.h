#pragma once
// Reading and writing one field of a register record at its byte offset.
// Integers are little-endian; reals are Real48 or IEEE doubles; short
// strings are a length byte and up to a declared number of Windows-1252
// characters. A record is never overlaid with a struct: every field goes
// through these functions, which check the record's size.
//
// The Put functions leave the bytes alone when the field already holds the
// value, so a record that is read and written back unchanged keeps every
// byte, including those the format leaves undefined (a Real48 zero with
// mantissa bytes, the tail of a short string).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/register_file.h"

namespace tavo {

std::int32_t GetI32(const RegisterRecord& r, std::size_t at);
void PutI32(RegisterRecord& r, std::size_t at, std::int32_t v);
std::int16_t GetI16(const RegisterRecord& r, std::size_t at);
void PutI16(RegisterRecord& r, std::size_t at, std::int16_t v);
std::uint16_t GetU16(const RegisterRecord& r, std::size_t at);
void PutU16(RegisterRecord& r, std::size_t at, std::uint16_t v);
std::uint8_t GetU8(const RegisterRecord& r, std::size_t at);
void PutU8(RegisterRecord& r, std::size_t at, std::uint8_t v);

double GetReal48(const RegisterRecord& r, std::size_t at);
// False (record untouched) for a value the format cannot hold.
bool PutReal48(RegisterRecord& r, std::size_t at, double v);

double GetF64(const RegisterRecord& r, std::size_t at);
// False (record untouched) for a value that is not finite.
bool PutF64(RegisterRecord& r, std::size_t at, double v);

// The string at the offset: its length byte clamped to capacity.
std::string GetShortString(const RegisterRecord& r, std::size_t at, std::size_t capacity);
// Writes the text cut to capacity; the bytes after it stay as they were.
void PutShortString(RegisterRecord& r, std::size_t at, std::size_t capacity, std::string_view text);

}  // namespace tavo
