#pragma once
// Bracket notation for bytes that cannot be typed or shown as they are:
// "[CR]", "[XOFF]", "[163]", "[$0D]", "[0x0D]". Ini values use it for start
// and end characters, and logs use it to show what went over the line.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

// Longest token, counting the brackets ("[XOFF]").
inline constexpr std::size_t kMaxNotationToken = 6;

// Name of a control byte 0..31 ("NUL", "CR", "XON", ...); "" for other bytes.
std::string_view ControlName(unsigned char b);

// One byte in notation: controls by name, "[", "]", "!", "#", "@", 127 and
// bytes of 128 or more by decimal number, any other byte as itself.
std::string Visible(unsigned char b);
// Every byte of the text in notation.
std::string VisibleText(std::string_view text);
// Appends every byte of the text in notation to out (one allocation at most).
void AppendVisibleText(std::string& out, std::string_view text);

// Byte of one token "[" + inner + "]". The inner part is a number 0..255 in
// decimal, or in hexadecimal after "$" or "0x" (no sign, no blanks), or the
// upper-case name of a control byte. False for anything else.
bool ParseToken(std::string_view token, unsigned char& b);

// Replaces the tokens in text by their bytes; tokens are found without regard
// to case. A token that cannot be read is left out and a "[" without a "]"
// within kMaxNotationToken characters is dropped; both make the result false,
// but the rest of the text is translated anyway. Text of two characters or
// fewer is left as it is.
bool TranslateNotation(std::string& text);

}  // namespace tavo
