#pragma once
// The five record kinds of the tool and nominal registers, decoded into
// plain fields and encoded back at their byte offsets. Each decoded record
// keeps the bytes it came from; encoding starts from them (or from the
// kind's new-record default) and writes only the fields, so bytes the
// system does not interpret survive a rewrite, and decoding and encoding an
// existing record gives it back byte for byte.
//
// Encode returns false for a field value the record cannot hold (a real
// that is not finite or too large for its format); the record is then not
// to be stored.

#include <cstdint>
#include <string>

#include "programs/register_file.h"

namespace tavo {

// Mill tool register (.TDM), 52 bytes.
struct MillToolRecord {
  std::int32_t number = 0;
  double length = 0;   // L, the presetter's Z value
  double radius = 0;   // R as delivered (D in the tables)
  double length2 = 0;  // second length (chip formats)
  double radius2 = 0;  // second radius (chip formats)
  std::uint8_t expired = 0;
  std::uint16_t place = 0;  // magazine place number
  double cornerN1 = 0;      // corner radius measured against N1
  double cornerN2 = 0;      // corner radius measured against N2
  RegisterRecord raw;

  static MillToolRecord Decode(const RegisterRecord& bytes);
  bool Encode(RegisterRecord& out) const;
};

// Lathe tool register (.TDT), 52 bytes. Numbers from 10000 belong to the
// second spindle or turret.
struct LatheToolRecord {
  std::int32_t number = 0;
  double z = 0;
  double x = 0;
  std::uint8_t expired = 0;
  std::uint8_t group = 99;  // tool group code
  double noseRadius = 0;
  std::uint8_t cuttingPosition = 3;
  RegisterRecord raw;

  static LatheToolRecord Decode(const RegisterRecord& bytes);
  bool Encode(RegisterRecord& out) const;
};

// Total tool register (.TD), 122 bytes: a milling or a turning tool.
struct TotalToolRecord {
  std::int32_t number = 0;
  bool milling = true;
  double millLength = 0, millRadius = 0;
  double turnZ = 0, turnX = 0, noseRadius = 0;
  std::uint8_t cuttingPosition = 3;
  std::uint8_t expired = 0;
  RegisterRecord raw;

  static TotalToolRecord Decode(const RegisterRecord& bytes);
  bool Encode(RegisterRecord& out) const;
};

// Mill nominal register (.MIL), 136 bytes.
struct MillNominalRecord {
  std::int32_t number = 0;
  std::string name;  // up to 48 characters
  double lengthMin = 0, lengthMax = 0, radiusMin = 0, radiusMax = 0;
  double n1 = 0;  // nominal corner radius of the first measurement
  double lengthMin2 = 0, lengthMax2 = 0, radiusMin2 = 0, radiusMax2 = 0;
  double n2 = 0;
  std::uint8_t readTwice = 0;
  std::uint8_t radiusRule = 0;  // 0 none, 1 radius stored as 0, 2 correction subtracted
  std::uint8_t flag116 = 0;     // chip-format flag (a digit on the chip)
  std::uint8_t flag117 = 1;     // chip-format flag, cleared by the import
  std::uint16_t lifeTime = 0;   // minutes, or the chip's counter
  std::uint8_t flag120 = 0;     // chip-format flags, carried between chip
  std::uint8_t flag122 = 0;     // and register unchanged
  std::uint8_t flag123 = 1;
  double radiusCorrection = 0;
  std::uint16_t offsetNumber = 0;  // D number of the Siemens tables; 0 unset
  std::uint8_t siemensType = 0;
  RegisterRecord raw;

  static MillNominalRecord Decode(const RegisterRecord& bytes);
  bool Encode(RegisterRecord& out) const;
  bool HasSecondBand() const;
};

// Lathe nominal register (.TRN), 92 bytes.
struct LatheNominalRecord {
  std::int32_t number = 0;
  std::string name;  // up to 20 characters
  double x = 0, z = 0, x2 = 0, z2 = 0;
  double noseRadius = 0;
  double noseRadius2 = 0;  // the real at 56 (second edge)
  std::uint8_t cuttingPosition = 3, cuttingPosition2 = 3;
  std::uint16_t word64 = 99;
  double tolerance = 0;
  double real72 = 0;
  std::uint8_t byte78 = 1;
  std::uint16_t offsetNumber = 0;
  std::uint16_t siemensType = 0;
  RegisterRecord raw;

  static LatheNominalRecord Decode(const RegisterRecord& bytes);
  bool Encode(RegisterRecord& out) const;
  bool HasSecondLengths() const;
};

}  // namespace tavo
