// Real48 both ways and the five record codecs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/real48.h"
#include "tools/record_fields.h"
#include "tools/tool_records.h"

namespace tavo {
namespace {

// B lists the bytes in storage order. Byte 0 is the exponent (0x81 for 1.0), and the sign is the
// top bit of byte 5 (0x80 for -1.0).
Real48Bytes B(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
              std::uint8_t b5) {
  return {b0, b1, b2, b3, b4, b5};
}

// ulp1 is 2^-39, the step of the mantissa at 1.0. The tie cases show rounding to even: 1 + ulp1/2
// keeps mantissa 0, while 1 + 3·ulp1/2 goes up to 2. For "carry", 2 - ulp1/4 rounds up past all
// ones, so the exponent becomes 0x82.
TEST(Real48, EncodesAndDecodesATableOfValues) {
  const double ulp1 = std::ldexp(1.0, -39);  // one step of the mantissa at 1.0
  struct Case {
    const char* what;
    double value;
    Real48Bytes bytes;
    double back;        // what the bytes read as
    // Inexact cases give no bytes and are only held to the half-step bound below.
    bool exact = true;  // bytes and back are given
  } cases[] = {
      {"one", 1.0, B(0x81, 0, 0, 0, 0, 0), 1.0},
      {"minus one", -1.0, B(0x81, 0, 0, 0, 0, 0x80), -1.0},
      {"two", 2.0, B(0x82, 0, 0, 0, 0, 0), 2.0},
      {"one and a half", 1.5, B(0x81, 0, 0, 0, 0, 0x40), 1.5},
      {"a half", 0.5, B(0x80, 0, 0, 0, 0, 0), 0.5},
      {"zero", 0.0, B(0, 0, 0, 0, 0, 0), 0.0},
      {"negative zero", -0.0, B(0, 0, 0, 0, 0, 0), 0.0},
      {"one mantissa step", 1.0 + ulp1, B(0x81, 1, 0, 0, 0, 0), 1.0 + ulp1},
      // Half a step: ties go to the even mantissa.
      {"tie down to even", 1.0 + ulp1 / 2, B(0x81, 0, 0, 0, 0, 0), 1.0},
      {"tie up to even", 1.0 + 3 * ulp1 / 2, B(0x81, 2, 0, 0, 0, 0), 1.0 + 2 * ulp1},
      {"above the tie", 1.0 + ulp1 / 2 + ulp1 / 1024, B(0x81, 1, 0, 0, 0, 0), 1.0 + ulp1},
      // A mantissa of all ones that rounds up carries into the exponent.
      {"carry", 2.0 - ulp1 / 4, B(0x82, 0, 0, 0, 0, 0), 2.0},
      {"largest", kReal48Max, B(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F), kReal48Max},
      {"smallest", kReal48Min, B(0x01, 0, 0, 0, 0, 0), kReal48Min},
      {"below the smallest", kReal48Min / 4, B(0, 0, 0, 0, 0, 0), 0.0},
      {"a length", 123.4567, {}, 0, false},
      {"a negative length", -0.001, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 9s shows that every byte is written.
    Real48Bytes got{9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(EncodeReal48(c.value, got));
    if (c.exact) {
      EXPECT_EQ(got, c.bytes);
      EXPECT_EQ(DecodeReal48(got), c.back);
    }
    // Whatever was stored reads back within half a step of the value.
    double back = DecodeReal48(got);
    // Values below kReal48Min flush to zero, so the relative bound applies only from there up.
    // |v|·2^-40 is half a mantissa step relative to the value.
    if (std::fabs(c.value) >= kReal48Min) {
      EXPECT_LE(std::fabs(back - c.value), std::fabs(c.value) * std::ldexp(1.0, -40));
    }
  }
}

// Each value here must be refused with the output untouched, so a failed encode never leaves a
// half-written field. 1e39 is above 2^127 (about 1.7e38). The nextafter value lies just below
// 2^127 but rounds up to it.
TEST(Real48, RefusesValuesItCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {nan, inf, -inf, 1.0e39, -1.0e39, std::ldexp(1.0, 127),
                   // rounds up to 2^127
                   std::nextafter(std::ldexp(1.0, 127), 0.0)}) {
    SCOPED_TRACE(v);
    Real48Bytes b{7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(EncodeReal48(v, b));
    EXPECT_EQ(b, B(7, 7, 7, 7, 7, 7)) << "untouched";
  }
}

// Exponent byte 0 means zero whatever the mantissa and sign bits hold. That is also why negative
// zero encodes as all zeros.
TEST(Real48, AZeroExponentReadsAsZeroWhateverTheMantissa) {
  EXPECT_EQ(DecodeReal48(B(0, 0x12, 0x34, 0x56, 0x78, 0xFF)), 0.0);
}

// A short string is a length byte at the offset followed by up to capacity characters. Reading
// clamps the length 200 to the capacity 20. Writing "FRES" sets length 4 and fills bytes 5..8,
// leaving byte 9 as it was. Text longer than the capacity is cut: "ABCDEFGH" in 5 becomes "ABCDE".
TEST(RecordFields, ShortStringsClampTheirLengthAndKeepTheirTail) {
  RegisterRecord r(30, 0xAB);
  r[4] = 200;  // a length byte beyond the capacity of 20
  EXPECT_EQ(GetShortString(r, 4, 20).size(), 20u);
  PutShortString(r, 4, 20, "FRES");
  EXPECT_EQ(r[4], 4);
  EXPECT_EQ(GetShortString(r, 4, 20), "FRES");
  EXPECT_EQ(r[9], 0xAB) << "bytes after the text stay";
  PutShortString(r, 4, 5, "ABCDEFGH");
  EXPECT_EQ(GetShortString(r, 4, 5), "ABCDE");
}

// Bytes from a file: every kind, with junk in the fields the system does not
// interpret and a Real48 zero with mantissa bytes. Decoding and encoding
// must give the same bytes back.
TEST(ToolRecords, ExistingRecordsRoundTripByteForByte) {
  struct Kind {
    RegisterKind kind;
    // Each kind gets one decode-then-encode function, so one loop covers all five codecs.
    std::function<bool(const RegisterRecord&, RegisterRecord&)> roundTrip;
  } kinds[] = {
      {RegisterKind::kMillTool,
       [](const RegisterRecord& in, RegisterRecord& out) {
         return MillToolRecord::Decode(in).Encode(out);
       }},
      {RegisterKind::kLatheTool,
       [](const RegisterRecord& in, RegisterRecord& out) {
         return LatheToolRecord::Decode(in).Encode(out);
       }},
      {RegisterKind::kTotalTool,
       [](const RegisterRecord& in, RegisterRecord& out) {
         return TotalToolRecord::Decode(in).Encode(out);
       }},
      {RegisterKind::kMillNominal,
       [](const RegisterRecord& in, RegisterRecord& out) {
         return MillNominalRecord::Decode(in).Encode(out);
       }},
      {RegisterKind::kLatheNominal,
       [](const RegisterRecord& in, RegisterRecord& out) {
         return LatheNominalRecord::Decode(in).Encode(out);
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    // RecordSizeOf gives the record length of each kind. Filling with i*37+11 modulo 256 puts junk
    // into every field, including those no member reads.
    RegisterRecord in(RecordSizeOf(k.kind));
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Byte 4 is the exponent of a Real48 in the mill tool and the name length in the mill nominal
    // record. Zeroing it makes a Real48 that decodes as 0 over nonzero mantissa bytes, which must
    // still come back unchanged.
    in[4] = 0;  // a zero exponent (or a short string's length 0) over junk
    RegisterRecord out;
    ASSERT_TRUE(k.roundTrip(in, out));
    EXPECT_EQ(out, in);
  }
}

// Mill tool layout: number as int32 at 0, length and radius as Real48 at 4 and 10, expired at byte
// 28, and place little-endian at 32..33 (0x1234 gives 0x34, 0x12), in 52 bytes.
TEST(ToolRecords, FieldsLandAtTheirOffsets) {
  MillToolRecord m;
  m.number = 12;
  m.length = 150.5;
  m.radius = 10.0;
  m.expired = 1;
  m.place = 0x1234;
  RegisterRecord r;
  ASSERT_TRUE(m.Encode(r));
  ASSERT_EQ(r.size(), 52u);
  EXPECT_EQ(GetI32(r, 0), 12);
  EXPECT_EQ(GetReal48(r, 4), 150.5);
  EXPECT_EQ(GetReal48(r, 10), 10.0);
  EXPECT_EQ(r[28], 1);
  EXPECT_EQ(r[32], 0x34);
  EXPECT_EQ(r[33], 0x12);

  // A default-constructed record must encode to NewRecordOf's bytes, so the member defaults and
  // the new-record template have to agree.
  LatheToolRecord l;  // new-record defaults
  ASSERT_TRUE(l.Encode(r));
  EXPECT_EQ(r, NewRecordOf(RegisterKind::kLatheTool));

  // A total record is 122 bytes. milling=false puts 0 at byte 10, turnX is a double at 35, and the
  // defaults leave 3 at bytes 51 and 92.
  TotalToolRecord t;
  t.milling = false;
  t.turnX = -2.5;
  ASSERT_TRUE(t.Encode(r));
  EXPECT_EQ(r.size(), 122u);
  EXPECT_EQ(r[10], 0);
  EXPECT_EQ(GetF64(r, 35), -2.5);
  EXPECT_EQ(r[51], 3);
  EXPECT_EQ(r[92], 3);

  // Name length at byte 4 with the text from byte 5, radiusCorrection as Real48 at 124, and
  // offsetNumber as 16-bit at 130. The defaults put 1 at bytes 117 and 123.
  MillNominalRecord n;
  n.name = "FRES 20 MM";
  n.radiusCorrection = 0.5;
  n.offsetNumber = 7;
  ASSERT_TRUE(n.Encode(r));
  EXPECT_EQ(r[4], 10);
  EXPECT_EQ(std::string(r.begin() + 5, r.begin() + 15), "FRES 20 MM");
  EXPECT_EQ(GetReal48(r, 124), 0.5);
  EXPECT_EQ(GetU16(r, 130), 7);
  EXPECT_EQ(r[117], 1);
  EXPECT_EQ(r[123], 1);

  LatheNominalRecord ln;
  ASSERT_TRUE(ln.Encode(r));
  EXPECT_EQ(r, NewRecordOf(RegisterKind::kLatheNominal));
}

// 1e300 is beyond Real48, so Encode fails and the three old bytes stay. The total record refuses
// infinity in the same way.
TEST(ToolRecords, AValueOutOfRangeIsNotEncoded) {
  MillToolRecord m;
  m.number = 1;
  m.length = 1e300;
  RegisterRecord r{1, 2, 3};
  EXPECT_FALSE(m.Encode(r));
  EXPECT_EQ(r, (RegisterRecord{1, 2, 3}));
  TotalToolRecord t;
  t.millLength = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(t.Encode(r));
}

}  // namespace
}  // namespace tavo
