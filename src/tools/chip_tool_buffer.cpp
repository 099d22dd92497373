/*
 * Packs a ChipToolData into the fixed presetter byte record and unpacks it, and does the same for
 * the three-number fixture record. It also converts between ChipTime and a fractional day count.
 * PutChipToolBuffer first range-checks every integer field through FieldCheck against the width of
 * its slot. It then writes all fields into a fresh zeroed record at the offsets below, and moves
 * that record into the caller's buffer only after every write has succeeded. GetChipToolBuffer
 * reads the same offsets back and turns the stored day count into an optional time through
 * DaysToChipTime, so a stored 0 reads as no time.
 */
#include "tools/chip_tool_buffer.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "tools/record_fields.h"

namespace tavo {
namespace {

// Byte offsets of the tool data.
constexpr std::size_t kToolNo = 0, kReserved = 4, kEdges = 5, kSizeLeft = 6, kSizeRight = 7,
                      kMagLocType = 8, kToolStatus = 9, kMonitoring = 11, kStatusUser = 13,
                      kSpeedLimit = 15, kTorqueLimit = 19, kGear1 = 21, kGear2 = 23, kProbe = 25,
                      kLifeMinutes = 26, kLifeChanges = 28, kNominalMinutes = 30,
                      kNominalChanges = 32, kHolderLife = 34, kDescription = 36, kEdge1 = 69,
                      kEdge2 = 178, kTime = 287, kDiameterCat = 295, kLengthCat = 296,
                      kWeightCat = 298, kLengthMax = 299, kRadiusMax = 307, kEnd = 315;
// Within an edge: tool type, nose position, the thirteen reals, profile and
// dresser number (109 bytes).
constexpr std::size_t kEdgeType = 0, kEdgeNose = 2, kEdgeValues = 3, kEdgeProfile = 107,
                      kEdgeDresser = 108;
// The description starts at byte 36 and has 33 bytes up to kEdge1 at 69 for this 32-character
// capacity; PutShortString and GetShortString decide how the text fills them.
constexpr std::size_t kDescriptionCapacity = 32;
// 30 December 1899 lies 25569 days before 1 January 1970.
constexpr int kDaysBefore1970 = 25569;

// Each edge takes 109 bytes: type 2, nose 1, thirteen doubles 104, profile 1, dresser 1. The
// record ends at byte 315, so the last three bytes of the buffer stay zero.
static_assert(kEdge2 - kEdge1 == 109 && kTime - kEdge2 == 109 && kEnd <= kChipToolBufferSize);

// Shares the caller's error string and keeps only the first out-of-range field in it; later checks
// still run but add nothing.
class FieldCheck {
 public:
  explicit FieldCheck(std::string& error) : error_(error) {}
  bool Fits(const char* name, long value, long low, long high) {
    if (value >= low && value <= high) return true;
    if (error_.empty())
      error_ = std::string(name) + " " + std::to_string(value) + " f\xE5r ikke plass i posten";
    return false;
  }
  bool ok() const { return error_.empty(); }

 private:
  std::string& error_;
};

}  // namespace

// Worked example: a date 10957 days after 1 January 1970 gives 10957 + 25569 = 36526, and 18:00
// adds 1080/1440 = 0.75, for 36526.75. Hour and minute are added without range checks.
double ChipTimeToDays(const ChipTime& t) {
  using namespace std::chrono;
  year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                      day{static_cast<unsigned>(t.day)}};
  long days = sys_days(date).time_since_epoch().count() + kDaysBefore1970;
  return static_cast<double>(days) + (t.hour * 60 + t.minute) / 1440.0;
}

std::optional<ChipTime> DaysToChipTime(double days) {
  // Before 1900 or after 9999 is no time a chip was preset.
  if (!std::isfinite(days) || days < 1 || days > 2958466) return std::nullopt;
  using namespace std::chrono;
  double whole = std::floor(days);
  // Rounding to the nearest minute can give 1440: a fraction of 0.9999 is 1439.86 minutes and
  // rounds to 1440, which becomes 00:00 of the next day instead of hour 24.
  long minutes = std::lround((days - whole) * 1440.0);
  if (minutes >= 1440) {
    whole += 1;
    minutes -= 1440;
  }
  // Subtracting the offset turns the serial day back into days since 1970 for the calendar
  // conversion.
  year_month_day date{sys_days{std::chrono::days{static_cast<long>(whole) - kDaysBefore1970}}};
  ChipTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(minutes / 60);
  t.minute = static_cast<int>(minutes % 60);
  return t;
}

bool PutChipToolBuffer(const ChipToolData& d, std::vector<std::uint8_t>& buffer,
                       std::string& error) {
  // Cleared first, since FieldCheck treats an empty error as meaning nothing has been refused yet.
  error.clear();
  FieldCheck check(error);
  constexpr long kU8 = 255, kU16 = 65535;
  constexpr long kI32 = std::numeric_limits<std::int32_t>::max();
  // Signed 32-bit slots accept the full int32 range. Unsigned slots accept 0 up to 255 or 65535 by
  // width, so a negative count is refused rather than wrapped.
  check.Fits("TNo", d.toolNumber, -kI32 - 1, kI32);
  check.Fits("Reservert", d.reserved, 0, kU8);
  check.Fits("Edges", d.edges, 0, kU8);
  check.Fits("ToolSizeLeft", d.sizeLeft, 0, kU8);
  check.Fits("ToolSizeRight", d.sizeRight, 0, kU8);
  check.Fits("MagLocType", d.magLocType, 0, kU8);
  check.Fits("ToolStatus", d.toolStatus, 0, kU16);
  check.Fits("ToolMonitoring", d.toolMonitoring, 0, kU16);
  check.Fits("ToolStatusUser", d.toolStatusUser, 0, kU16);
  check.Fits("SpeedLimit", d.speedLimit, -kI32 - 1, kI32);
  check.Fits("TorqueLimit", d.torqueLimit, 0, kU16);
  check.Fits("HeadGearRatio1", d.gearRatio1, 0, kU16);
  check.Fits("HeadGearRatio2", d.gearRatio2, 0, kU16);
  check.Fits("ProbeCode", d.probeCode, 0, kU8);
  check.Fits("Restlevetid (min)", d.lifeMinutes, 0, kU16);
  check.Fits("Restlevetid (skift)", d.lifeChanges, 0, kU16);
  check.Fits("NominalLifeTimeMinutes", d.nominalMinutes, 0, kU16);
  check.Fits("NominalLifeTimeChanges", d.nominalChanges, 0, kU16);
  check.Fits("NominalHolderLifeTime", d.holderLife, 0, kU16);
  // Both edges are checked before anything is written, so no bad edge value reaches the record.
  for (const ChipEdge& e : d.edge) {
    check.Fits("ToolType", e.toolType, 0, kU16);
    check.Fits("NosePosition", e.nosePosition, 0, kU8);
    check.Fits("ProfileNumber", e.profileNumber, 0, kU8);
    check.Fits("DresserNumber", e.dresserNumber, 0, kU8);
  }
  check.Fits("DiameterCategory", d.diameterCategory, 0, kU8);
  check.Fits("LengthCategory", d.lengthCategory, 0, kU16);
  check.Fits("WeightCategory", d.weightCategory, 0, kU8);
  if (!check.ok()) return false;

  // Built locally, so the caller's buffer changes only on success; every byte not written stays 0.
  RegisterRecord r(kChipToolBufferSize, 0);
  PutI32(r, kToolNo, static_cast<std::int32_t>(d.toolNumber));
  PutU8(r, kReserved, static_cast<std::uint8_t>(d.reserved));
  PutU8(r, kEdges, static_cast<std::uint8_t>(d.edges));
  PutU8(r, kSizeLeft, static_cast<std::uint8_t>(d.sizeLeft));
  PutU8(r, kSizeRight, static_cast<std::uint8_t>(d.sizeRight));
  PutU8(r, kMagLocType, static_cast<std::uint8_t>(d.magLocType));
  PutU16(r, kToolStatus, static_cast<std::uint16_t>(d.toolStatus));
  PutU16(r, kMonitoring, static_cast<std::uint16_t>(d.toolMonitoring));
  PutU16(r, kStatusUser, static_cast<std::uint16_t>(d.toolStatusUser));
  PutI32(r, kSpeedLimit, static_cast<std::int32_t>(d.speedLimit));
  PutU16(r, kTorqueLimit, static_cast<std::uint16_t>(d.torqueLimit));
  PutU16(r, kGear1, static_cast<std::uint16_t>(d.gearRatio1));
  PutU16(r, kGear2, static_cast<std::uint16_t>(d.gearRatio2));
  PutU8(r, kProbe, static_cast<std::uint8_t>(d.probeCode));
  PutU16(r, kLifeMinutes, static_cast<std::uint16_t>(d.lifeMinutes));
  PutU16(r, kLifeChanges, static_cast<std::uint16_t>(d.lifeChanges));
  PutU16(r, kNominalMinutes, static_cast<std::uint16_t>(d.nominalMinutes));
  PutU16(r, kNominalChanges, static_cast<std::uint16_t>(d.nominalChanges));
  PutU16(r, kHolderLife, static_cast<std::uint16_t>(d.holderLife));
  PutShortString(r, kDescription, kDescriptionCapacity, d.description);
  // The thirteen reals of an edge sit 8 bytes apart, starting 3 bytes into the edge.
  const std::size_t edgeAt[2] = {kEdge1, kEdge2};
  for (std::size_t i = 0; i < 2; ++i) {
    const ChipEdge& e = d.edge[i];
    const std::size_t at = edgeAt[i];
    PutU16(r, at + kEdgeType, static_cast<std::uint16_t>(e.toolType));
    PutU8(r, at + kEdgeNose, static_cast<std::uint8_t>(e.nosePosition));
    for (std::size_t v = 0; v < e.values.size(); ++v)
      if (!PutF64(r, at + kEdgeValues + 8 * v, e.values[v])) {
        error = "Ugyldig tall i verkt\xF8ydataene";
        return false;
      }
    PutU8(r, at + kEdgeProfile, static_cast<std::uint8_t>(e.profileNumber));
    PutU8(r, at + kEdgeDresser, static_cast<std::uint8_t>(e.dresserNumber));
  }
  // No time is stored as 0.0, which DaysToChipTime reads back as no time because it is below 1.
  PutF64(r, kTime, d.time ? ChipTimeToDays(*d.time) : 0.0);
  PutU8(r, kDiameterCat, static_cast<std::uint8_t>(d.diameterCategory));
  PutU16(r, kLengthCat, static_cast<std::uint16_t>(d.lengthCategory));
  PutU8(r, kWeightCat, static_cast<std::uint8_t>(d.weightCategory));
  if (!PutF64(r, kLengthMax, d.lengthMax) || !PutF64(r, kRadiusMax, d.radiusMax)) {
    error = "Ugyldig tall i verkt\xF8ydataene";
    return false;
  }
  // Replaces the buffer as a whole, which is how it ends up kChipToolBufferSize long.
  buffer = std::move(r);
  return true;
}

ChipToolData GetChipToolBuffer(const std::vector<std::uint8_t>& r) {
  ChipToolData d;
  // The check is against kEnd (315), not the full 318, so a buffer of 315 to 317 bytes still
  // reads; anything shorter gives the default record with tool number 0.
  if (r.size() < kEnd) {
    d.toolNumber = 0;
    return d;
  }
  d.toolNumber = GetI32(r, kToolNo);
  d.reserved = GetU8(r, kReserved);
  d.edges = GetU8(r, kEdges);
  d.sizeLeft = GetU8(r, kSizeLeft);
  d.sizeRight = GetU8(r, kSizeRight);
  d.magLocType = GetU8(r, kMagLocType);
  d.toolStatus = GetU16(r, kToolStatus);
  d.toolMonitoring = GetU16(r, kMonitoring);
  d.toolStatusUser = GetU16(r, kStatusUser);
  d.speedLimit = GetI32(r, kSpeedLimit);
  d.torqueLimit = GetU16(r, kTorqueLimit);
  d.gearRatio1 = GetU16(r, kGear1);
  d.gearRatio2 = GetU16(r, kGear2);
  d.probeCode = GetU8(r, kProbe);
  d.lifeMinutes = GetU16(r, kLifeMinutes);
  d.lifeChanges = GetU16(r, kLifeChanges);
  d.nominalMinutes = GetU16(r, kNominalMinutes);
  d.nominalChanges = GetU16(r, kNominalChanges);
  d.holderLife = GetU16(r, kHolderLife);
  d.description = GetShortString(r, kDescription, kDescriptionCapacity);
  const std::size_t edgeAt[2] = {kEdge1, kEdge2};
  for (std::size_t i = 0; i < 2; ++i) {
    ChipEdge& e = d.edge[i];
    const std::size_t at = edgeAt[i];
    e.toolType = GetU16(r, at + kEdgeType);
    e.nosePosition = GetU8(r, at + kEdgeNose);
    for (std::size_t v = 0; v < e.values.size(); ++v)
      e.values[v] = GetF64(r, at + kEdgeValues + 8 * v);
    e.profileNumber = GetU8(r, at + kEdgeProfile);
    e.dresserNumber = GetU8(r, at + kEdgeDresser);
  }
  // A value outside 1 to 2958466, including the 0 written for no time, gives an empty optional.
  d.time = DaysToChipTime(GetF64(r, kTime));
  d.diameterCategory = GetU8(r, kDiameterCat);
  d.lengthCategory = GetU16(r, kLengthCat);
  d.weightCategory = GetU8(r, kWeightCat);
  d.lengthMax = GetF64(r, kLengthMax);
  d.radiusMax = GetF64(r, kRadiusMax);
  return d;
}

void PutFixtureBuffer(const ChipFixture& f, std::vector<std::uint8_t>& buffer) {
  RegisterRecord r(kFixtureBufferSize, 0);
  // Three signed 32-bit numbers at bytes 0, 4 and 8; each long is narrowed to 32 bits.
  PutI32(r, 0, static_cast<std::int32_t>(f.identity));
  PutI32(r, 4, static_cast<std::int32_t>(f.individual));
  PutI32(r, 8, static_cast<std::int32_t>(f.status));
  buffer = std::move(r);
}

ChipFixture GetFixtureBuffer(const std::vector<std::uint8_t>& r) {
  ChipFixture f;
  // A short buffer yields an all-zero fixture.
  if (r.size() < kFixtureBufferSize) return f;
  f.identity = GetI32(r, 0);
  f.individual = GetI32(r, 4);
  f.status = GetI32(r, 8);
  return f;
}

}  // namespace tavo
