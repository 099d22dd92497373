/*
 * Converts bytes to and from the bracket notation. MakeVisibleForms builds, at compile time, one
 * fixed eight-byte form per byte value from the control names and the ShownByNumber rule. Visible
 * and AppendVisibleText copy these forms out. For the way back, TranslateNotation looks for "[" in
 * the text, upper-cases each short bracketed stretch into a small buffer and hands it to
 * ParseToken, which tries a number first and then a control name.
 */
#include "notation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "win1252.h"

namespace tavo {
namespace {

// DC1 and DC3 go by their flow-control names.
constexpr std::string_view kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",   "TAB", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "XON", "DC2", "XOFF", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",   "US",
};

// Eight bytes, so appending one is a single fixed-size copy.
struct VisibleForm {
  // Holds at most seven characters; the longest forms are "[XOFF]" with six and "[255]" with five.
  char text[7] = {};
  unsigned char size = 0;
};
// Ties the form buffer to the token limit: a six-character token fits with one byte to spare, and
// the size byte makes eight.
static_assert(sizeof(VisibleForm) == 8 && kMaxNotationToken < sizeof(VisibleForm::text));

// "[" and "]" go by number so that shown text never holds a bracket that is not part of a token.
constexpr bool ShownByNumber(unsigned b) {
  return b >= 127 || b == '!' || b == '#' || b == '@' || b == '[' || b == ']';
}

// A control byte becomes its name in brackets (13 gives "[CR]", size 4), a byte shown by number
// its decimal digits in brackets (64 gives "[64]"), and any other byte itself (size 1).
constexpr std::array<VisibleForm, 256> MakeVisibleForms() {
  std::array<VisibleForm, 256> forms{};
  for (unsigned b = 0; b < 256; ++b) {
    VisibleForm& f = forms[b];
    if (b < 32) {
      f.text[f.size++] = '[';
      for (char c : kControlNames[b])
        f.text[f.size++] = c;
      f.text[f.size++] = ']';
    } else if (ShownByNumber(b)) {
      f.text[f.size++] = '[';
      // Leading digits are written only when the value reaches them: for 163 this gives 1, then
      // 163/10%10 = 6, then 3, so the form is "[163]".
      if (b >= 100) f.text[f.size++] = static_cast<char>('0' + b / 100);
      if (b >= 10) f.text[f.size++] = static_cast<char>('0' + b / 10 % 10);
      f.text[f.size++] = static_cast<char>('0' + b % 10);
      f.text[f.size++] = ']';
    } else {
      f.text[f.size++] = static_cast<char>(b);
    }
  }
  return forms;
}

constexpr std::array<VisibleForm, 256> kVisibleForms = MakeVisibleForms();

// A letter's value is checked against the base, so 'A' in base 10 gives 10, which is not below 10,
// and the result is -1.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  return v < base ? v : -1;
}

// A byte value written as plain decimal digits, or hexadecimal digits after
// "$" or "0x". Leading zeros are allowed; signs and blanks are not.
bool ParseByteNumber(std::string_view text, unsigned char& b) {
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A bare "$" or "0x" has no digits and is rejected.
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    int d = DigitValue(c, base);
    if (d < 0) return false;
    value = value * base + d;
    // The check after every digit keeps value small for any length, so "000255" is read while
    // "0256" stops at 256.
    if (value > 255) return false;
  }
  b = static_cast<unsigned char>(value);
  return true;
}

}  // namespace

std::string_view ControlName(unsigned char b) {
  return b < 32 ? kControlNames[b] : std::string_view();
}

std::string Visible(unsigned char b) {
  // Copies only the used part of the form, never the slack bytes.
  const VisibleForm& f = kVisibleForms[b];
  return std::string(f.text, f.size);
}

// The first pass sums the form sizes so the result gets its exact length. Each copy then writes
// all eight bytes, and the next form, starting size bytes further on, overwrites the leftover
// bytes. For "A\r" the sizes are 1 + 4 = 5: 'A' is copied, p moves 1, "[CR]" overwrites from
// there, and the final resize leaves 5 bytes.
void AppendVisibleText(std::string& out, std::string_view text) {
  std::size_t extra = 0;
  for (char c : text)
    extra += kVisibleForms[static_cast<unsigned char>(c)].size;
  // Every form is copied whole; the slack takes the tail of the last one.
  const std::size_t start = out.size();
  // The eight extra bytes let the last copy write its whole form without going past the string's
  // end.
  out.resize(start + extra + sizeof(VisibleForm));
  char* p = out.data() + start;
  for (char c : text) {
    const VisibleForm& f = kVisibleForms[static_cast<unsigned char>(c)];
    std::memcpy(p, &f, sizeof f);
    p += f.size;
  }
  out.resize(start + extra);
}

std::string VisibleText(std::string_view text) {
  std::string out;
  AppendVisibleText(out, text);
  return out;
}

bool ParseToken(std::string_view token, unsigned char& b) {
  // At least three characters are needed, so "[]" is rejected.
  if (token.size() < 3 || token.front() != '[' || token.back() != ']') return false;
  std::string_view inner = token.substr(1, token.size() - 2);
  // Numbers are tried before names, yet the two never clash: "[FF]" fails as a decimal number and
  // is read as form feed 12, while "[$FF]" gives 255. Names compare exactly, so they must already
  // be upper-case.
  if (ParseByteNumber(inner, b)) return true;
  for (unsigned i = 0; i < 32; ++i) {
    if (inner == kControlNames[i]) {
      b = static_cast<unsigned char>(i);
      return true;
    }
  }
  return false;
}

bool TranslateNotation(std::string& text) {
  // Text without a "[" has nothing to translate; text of two characters or fewer is left as it is
  // even when it holds one.
  if (text.size() <= 2 || text.find('[') == std::string::npos) return true;
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  bool ok = true;
  std::size_t i = 0;
  while (i < n) {
    std::size_t open = text.find('[', i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    // The "]" must come within kMaxNotationToken characters, the "[" included.
    std::size_t end = std::min(n, open + kMaxNotationToken);
    std::size_t close = open + 1;
    while (close < end && text[close] != ']')
      ++close;
    if (close >= end) {
      ok = false;  // a lone "[" is dropped
      // Scanning resumes just after the dropped "[", so the characters that follow it are still
      // copied or read.
      i = open + 1;
      continue;
    }
    char token[kMaxNotationToken];
    std::size_t length = close - open + 1;
    for (std::size_t k = 0; k < length; ++k)
      token[k] = AnsiUpperChar(text[open + k]);
    unsigned char b;
    if (ParseToken(std::string_view(token, length), b))
      out.push_back(static_cast<char>(b));
    else
      ok = false;
    i = close + 1;
  }
  // The translated text replaces the input even when ok is false.
  text = std::move(out);
  return ok;
}

}  // namespace tavo
