#pragma once
// The tool data a tool-holder chip carries and its 386-character chip text
// (columns fixed by the chip layout): header fields, two cutting edges, the
// time of the last presetting and the size categories.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

struct ChipTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
  bool operator==(const ChipTime&) const = default;
};

struct ChipEdge {
  int toolType = 0;      // 500..599 turning tools
  int nosePosition = 0;  // cutting position
  // Length1, Length2, Length3, Radius1, CornerRadius, Length4, Length5,
  // Angle1, Angle2, BaseLength1, BaseLength2, BaseLength3, ClearanceAngle.
  std::array<double, 13> values{};
  int profileNumber = 0, dresserNumber = 0;
  bool operator==(const ChipEdge&) const = default;
};

struct ChipToolData {
  static constexpr int kLifeInChanges = 2;  // ToolMonitoring bit
  static constexpr int kTimeValid = 256;    // ToolStatusUser bit

  long toolNumber = 0;
  int reserved = 0, edges = 1, sizeLeft = 0, sizeRight = 0, magLocType = 0;
  int toolStatus = 0, toolMonitoring = 0, toolStatusUser = 0;
  long speedLimit = 0;
  int torqueLimit = 0, gearRatio1 = 0, gearRatio2 = 0, probeCode = 0;
  int lifeMinutes = 0, lifeChanges = 0, nominalMinutes = 0, nominalChanges = 0;
  int holderLife = 1;
  std::string description;  // the chip keeps the first 32 characters
  std::array<ChipEdge, 2> edge{};
  std::optional<ChipTime> time;
  int diameterCategory = 0, lengthCategory = 0, weightCategory = 0;
  double lengthMax = 0, radiusMax = 0;
  bool operator==(const ChipToolData&) const = default;
};

inline constexpr size_t kChipToolTextSize = 386;

// The chip text. A value that does not fit its columns is refused (false,
// with a text naming it), never cut to another value.
bool ToolDataToChipText(const ChipToolData& data, std::string& text, std::string& error);
// Reads the fields back; a field that is not a number reads as 0 (holder
// life 1), an impossible date as no time stamp. A short text gives the
// defaults for what is missing.
ChipToolData ChipTextToToolData(std::string_view text);

}  // namespace tavo
