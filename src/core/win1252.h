#pragma once
// Single-byte Windows-1252 text: one byte is one character. Upper-casing and
// case folding follow the code page (æøå ↔ ÆØÅ, š ↔ Š, ÿ ↔ Ÿ), and UTF-8 is
// converted only at the boundaries (terminal, UTF-8 ini files).

#include <string>
#include <string_view>

namespace tavo {

// Upper case of one Windows-1252 character.
char AnsiUpperChar(char c);
// Lower case of one Windows-1252 character.
char AnsiLowerChar(char c);
std::string AnsiUpper(std::string_view text);
std::string AnsiLower(std::string_view text);
// Case-insensitive equality with Windows-1252 case folding.
bool SameText(std::string_view a, std::string_view b);

// True when the text is well-formed UTF-8 (ASCII alone is well-formed).
bool IsValidUtf8(std::string_view text);
// True when the text holds a byte of 128 or more and is well-formed UTF-8.
bool LooksLikeUtf8(std::string_view text);
// UTF-8 to Windows-1252; characters the code page lacks become "?".
std::string Utf8ToAnsi(std::string_view text);
// Windows-1252 to UTF-8.
std::string AnsiToUtf8(std::string_view text);

}  // namespace tavo
