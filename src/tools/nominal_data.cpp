/*
 * Imports a ".SDV" list into the mill and lathe nominal registers and checks measured tools
 * against those registers. ImportNominalFile reads the list line by line and dispatches on the
 * first field: 1 goes to ImportMillLine, 2 to ImportLatheLine, and other lines are passed over.
 * Each line importer consumes its fields in column order from rest. It loads any existing record
 * with GetToolRecord, overwrites only the imported fields, and stores the result. CheckMillNominal
 * imports the list before checking, so its check sees the latest list; CheckLatheNominal does not
 * import.
 */
#include "tools/nominal_data.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Each field helper takes the next ';'-separated field off the front of rest, so the calls must
// follow the column order. IntField returns def when the field is not an integer.
int IntField(std::string& rest, int def) {
  std::string field;
  SplitAt(';', rest, field);
  int v = def;
  return ParseIntText(field, v) ? v : def;
}

double RealField(std::string& rest) {
  std::string field;
  SplitAt(';', rest, field);
  return ParseReal(field, 0, 0);
}

std::string TextField(std::string& rest) {
  std::string field;
  SplitAt(';', rest, field);
  return field;
}

bool ImportMillLine(std::string rest, const std::string& millFile) {
  int tool = IntField(rest, 0);
  // A line without a positive tool number is skipped and still counts as stored.
  if (tool <= 0) return true;
  std::string name = TextField(rest).substr(0, 20);
  double correction = RealField(rest);
  int b = IntField(rest, 0);
  int c = IntField(rest, 0);
  // These fields are read and dropped so that the following fields line up.
  RealField(rest);
  double n1 = RealField(rest);
  IntField(rest, 0);
  int seconds = IntField(rest, 0);
  MillNominalRecord n;
  GetToolRecord(millFile, tool, n);
  n.number = tool;
  n.name = name;
  n.radiusCorrection = correction;
  // b of 2 or more gives rule 1. Otherwise c equal to 1 gives rule 2, and anything else gives 0.
  // For example, b=0 and c=1 gives rule 2.
  n.radiusRule = b >= 2 ? 1 : c == 1 ? 2 : 0;
  n.n1 = n1;
  // Seconds to whole minutes, held in 16 bits.
  long long minutes = (static_cast<long long>(seconds) + 30) / 60;
  n.lifeTime = static_cast<std::uint16_t>(std::clamp<long long>(minutes, 0, 65535));
  n.flag117 = 0;
  return StoreToolRecord(millFile, n);
}

bool ImportLatheLine(std::string rest, const std::string& latheFile) {
  int tool = IntField(rest, 0);
  if (tool <= 0) return true;
  LatheNominalRecord n;
  GetToolRecord(latheFile, tool, n);
  n.number = tool;
  n.name = TextField(rest).substr(0, 20);
  n.noseRadius = RealField(rest);
  // A missing or non-numeric cutting position defaults to 3, and any value is clamped into a byte.
  n.cuttingPosition = static_cast<std::uint8_t>(std::clamp(IntField(rest, 3), 0, 255));
  return StoreToolRecord(latheFile, n);
}

bool InBand(double v, double lo, double hi) {
  return v >= lo && v <= hi;
}

}  // namespace

bool ImportNominalFile(const std::string& millNominalFile, std::string* message) {
  const std::string sdv = WithExtension(millNominalFile, ".SDV");
  // An empty name or a missing ".SDV" file means there is nothing to import, which counts as
  // success.
  if (millNominalFile.empty() || !HostFs::FileExists(sdv)) return true;
  const std::string millFile =
      WithExtension(millNominalFile, ReadIniUpper(kProgramSection, "NomMillExt", ".MIL"));
  const std::string latheFile =
      WithExtension(millNominalFile, ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN"));
  TextFile text;
  bool ok = true;
  OpenTextRead(sdv, text, ok);
  if (!ok) {
    if (message) *message = kToolStoreFailed;
    return false;
  }
  bool allStored = true;
  std::string line;
  bool more = true;
  while (more) {
    ReadTextLine(text, line, more);
    if (!more) break;
    std::string rest = line;
    int kind = IntField(rest, 0);
    // The import call sits left of &&, so every line is still tried after an earlier line has
    // failed.
    if (kind == 1)
      allStored = ImportMillLine(rest, millFile) && allStored;
    else if (kind == 2)
      allStored = ImportLatheLine(rest, latheFile) && allStored;
  }
  // The read state is taken before closing; a read error, a failed close or any unstored line
  // keeps the file.
  bool read = !text.Failed();
  bool closed = true;
  CloseText(text, closed);
  // What could not be stored stays in the list for the next import.
  if (read && closed && allStored) {
    // A list that cannot be deleted is imported again next time, to the
    // same records.
    HostFs::DeleteFile(sdv);
    return true;
  }
  if (message) *message = kToolStoreFailed;
  return false;
}

int NomCheckLevel(std::string_view section, int system) {
  // Any value outside 1..3, including a missing key, means no check.
  int level = ReadIniInt(section, "NomSjekk" + std::to_string(system), 0);
  return level >= 1 && level <= 3 ? level : 0;
}

NomCheck CheckMillNominal(int level, int tool, double length, double& radius, bool radiusIsRadius,
                          const std::string& nominalFile, bool secondBand) {
  NomCheck r;
  // A level outside 1..3 passes without any check.
  if (level < 1 || level > 3) return r;
  ImportNominalFile(nominalFile);
  // With no register file, the tool passes except at level 3.
  if (!HostFs::FileExists(nominalFile)) {
    r.nominalExists = false;
    r.ok = level != 3;
    return r;
  }
  MillNominalRecord n;
  if (!GetToolRecord(nominalFile, tool, n)) {
    // A missing record passes only at level 1, which also reports the record as existing. Levels 2
    // and 3 fail with nominalExists false.
    r.ok = r.nominalExists = level == 1;
    return r;
  }
  double lmin = secondBand ? n.lengthMin2 : n.lengthMin;
  double lmax = secondBand ? n.lengthMax2 : n.lengthMax;
  double rmin = secondBand ? n.radiusMin2 : n.radiusMin;
  double rmax = secondBand ? n.radiusMax2 : n.radiusMax;
  r.ok = InBand(length, lmin, lmax);
  // A band whose radius limits coincide checks the length only.
  if (std::fabs(rmax - rmin) >= 1e-5) r.ok = r.ok && InBand(radius, rmin, rmax);
  // The radius is adjusted whatever the check's result. Under rule 2 with radiusIsRadius, a
  // correction of 0.2 subtracts 0.1.
  if (n.radiusRule == 1)
    radius = 0;
  else if (n.radiusRule == 2 && !secondBand)
    radius -= radiusIsRadius ? n.radiusCorrection / 2 : n.radiusCorrection;
  return r;
}

NomCheck CheckLatheNominal(int level, int tool, double x, double z, const std::string& nominalFile,
                           bool secondLengths) {
  NomCheck r;
  if (level < 1 || level > 3) return r;
  if (!HostFs::FileExists(nominalFile)) {
    r.nominalExists = false;
    r.ok = level != 3;
    return r;
  }
  LatheNominalRecord n;
  if (!GetToolRecord(nominalFile, tool, n)) {
    r.ok = r.nominalExists = level == 1;
    return r;
  }
  double nx = secondLengths ? n.x2 : n.x;
  double nz = secondLengths ? n.z2 : n.z;
  // Both bounds are inclusive: with nz 100 and tolerance 0.05, z passes from 99.95 to 100.05.
  r.ok = InBand(z, nz - n.tolerance, nz + n.tolerance) &&
         InBand(x, nx - n.tolerance, nx + n.tolerance);
  return r;
}

}  // namespace tavo
