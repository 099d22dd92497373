/*
 * Formats integers and reals into fixed-width fields and parses them back, using std::to_chars,
 * std::from_chars and hand-written scanners so the process locale never affects the result. The
 * anonymous helpers do the shared work: CopyText cuts 1-based substrings, and ZeroPadText and
 * SpacePadText widen a text to a clamped width. The public padders combine IntText or FormatFixed
 * with one of these helpers. All parsing goes through ParseIntText or ParseRealText; DigitsToInt,
 * SubStrToInt and ParseReal first reshape the text, then turn any failure into 0. SplitAt is a
 * separate tokenizing step.
 */
#include "text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

namespace tavo {
namespace {

// These caps bound the buffer sizes: a request for width or decimals of 1000 is treated as 255.
constexpr int kMaxWidth = 255;
constexpr int kMaxDecimals = 255;

int ClampWidth(int width) {
  return std::clamp(width, 0, kMaxWidth);
}

// Substring by 1-based start and count, clipped to the text.
std::string_view CopyText(std::string_view s, int from, int count) {
  // A start of 0 or below becomes 1 without shortening the count, so CopyText("abcdef", -3, 2)
  // gives "ab".
  if (from < 1) from = 1;
  // Returning early here means substr never gets an out-of-range start and cannot throw; a start
  // of size()+1 or more gives an empty view.
  if (count <= 0 || static_cast<std::size_t>(from) > s.size()) return {};
  std::size_t start = static_cast<std::size_t>(from) - 1;
  // substr clips the count to what remains: ("abc", 2, 10) gives "bc".
  return s.substr(start, static_cast<std::size_t>(count));
}

// Zeros after a leading minus sign (or in front) until the text has the width.
std::string ZeroPadText(std::string text, int width) {
  width = ClampWidth(width);
  // A text already as wide as the field is returned untouched and is never cut; a negative width
  // has been clamped to 0 and so returns the text as it is.
  if (text.size() >= static_cast<std::size_t>(width)) return text;
  // The zeros go after a leading minus: FormatFixed(-1.5, 1) gives "-1.5", which at width 6
  // becomes "-001.5".
  std::size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
  text.insert(at, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

std::string SpacePadText(std::string text, int width) {
  width = ClampWidth(width);
  if (text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PadIntLeft(int value, int width) {
  return SpacePadText(IntText(value), width);
}

std::string ZeroPadInt(int value, int width) {
  return ZeroPadText(IntText(value), width);
}

std::string FormatFixed(double value, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  // The largest double has 309 integer digits; room for sign, point and
  // decimals on top of that.
  std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
  auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";  // cannot happen with the room above
  // to_chars writes no terminator; r.ptr marks the end of the written text, so the buffer is cut
  // there to drop the unused '\0' room.
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

std::string FormatRealPadded(int width, int decimals, double value) {
  return SpacePadText(FormatFixed(value, decimals), width);
}

std::string ZeroPadReal(int width, int decimals, double value) {
  return ZeroPadText(FormatFixed(value, decimals), width);
}

std::string SignedZeroPadReal(int width, int decimals, double value) {
  std::string text = ZeroPadReal(width, decimals, value);
  if (width == 0) {
    // The sign is taken from the text so that -0.0 keeps its minus sign
    // instead of getting a second one.
    if (text.empty() || text[0] != '-') text.insert(0, 1, '+');
  } else if (!text.empty() && text[0] == '0') {
    // Only a padding zero or an integer digit 0 can sit in front, so the sign takes its place and
    // the width stays the same. A text that fills the width, such as "12.50" at width 5, starts
    // with another digit and gets no sign. A negative text starts with '-' and is left as it is.
    text[0] = '+';
  }
  return text;
}

std::string PadString(std::string_view text, int width, bool left) {
  // A negative width counts as 0, so the result is empty.
  std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  std::string out;
  if (text.size() < w) {
    std::string pad(w - text.size(), ' ');
    out = left ? pad + std::string(text) : std::string(text) + pad;
  } else {
    // A text longer than the field is cut to its first w characters, whichever side the padding
    // would have gone on.
    out.assign(text.substr(0, w));
  }
  return out;
}

std::string IntText(int value) {
  return std::to_string(value);
}

std::string BoolDigit(bool b) {
  return b ? "1" : "0";
}

bool ParseIntText(std::string_view text, int& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Only blanks are skipped, and only in front. A trailing blank or a tab fails at the digit
  // loops.
  while (i < n && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // The sign must come before the hex marker: "-$10" parses, while "$-10" fails because '-' is not
  // a hex digit.
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A bare sign, a bare marker or an all-blank text has no digits and fails here.
  if (i >= n) return false;

  std::uint64_t magnitude = 0;
  if (hex) {
    for (; i < n; ++i) {
      int d = HexValue(text[i]);
      if (d < 0) return false;
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
      // The check runs after each digit, so at most eight significant hex digits pass, while
      // leading zeros cost nothing: "$000000FF" is 255.
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    // Hexadecimal is a bit pattern: wrap into the signed range.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Negation is modulo 2^32: "-$1" gives FFFFFFFF, which is -1, and "-$80000000" gives INT_MIN.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" fails.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checking after each digit keeps the magnitude far below the uint64 range, however many
    // digits follow.
    if (magnitude > limit) return false;
  }
  std::int64_t v = static_cast<std::int64_t>(magnitude);
  // The negation is done in 64 bits because negating 2147483648 as an int would overflow.
  value = static_cast<int>(negative ? -v : v);
  return true;
}

bool ParseRealText(std::string_view text, double& value) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ')
    ++begin;
  while (end > begin && text[end - 1] == ' ')
    --end;
  std::string_view s = text.substr(begin, end - begin);

  // Check the whole syntax first; std::from_chars only sees a text that is
  // known to be a plain decimal number.
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t numberStart = i;
  std::size_t intDigits = 0, intLeadingZeros = 0;
  for (; i < n && IsDigit(s[i]); ++i) {
    // Only zeros before the first nonzero digit are counted as leading: "0012" gives 4 digits with
    // 2 leading zeros.
    if (s[i] == '0' && intLeadingZeros == intDigits) ++intLeadingZeros;
    ++intDigits;
  }
  std::size_t fracDigits = 0, fracLeadingZeros = 0;
  if (i < n && s[i] == '.') {
    ++i;
    for (; i < n && IsDigit(s[i]); ++i) {
      // ".0005" gives 4 fraction digits with 3 leading zeros; the estimate below uses these
      // counts.
      if (s[i] == '0' && fracLeadingZeros == fracDigits) ++fracLeadingZeros;
      ++fracDigits;
    }
  }
  // A lone sign or a lone "." has no digits and fails here.
  if (intDigits + fracDigits == 0) return false;
  long exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      expNegative = s[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(s[i])) return false;
    for (; i < n && IsDigit(s[i]); ++i)
      exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000L);
    if (expNegative) exponent = -exponent;
  }
  // Any character left over fails: "1.5x" and "1,5" are rejected here.
  if (i != n) return false;

  // from_chars takes no "+" sign; the sign is applied afterwards.
  double v = 0.0;
  // Parsing starts after the sign, which from_chars would reject if it were a "+". The forms
  // accepted above (".5", "5.", an exponent) all fall within from_chars' general format.
  auto r = std::from_chars(s.data() + numberStart, s.data() + n, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range is either far above the largest double or far below the
    // smallest; the decimal magnitude of the first significant digit tells
    // which.
    long magnitude;
    // Example: "1e400" gives 0 + 400 = 400 and so fails as too large. "0.0001e-400" gives -3 - 1 -
    // 400 = -404 and so becomes 0.
    if (intDigits > intLeadingZeros)
      magnitude = static_cast<long>(intDigits - intLeadingZeros) - 1 + exponent;
    else
      magnitude = -static_cast<long>(fracLeadingZeros) - 1 + exponent;
    if (magnitude >= 0) return false;
    // An underflow becomes zero. Because the sign is applied afterwards, "-1e-400" gives -0.0.
    v = 0.0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + n) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

int DigitsToInt(std::string_view text) {
  std::string digits;
  // A minus sign is kept wherever it stands: "A-12" gives -12, while "12-3" stays "12-3", fails to
  // parse and gives 0.
  for (char c : text.substr(0, 255))
    if (c == '-' || IsDigit(c)) digits += c;
  int v = 0;
  return ParseIntText(digits, v) ? v : 0;
}

int SubStrToInt(std::string_view text, int from, int count) {
  int v = 0;
  // Blanks inside the cut are handled only as ParseIntText allows: leading ones pass, trailing
  // ones make the result 0.
  return ParseIntText(CopyText(text, from, count), v) ? v : 0;
}

double ParseReal(std::string_view text, int from, int count) {
  std::size_t begin = 0, end = text.size();
  // Unlike ParseRealText, every byte up to and including space is trimmed here, tabs and CR/LF
  // too.
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
    --end;
  std::string s(text.substr(begin, end - begin));
  // Only the first comma becomes a point: "1,5" gives 1.5, while "1,234,5" keeps a comma and gives
  // 0.
  if (auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  // from and count index the trimmed text, not the original.
  std::string_view part = from != 0 ? CopyText(s, from, count) : std::string_view(s);
  double v = 0.0;
  return ParseRealText(part, v) ? v : 0.0;
}

void SplitAt(char ch, std::string& rest, std::string& head) {
  // Built in a local first so that head and rest may be the same string.
  std::string before;
  std::size_t at = rest.find(ch);
  if (at == std::string::npos) {
    // The moved-from string's contents are unspecified, so rest is cleared explicitly afterwards.
    before = std::move(rest);
    rest.clear();
  } else {
    before = rest.substr(0, at);
    // The erase goes up to and including the separator, so rest starts just after it.
    rest.erase(0, at + 1);
  }
  head = std::move(before);
}

}  // namespace tavo
