#pragma once
// What an ELB grinding machine takes over 3964R: its telegram frame, its
// four-byte floating-point format, the start and end telegrams of a report,
// and the fields of a measurement report file.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// x as the control stores it: a signed exponent byte, then 23 mantissa bits
// (most significant first) of a / 2^e with 0.5 <= m < 1 (m = 1 for a power
// of two below 1); a negative value has its mantissa inverted. Values at
// most 0.0001 from zero go as 0.0001; values beyond the exponent's range go
// as the largest value of their sign.
std::array<unsigned char, 4> ElbFloat(double x);

// The telegram for the data part: header, lengths, data, DLE ETX.
std::string ElbTelegram(std::string_view data);
// The reply the control sends for every telegram it took.
inline const std::string kElbAck("\x00\x00\x00\x00\x10\x03", 6);

// The 32 data bytes of the start and end telegrams.
std::string ElbStartData(int stage, int side);
std::string ElbEndData(int stage, int side, std::string_view material);

// What a report's head says. stage and side stay 0 when absent or not a
// number.
struct ElbReportHead {
  std::string operatorName, material;
  int stage = 0, side = 0;
};
// Feeds the report's lines one by one; the head is complete at the end.
class ElbReportHeadReader {
 public:
  void Line(std::string_view line);
  const ElbReportHead& Head() const { return head_; }

 private:
  ElbReportHead head_;
  bool operatorSeen_ = false, materialSeen_ = false, sideSeen_ = false;
};
// The four words that name a measurement file's place, each from the first
// line holding its keyword.
// A keyword with nothing after it is found with an empty word.
struct MeasurementKeys {
  std::optional<std::string> stage, serial, rekv, side;
  bool Complete() const { return stage && serial && rekv && side; }
  void Line(std::string_view line);
};
// True when the word can stand in a file name as it is: no directory
// separator, drive mark, wildcard, control byte or "..".
bool PlainNamePart(std::string_view word);

// The five numbers of a measurement line, read from its 8th character on
// (a word that is not a number counts as 0; missing words are 0).
std::array<double, 5> ElbMeasurement(std::string_view line);

}  // namespace tavo
