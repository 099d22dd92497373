/*
 * Converts the five tool and nominal register records between their fixed-size byte form and plain
 * fields. Decode first fits the bytes to the kind's size with Sized, keeps that copy in raw, and
 * reads each field at its offset. Encode starts from raw, or from the kind's default through Base,
 * and writes the fields back, so bytes no field covers stay as they were read. Encode hands its
 * result to out only when every real fits its format; the integer and byte puts are not checked.
 */
#include "tools/tool_records.h"

#include <cmath>

#include "tools/record_fields.h"

namespace tavo {
namespace {

// The bytes a record is encoded over: its own, or the kind's default when it
// was built from nothing (or from bytes of another size).
RegisterRecord Base(const RegisterRecord& raw, RegisterKind kind) {
  // A raw of exactly the kind's size is reused as it is; one of any other size is discarded whole,
  // and encoding starts from the new-record bytes instead.
  if (raw.size() == RecordSizeOf(kind)) return raw;
  return NewRecordOf(kind);
}

// Unlike Base, this keeps whatever bytes there are: they are copied over the kind's default up to
// the shorter length. So 10 bytes given for a 52-byte mill record fill bytes 0 to 9, and the rest
// come from the default; an empty input yields the default itself.
RegisterRecord Sized(const RegisterRecord& bytes, RegisterKind kind) {
  RegisterRecord r = bytes;
  if (r.size() != RecordSizeOf(kind)) {
    RegisterRecord def = NewRecordOf(kind);
    for (std::size_t i = 0; i < r.size() && i < def.size(); ++i)
      def[i] = r[i];
    r = def;
  }
  return r;
}

}  // namespace

MillToolRecord MillToolRecord::Decode(const RegisterRecord& bytes) {
  MillToolRecord m;
  // Decode and the later Encode both work from this sized copy; bytes 29 to 31 and those from 46
  // on are never read into fields and reach Encode only through raw.
  m.raw = Sized(bytes, RegisterKind::kMillTool);
  const RegisterRecord& r = m.raw;
  m.number = GetI32(r, 0);
  // Each Real48 takes 6 bytes, so the four reals at 4, 10, 16 and 22 lie back to back up to byte
  // 27.
  m.length = GetReal48(r, 4);
  m.radius = GetReal48(r, 10);
  m.length2 = GetReal48(r, 16);
  m.radius2 = GetReal48(r, 22);
  m.expired = GetU8(r, 28);
  m.place = GetU16(r, 32);
  m.cornerN1 = GetReal48(r, 34);
  m.cornerN2 = GetReal48(r, 40);
  return m;
}

bool MillToolRecord::Encode(RegisterRecord& out) const {
  RegisterRecord r = Base(raw, RegisterKind::kMillTool);
  PutI32(r, 0, number);
  // The && chain stops at the first real that cannot be held, so later reals are not written into
  // r; r is then dropped, and nothing of it reaches out.
  bool ok = PutReal48(r, 4, length) && PutReal48(r, 10, radius) && PutReal48(r, 16, length2) &&
            PutReal48(r, 22, radius2) && PutReal48(r, 34, cornerN1) && PutReal48(r, 40, cornerN2);
  // The byte and word fields are written whatever ok is, but they only matter when ok holds.
  PutU8(r, 28, expired);
  PutU16(r, 32, place);
  // On failure out keeps its previous contents.
  if (ok) out = std::move(r);
  return ok;
}

LatheToolRecord LatheToolRecord::Decode(const RegisterRecord& bytes) {
  LatheToolRecord l;
  l.raw = Sized(bytes, RegisterKind::kLatheTool);
  const RegisterRecord& r = l.raw;
  l.number = GetI32(r, 0);
  l.z = GetReal48(r, 4);
  l.x = GetReal48(r, 10);
  l.expired = GetU8(r, 28);
  l.group = GetU8(r, 29);
  l.noseRadius = GetReal48(r, 32);
  l.cuttingPosition = GetU8(r, 44);
  return l;
}

bool LatheToolRecord::Encode(RegisterRecord& out) const {
  RegisterRecord r = Base(raw, RegisterKind::kLatheTool);
  PutI32(r, 0, number);
  bool ok = PutReal48(r, 4, z) && PutReal48(r, 10, x) && PutReal48(r, 32, noseRadius);
  PutU8(r, 28, expired);
  PutU8(r, 29, group);
  PutU8(r, 44, cuttingPosition);
  if (ok) out = std::move(r);
  return ok;
}

TotalToolRecord TotalToolRecord::Decode(const RegisterRecord& bytes) {
  TotalToolRecord t;
  t.raw = Sized(bytes, RegisterKind::kTotalTool);
  const RegisterRecord& r = t.raw;
  t.number = GetI32(r, 0);
  // Any non-zero kind byte reads as a milling tool.
  t.milling = GetU8(r, 10) != 0;
  // The F64 fields are 8 bytes each, placed back to back from 11 to 50, with the cutting position
  // following at 51.
  t.millLength = GetF64(r, 11);
  t.millRadius = GetF64(r, 19);
  t.turnZ = GetF64(r, 27);
  t.turnX = GetF64(r, 35);
  t.noseRadius = GetF64(r, 43);
  t.cuttingPosition = GetU8(r, 51);
  t.expired = GetU8(r, 93);
  return t;
}

bool TotalToolRecord::Encode(RegisterRecord& out) const {
  RegisterRecord r = Base(raw, RegisterKind::kTotalTool);
  PutI32(r, 0, number);
  // The kind byte keeps any non-zero value it had for a milling tool.
  if ((GetU8(r, 10) != 0) != milling) PutU8(r, 10, milling ? 1 : 0);
  bool ok = PutF64(r, 11, millLength) && PutF64(r, 19, millRadius) && PutF64(r, 27, turnZ) &&
            PutF64(r, 35, turnX) && PutF64(r, 43, noseRadius);
  PutU8(r, 51, cuttingPosition);
  PutU8(r, 93, expired);
  if (ok) out = std::move(r);
  return ok;
}

MillNominalRecord MillNominalRecord::Decode(const RegisterRecord& bytes) {
  MillNominalRecord n;
  n.raw = Sized(bytes, RegisterKind::kMillNominal);
  const RegisterRecord& r = n.raw;
  n.number = GetI32(r, 0);
  // The name holds at most 48 characters starting at offset 4; the first real begins at 54.
  n.name = GetShortString(r, 4, 48);
  n.lengthMin = GetReal48(r, 54);
  n.lengthMax = GetReal48(r, 60);
  n.radiusMin = GetReal48(r, 66);
  n.radiusMax = GetReal48(r, 72);
  n.n1 = GetReal48(r, 78);
  n.lengthMin2 = GetReal48(r, 84);
  n.lengthMax2 = GetReal48(r, 90);
  n.radiusMin2 = GetReal48(r, 96);
  n.radiusMax2 = GetReal48(r, 102);
  n.n2 = GetReal48(r, 108);
  n.readTwice = GetU8(r, 114);
  n.radiusRule = GetU8(r, 115);
  n.flag116 = GetU8(r, 116);
  n.flag117 = GetU8(r, 117);
  // lifeTime is a 16-bit word at 118 and 119; bytes 121 and 133 onward are kept only through raw.
  n.lifeTime = GetU16(r, 118);
  n.flag120 = GetU8(r, 120);
  n.flag122 = GetU8(r, 122);
  n.flag123 = GetU8(r, 123);
  n.radiusCorrection = GetReal48(r, 124);
  n.offsetNumber = GetU16(r, 130);
  n.siemensType = GetU8(r, 132);
  return n;
}

bool MillNominalRecord::Encode(RegisterRecord& out) const {
  RegisterRecord r = Base(raw, RegisterKind::kMillNominal);
  PutI32(r, 0, number);
  PutShortString(r, 4, 48, name);
  bool ok = PutReal48(r, 54, lengthMin) && PutReal48(r, 60, lengthMax) &&
            PutReal48(r, 66, radiusMin) && PutReal48(r, 72, radiusMax) && PutReal48(r, 78, n1) &&
            PutReal48(r, 84, lengthMin2) && PutReal48(r, 90, lengthMax2) &&
            PutReal48(r, 96, radiusMin2) && PutReal48(r, 102, radiusMax2) &&
            PutReal48(r, 108, n2) && PutReal48(r, 124, radiusCorrection);
  PutU8(r, 114, readTwice);
  PutU8(r, 115, radiusRule);
  PutU8(r, 116, flag116);
  PutU8(r, 117, flag117);
  PutU16(r, 118, lifeTime);
  PutU8(r, 120, flag120);
  PutU8(r, 122, flag122);
  PutU8(r, 123, flag123);
  PutU16(r, 130, offsetNumber);
  PutU8(r, 132, siemensType);
  if (ok) out = std::move(r);
  return ok;
}

bool MillNominalRecord::HasSecondBand() const {
  // A second band counts as present when the absolute values of its two lengths add up to more
  // than 0.001; the radii are not consulted. For example, -0.0004 and 0.0005 sum to 0.0009, which
  // counts as no band.
  return std::fabs(lengthMin2) + std::fabs(lengthMax2) > 0.001;
}

LatheNominalRecord LatheNominalRecord::Decode(const RegisterRecord& bytes) {
  LatheNominalRecord n;
  n.raw = Sized(bytes, RegisterKind::kLatheNominal);
  const RegisterRecord& r = n.raw;
  n.number = GetI32(r, 0);
  n.name = GetShortString(r, 4, 20);
  n.x = GetReal48(r, 26);
  n.z = GetReal48(r, 32);
  n.x2 = GetReal48(r, 38);
  n.z2 = GetReal48(r, 44);
  n.noseRadius = GetReal48(r, 50);
  n.noseRadius2 = GetReal48(r, 56);
  n.cuttingPosition = GetU8(r, 62);
  n.cuttingPosition2 = GetU8(r, 63);
  n.word64 = GetU16(r, 64);
  n.tolerance = GetReal48(r, 66);
  n.real72 = GetReal48(r, 72);
  n.byte78 = GetU8(r, 78);
  n.offsetNumber = GetU16(r, 86);
  // Here siemensType is a 16-bit word, unlike the byte it is in the mill nominal record.
  n.siemensType = GetU16(r, 88);
  return n;
}

bool LatheNominalRecord::Encode(RegisterRecord& out) const {
  RegisterRecord r = Base(raw, RegisterKind::kLatheNominal);
  PutI32(r, 0, number);
  PutShortString(r, 4, 20, name);
  bool ok = PutReal48(r, 26, x) && PutReal48(r, 32, z) && PutReal48(r, 38, x2) &&
            PutReal48(r, 44, z2) && PutReal48(r, 50, noseRadius) && PutReal48(r, 56, noseRadius2) &&
            PutReal48(r, 66, tolerance) && PutReal48(r, 72, real72);
  PutU8(r, 62, cuttingPosition);
  PutU8(r, 63, cuttingPosition2);
  PutU16(r, 64, word64);
  PutU8(r, 78, byte78);
  PutU16(r, 86, offsetNumber);
  PutU16(r, 88, siemensType);
  if (ok) out = std::move(r);
  return ok;
}

bool LatheNominalRecord::HasSecondLengths() const {
  // This uses the same 0.001 threshold as HasSecondBand, applied to |x2| + |z2|; the second nose
  // radius does not count.
  return std::fabs(x2) + std::fabs(z2) > 0.001;
}

}  // namespace tavo
