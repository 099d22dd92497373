/*
 * Converts between single-byte Windows-1252 text and UTF-8, and maps case within that code page.
 * One 32-entry table for the bytes 0x80..0x9F serves both directions: CodePoint maps a byte to its
 * code point, and AnsiByte searches the table the other way. Case mapping works on byte values
 * alone with no locale, so AnsiUpper, AnsiLower and SameText give the same result on every host.
 * The UTF-8 side shares one strict decoder, DecodeUtf8, which both the validation and Utf8ToAnsi
 * use.
 */
#include "win1252.h"

#include <array>
#include <cstdint>

namespace tavo {
namespace {

// Unicode code points of the bytes 0x80..0x9F; 0 marks an unassigned byte.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t CodePoint(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) {
    char16_t cp = kHighControls[b - 0x80];
    // An unassigned byte maps to the code point of the same value, so every byte survives a round
    // trip through AnsiToUtf8 and Utf8ToAnsi.
    return cp ? cp : b;
  }
  return b;
}

int AnsiByte(char32_t cp) {
  // ASCII and 0xA0..0xFF map to themselves. Code point 0 returns here, so the 0 entries in the
  // table never match a search.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == cp) return 0x80 + i;
  // Only code points 0x80..0x9F that no table entry claims get this far; they are the images of
  // the unassigned bytes.
  if (cp >= 0x80 && cp < 0xA0) return static_cast<int>(cp);
  return -1;
}

}  // namespace

char AnsiUpperChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  // Lower-case letters in both ranges move down by 32; any byte not matched here or in the cases
  // below comes back unchanged.
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
  switch (b) {
    case 0x9A:
      return static_cast<char>(0x8A);  // š
    case 0x9C:
      return static_cast<char>(0x8C);  // œ
    case 0x9E:
      return static_cast<char>(0x8E);  // ž
    case 0xFF:
      return static_cast<char>(0x9F);  // ÿ
    default:
      return c;
  }
}

char AnsiLowerChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  // This mirrors AnsiUpperChar, so lowering undoes each change it makes: 0xE0 goes to 0xC0 and
  // back, and 0xFF goes to 0x9F and back.
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 32);
  switch (b) {
    case 0x8A:
      return static_cast<char>(0x9A);
    case 0x8C:
      return static_cast<char>(0x9C);
    case 0x8E:
      return static_cast<char>(0x9E);
    case 0x9F:
      return static_cast<char>(0xFF);
    default:
      return c;
  }
}

std::string AnsiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = AnsiUpperChar(c);
  return out;
}

std::string AnsiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = AnsiLowerChar(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AnsiUpperChar(a[i]) != AnsiUpperChar(b[i])) return false;
  return true;
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length, so overlong forms such as C0 80 are
    // rejected below.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte or a lead byte of 0xF8 or above starts no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is malformed.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool LooksLikeUtf8(std::string_view text) {
  bool high = false;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      high = true;
      break;
    }
  // Pure ASCII, including an empty text, returns false even though it is valid UTF-8; only text
  // with at least one high byte can look like UTF-8.
  return high && IsValidUtf8(text);
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {  // not UTF-8 after all: keep the byte as it is
      out.push_back(text[i++]);
      continue;
    }
    int b = AnsiByte(cp);
    // A code point with no Windows-1252 byte becomes '?'.
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    i += n;
  }
  return out;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    char32_t cp = CodePoint(static_cast<unsigned char>(c));
    // CodePoint never exceeds 0xFFFF, so three bytes always suffice. For example, byte 0xE9 gives
    // C3 A9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace tavo
