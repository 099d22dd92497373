/*
 * Produces the byte content of the grinding machine's telegrams and picks the needed fields out of
 * report and measurement files. ElbFloat, HeadData, ElbStartData and ElbEndData build data parts
 * that ElbTelegram frames. ElbReportHeadReader and MeasurementKeys take a file's lines one at a
 * time and keep what they found between calls, so each file needs a fresh object. WordAfter and
 * NumberOr0 are the text helpers both readers share.
 */
#include "protocols/grinding/elb_codec.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tavo {
namespace {

// The first blank-separated word after the first occurrence of key.
std::string WordAfter(std::string_view line, std::string_view key, bool& found) {
  // Only the first occurrence counts, and the key may sit inside a longer word. Example: "Opr.  JD
  // 12" gives "JD". A key at the end of the line is found with an empty word.
  size_t at = line.find(key);
  found = at != std::string_view::npos;
  if (!found) return {};
  size_t i = at + key.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  size_t end = i;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t')
    ++end;
  return std::string(line.substr(i, end - i));
}

int NumberOr0(const std::string& word) {
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  // The whole word must be a decimal from 0 to 1000000; "12a", "-3" and "" all give 0.
  if (word.empty() || *end != '\0' || v < 0 || v > 1000000) return 0;
  return static_cast<int>(v);
}

// Writes v least significant byte first into at to at+3; out must already hold those bytes.
void PutLe32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string HeadData(int stage, std::uint32_t side) {
  std::string data(32, '\0');
  PutLe32(data, 24, static_cast<std::uint32_t>(stage));
  PutLe32(data, 28, side);
  // Swapping each byte pair puts every 16-bit word high byte first, while the low word of each
  // 32-bit value still comes first. Example: 0x00010001 is written 01 00 01 00 and goes out as 00
  // 01 00 01.
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    std::swap(data[i], data[i + 1]);
  return data;
}

}  // namespace

std::array<unsigned char, 4> ElbFloat(double x) {
  // Zero and NaN go as +0.0001, and so do negative values down to -0.0001.
  if (std::isnan(x) || std::fabs(x) <= 0.0001) x = 0.0001;
  const bool negative = x < 0;
  double a = std::fabs(x);
  int e = 0;
  std::uint32_t mantissa = 0;
  if (a >= std::ldexp(1.0, 127)) {
    // Beyond the exponent byte: the largest value there is.
    e = 127;
    mantissa = 0x7FFFFF;
  } else {
    // Example: x = 3 gives log2 ≈ 1.58, e = 2 and m = 0.75, so the mantissa is 0.75 × 2^23 =
    // 0x600000 and the bytes are 02 60 00 00. For x = 0.25, e = -2 and m = 1, which takes the
    // all-ones mantissa.
    e = static_cast<int>(std::trunc(std::log2(a))) + (a >= 1 ? 1 : 0);
    double m = std::ldexp(a, -e);
    // log2 may round at the edge of a power of two; keep m in its range.
    if (a >= 1 && m >= 1) {
      ++e;
      m = std::ldexp(a, -e);
    }
    if (m < 0.5) {
      --e;
      m = std::ldexp(a, -e);
    }
    if (m >= 1)
      mantissa = 0x7FFFFF;
    else
      mantissa = static_cast<std::uint32_t>(std::floor(std::ldexp(m, 23))) & 0x7FFFFF;
  }
  // Inverting 24 bits also sets bit 23, which a positive mantissa never uses: -3 gives 02 9F FF
  // FF.
  if (negative) mantissa ^= 0xFFFFFF;
  return {static_cast<unsigned char>(static_cast<signed char>(e)),
          static_cast<unsigned char>((mantissa >> 16) & 0xFF),
          static_cast<unsigned char>((mantissa >> 8) & 0xFF),
          static_cast<unsigned char>(mantissa & 0xFF)};
}

std::string ElbTelegram(std::string_view data) {
  std::string t("\x00\x00\x41\x44\x22\x01\x00", 7);
  // The first length byte is half the data size plus one, and the later one is the size in bytes.
  // A 20-byte measurement gives 11 and 20; a 32-byte start or end part gives 17 and 32.
  t.push_back(static_cast<char>((data.size() / 2 + 1) & 0xFF));
  t.append("\x06\x07\x00", 3);
  t.push_back(static_cast<char>(data.size() & 0xFF));
  t.append(data);
  t.append("\x10\x03");
  return t;
}

std::string ElbStartData(int stage, int side) {
  // Side 1 goes as 0x00010001 in bytes 28 to 31.
  return HeadData(stage, static_cast<std::uint32_t>(side) + 0x10000);
}

std::string ElbEndData(int stage, int side, std::string_view material) {
  std::string data = HeadData(stage, static_cast<std::uint32_t>(side) + 0x20000);
  std::string name(material.substr(0, 10));
  name.resize(10, ' ');
  // The material replaces bytes 0 to 9 after the byte-pair swap, so its characters keep their
  // order. A longer material is cut to 10; a shorter one is padded with blanks.
  data.replace(0, 10, name);
  return data;
}

// Example: "Matr.no. AB12/3 Stage 2" gives material "AB12" and stage 2. The stage is read only
// from that line, so a line without "Stage" leaves it 0.
void ElbReportHeadReader::Line(std::string_view line) {
  bool found = false;
  if (!operatorSeen_) {
    std::string word = WordAfter(line, "Opr.", found);
    if (found) {
      head_.operatorName = word;
      operatorSeen_ = true;
    }
  }
  if (!materialSeen_) {
    std::string word = WordAfter(line, "Matr.no.", found);
    if (found) {
      materialSeen_ = true;
      head_.material = word.substr(0, word.find('/'));
      head_.stage = NumberOr0(WordAfter(line, "Stage", found));
      return;  // the side is on a following line
    }
  }
  // Side is searched for only on lines after the material line, and its first occurrence is kept.
  if (materialSeen_ && !sideSeen_) {
    std::string word = WordAfter(line, "Side", found);
    if (found) {
      sideSeen_ = true;
      head_.side = NumberOr0(word);
    }
  }
}

void MeasurementKeys::Line(std::string_view line) {
  bool found = false;
  struct Key {
    std::string_view keyword;
    std::optional<std::string>* value;
  } keys[] = {{"Stage", &stage}, {"Serial No.", &serial}, {"Rekv. No.", &rekv}, {"Side", &side}};
  for (const Key& k : keys) {
    if (*k.value) continue;
    std::string word = WordAfter(line, k.keyword, found);
    if (found) *k.value = word;
  }
}

bool PlainNamePart(std::string_view word) {
  // Bytes 128 and above pass, and a lone dot inside a word, as in "A.B", is allowed.
  if (word.empty() || word.find("..") != std::string_view::npos) return false;
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::array<double, 5> ElbMeasurement(std::string_view line) {
  std::array<double, 5> values{};
  // Example: "M001   1.5 -0.25 abc 2" drops "M001   " and gives 1.5, -0.25, 0, 2 and 0.
  std::string rest(line.size() > 7 ? line.substr(7) : std::string_view());
  size_t i = 0;
  for (double& v : values) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
      ++i;
    size_t end = i;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t')
      ++end;
    std::string word = rest.substr(i, end - i);
    i = end;
    char* stop = nullptr;
    double d = std::strtod(word.c_str(), &stop);
    // strtod follows the C locale: "." is the decimal separator.
    v = !word.empty() && *stop == '\0' && std::isfinite(d) ? d : 0.0;
  }
  return values;
}

}  // namespace tavo
