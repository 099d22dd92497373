#pragma once
// The chip records as the machine status table holds them for the windows
// and commands that ask a chip channel to read or write: the tool data in
// the 318-byte presetter buffer and the fixture in the 12-byte chip buffer.
// Fields sit at fixed byte offsets, little-endian, in the order of the
// tool data (reals as IEEE doubles, the time stamp as a day count from
// 30 December 1899 with the time of day as its fraction, 0 for none).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/chip_tool_data.h"

namespace tavo {

inline constexpr std::size_t kChipToolBufferSize = 318;
inline constexpr std::size_t kFixtureBufferSize = 12;

struct ChipFixture {
  long identity = 0, individual = 0, status = 0;
  bool operator==(const ChipFixture&) const = default;
};

// Fills the buffer (resized to kChipToolBufferSize). False, with a text and
// the buffer untouched, when a value does not fit its field.
bool PutChipToolBuffer(const ChipToolData& data, std::vector<std::uint8_t>& buffer,
                       std::string& error);
// Reads the buffer; a buffer too short for the record reads as a record
// with tool number 0.
ChipToolData GetChipToolBuffer(const std::vector<std::uint8_t>& buffer);

void PutFixtureBuffer(const ChipFixture& fixture, std::vector<std::uint8_t>& buffer);
ChipFixture GetFixtureBuffer(const std::vector<std::uint8_t>& buffer);

// The time stamp as a day count from 30 December 1899 and back.
double ChipTimeToDays(const ChipTime& time);
std::optional<ChipTime> DaysToChipTime(double days);

}  // namespace tavo
