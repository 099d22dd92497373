/*
 * Converts a ChipToolData to and from the fixed-column text a chip holds. ToolDataToChipText
 * writes every field in column order through a ChipWriter, and ChipTextToToolData reads each back
 * from the same 1-based columns through a ChipReader. Integers are zero-padded and reals are
 * stored as signed thousandths in eight columns. The two edges share one layout, written by
 * WriteEdge and read by ReadEdge, and blank gaps hold later fields at fixed columns. Writing keeps
 * the first field that does not fit; reading gives a missing or non-numeric field its fallback.
 */
#include "tools/chip_tool_data.h"

#include <cmath>
#include <cstdlib>

namespace tavo {
namespace {

// Writes fields into the text, remembering the first that does not fit.
class ChipWriter {
 public:
  std::string text;
  std::string error;

  // Zero-padded field: 7 at width 3 gives "007". A negative value, or more digits than width, is
  // refused and adds no characters, so after a refusal the text is never returned.
  void Z(const char* name, long value, size_t width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0 || digits.size() > width) return Refuse(name, value);
    text += std::string(width - digits.size(), '0') + digits;
  }
  // Sign, then zero-padded digits, width + 1 characters: -42 at width 5 gives "-00042".
  void S(const char* name, long value, size_t width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() > width) return Refuse(name, value);
    text += (value < 0 ? "-" : "+") + std::string(width - digits.size(), '0') + digits;
  }
  void Real(const char* name, double value) {
    // Stored in thousandths: 12.3456 becomes 12346 and is written as "+0012346". A size beyond
    // 9999.999, or a value that is not finite, is refused, and eight zeros hold its columns.
    double scaled = std::round(value * 1000.0);
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9999999.0) {
      if (error.empty()) error = std::string(name) + " " + std::to_string(value) + FitText();
      text += std::string(8, '0');
      return;
    }
    S(name, static_cast<long>(scaled), 7);
  }
  void Blanks(size_t n) { text.append(n, ' '); }

 private:
  static std::string FitText() { return " f\xE5r ikke plass p\xE5 brikken"; }
  void Refuse(const char* name, long value) {
    if (error.empty()) error = std::string(name) + " " + std::to_string(value) + FitText();
  }
};

class ChipReader {
 public:
  explicit ChipReader(std::string_view text) : text_(text) {}
  // strtol must consume the whole part, so a field with a trailing character such as "12 " gives
  // the fallback; leading blanks and a sign are accepted.
  long Number(size_t column, size_t width, long fallback = 0) const {
    std::string part = Part(column, width);
    if (part.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(part.c_str(), &end, 10);
    return *end == '\0' ? v : fallback;
  }
  // Inverse of ChipWriter::Real: "+0012346" reads as 12.346.
  double Real(size_t column) const { return static_cast<double>(Number(column, 8)) / 1000.0; }
  std::string Part(size_t column, size_t width) const {
    size_t from = column - 1;
    // A column past the end gives an empty part; a width running past the end is cut to what is
    // there.
    if (from >= text_.size()) return {};
    return std::string(text_.substr(from, width));
  }

 private:
  std::string_view text_;
};

void WriteEdge(ChipWriter& w, const ChipEdge& e) {
  static const char* const kNames[13] = {
      "Length1",     "Length2",     "Length3",       "Radius1", "CornerRadius",
      "Length4",     "Length5",     "Angle1",        "Angle2",  "BaseLength1",
      "BaseLength2", "BaseLength3", "ClearanceAngle"};
  // One edge fills 112 columns: type 3, nose 1, thirteen reals of 8, profile 2 and dresser 2;
  // ReadEdge depends on these offsets (4, 108, 110).
  w.Z("ToolType", e.toolType, 3);
  w.Z("NosePosition", e.nosePosition, 1);
  for (size_t i = 0; i < 13; ++i)
    w.Real(kNames[i], e.values[i]);
  w.Z("ProfileNumber", e.profileNumber, 2);
  w.Z("DresserNumber", e.dresserNumber, 2);
}

ChipEdge ReadEdge(const ChipReader& r, size_t column) {
  ChipEdge e;
  e.toolType = static_cast<int>(r.Number(column, 3));
  e.nosePosition = static_cast<int>(r.Number(column + 3, 1));
  for (size_t i = 0; i < 13; ++i)
    e.values[i] = r.Real(column + 4 + 8 * i);
  e.profileNumber = static_cast<int>(r.Number(column + 108, 2));
  e.dresserNumber = static_cast<int>(r.Number(column + 110, 2));
  return e;
}

}  // namespace

bool ToolDataToChipText(const ChipToolData& d, std::string& text, std::string& error) {
  ChipWriter w;
  // The kLifeInChanges bit decides which pair of life fields carries values; the other pair is
  // written as zeros.
  const bool changes = (d.toolMonitoring & ChipToolData::kLifeInChanges) != 0;
  w.Z("TNo", d.toolNumber, 6);
  w.Z("Edges", d.edges, 1);
  w.Z("ToolSizeLeft", d.sizeLeft, 1);
  w.Z("ToolSizeRight", d.sizeRight, 1);
  w.Z("MagLocType", d.magLocType, 1);
  w.Z("ToolStatus", d.toolStatus, 4);
  w.Z("ToolMonitoring", d.toolMonitoring, 4);
  w.Z("ToolStatusUser", d.toolStatusUser, 4);
  // Six columns, 23 to 28: the sign and five digits.
  w.S("SpeedLimit", d.speedLimit, 5);
  w.Z("TorqueLimit", d.torqueLimit, 4);
  w.Z("HeadGearRatio1", d.gearRatio1, 3);
  w.Z("HeadGearRatio2", d.gearRatio2, 3);
  w.Z("ProbeCode", d.probeCode, 1);
  w.Z("Restlevetid (min)", changes ? 0 : d.lifeMinutes, 3);
  w.Z("Restlevetid (skift)", changes ? d.lifeChanges : 0, 3);
  w.Z("NominalLifeTimeMinutes", changes ? 0 : d.nominalMinutes, 3);
  w.Z("NominalLifeTimeChanges", changes ? d.nominalChanges : 0, 3);
  w.Z("Reservert", d.reserved, 2);
  w.Z("NominalHolderLifeTime", d.holderLife, 4);
  // Columns 58 to 64 stay blank, so the description starts at column 65.
  w.Blanks(7);
  // Cut or padded to exactly 32 characters, which keeps the first edge at column 97.
  std::string description = d.description.substr(0, 32);
  description.resize(32, ' ');
  w.text += description;
  WriteEdge(w, d.edge[0]);
  // Sixteen blanks after each edge put the second edge at 225 and the time at 353.
  w.Blanks(16);
  WriteEdge(w, d.edge[1]);
  w.Blanks(16);
  // Written only when present and flagged valid in toolStatusUser; otherwise ten zeros, which read
  // back as no time because month 0 fails the check.
  if (d.time && (d.toolStatusUser & ChipToolData::kTimeValid)) {
    const ChipTime& t = *d.time;
    // Only the last two digits of the year are kept; reading adds 2000.
    w.Z("\xC5r", t.year % 100, 2);
    w.Z("M\xE5ned", t.month, 2);
    w.Z("Dag", t.day, 2);
    w.Z("Time", t.hour, 2);
    w.Z("Minutt", t.minute, 2);
  } else {
    w.text += "0000000000";
  }
  w.Z("DiameterCategory", d.diameterCategory, 2);
  w.Z("LengthCategory", d.lengthCategory, 4);
  w.Z("WeightCategory", d.weightCategory, 2);
  w.Real("LengthMax", d.lengthMax);
  w.Real("RadiusMax", d.radiusMax);
  // On failure text is left as it was and error names the first misfit.
  if (!w.error.empty()) {
    error = w.error;
    return false;
  }
  text = std::move(w.text);
  error.clear();
  return true;
}

ChipToolData ChipTextToToolData(std::string_view text) {
  ChipReader r(text);
  ChipToolData d;
  d.toolNumber = r.Number(1, 6);
  d.edges = static_cast<int>(r.Number(7, 1));
  d.sizeLeft = static_cast<int>(r.Number(8, 1));
  d.sizeRight = static_cast<int>(r.Number(9, 1));
  d.magLocType = static_cast<int>(r.Number(10, 1));
  d.toolStatus = static_cast<int>(r.Number(11, 4));
  d.toolMonitoring = static_cast<int>(r.Number(15, 4));
  d.toolStatusUser = static_cast<int>(r.Number(19, 4));
  d.speedLimit = r.Number(23, 6);
  d.torqueLimit = static_cast<int>(r.Number(29, 4));
  d.gearRatio1 = static_cast<int>(r.Number(33, 3));
  d.gearRatio2 = static_cast<int>(r.Number(36, 3));
  d.probeCode = static_cast<int>(r.Number(39, 1));
  d.lifeMinutes = static_cast<int>(r.Number(40, 3));
  d.lifeChanges = static_cast<int>(r.Number(43, 3));
  d.nominalMinutes = static_cast<int>(r.Number(46, 3));
  d.nominalChanges = static_cast<int>(r.Number(49, 3));
  d.reserved = static_cast<int>(r.Number(52, 2));
  // A missing or non-numeric holder life reads as 1, not 0.
  d.holderLife = static_cast<int>(r.Number(54, 4, 1));
  d.description = r.Part(65, 32);
  // Trailing blanks from the padding are trimmed, so a description that itself ended in blanks
  // loses them.
  while (!d.description.empty() && d.description.back() == ' ')
    d.description.pop_back();
  d.edge[0] = ReadEdge(r, 97);
  d.edge[1] = ReadEdge(r, 225);
  ChipTime t;
  // The year is 2000 plus the two digits, e.g. 24 gives 2024. The day below is checked only
  // against 1 to 31, whatever the month.
  t.year = 2000 + static_cast<int>(r.Number(353, 2));
  t.month = static_cast<int>(r.Number(355, 2));
  t.day = static_cast<int>(r.Number(357, 2));
  t.hour = static_cast<int>(r.Number(359, 2));
  t.minute = static_cast<int>(r.Number(361, 2));
  // An impossible date is no time stamp at all.
  if (t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour < 24 &&
      t.minute >= 0 && t.minute < 60)
    d.time = t;
  d.diameterCategory = static_cast<int>(r.Number(363, 2));
  d.lengthCategory = static_cast<int>(r.Number(365, 4));
  d.weightCategory = static_cast<int>(r.Number(369, 2));
  d.lengthMax = r.Real(371);
  d.radiusMax = r.Real(379);
  return d;
}

}  // namespace tavo
