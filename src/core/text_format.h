#pragma once
// Number and text formatting and parsing for tool tables, listings and the
// configuration store. Text is single-byte Windows-1252 (one byte is one
// character). Formatting never depends on the process locale: fixed-point
// text always uses "." as decimal separator and rounds like printf("%.*f").
// Nothing throws; parsers return an ok flag or a 0 fallback.
//
// Text positions ("from") are 1-based and follow the usual copy rules: a
// start below 1 counts as 1, a start past the end gives an empty text and
// the count is clipped to what is there.

#include <string>
#include <string_view>

namespace tavo {

// Decimal text of the value with spaces in front up to the width. Widths
// above 255 count as 255; a longer text is never cut.
std::string PadIntLeft(int value, int width);
// Decimal text padded with "0" up to the width; for a negative value the
// zeros go after the minus sign (-7 at width 4 gives "-007").
std::string ZeroPadInt(int value, int width);

// Fixed-point text with "." as decimal separator and the given number of
// decimals (clipped to 0..255), rounded like printf("%.*f"). Non-finite
// values give "nan", "inf" or "-inf".
std::string FormatFixed(double value, int decimals);
// FormatFixed with spaces in front up to the width (widths above 255 count as
// 255).
std::string FormatRealPadded(int width, int decimals, double value);
// FormatFixed padded with "0" up to the width, the zeros after a minus sign.
std::string ZeroPadReal(int width, int decimals, double value);
// ZeroPadReal with a visible sign for non-negative values: at width 0 a "+"
// goes in front of a text without a minus sign; at other widths a leading
// "0" becomes "+" (1.5 at width 8 with 3 decimals gives "+001.500").
std::string SignedZeroPadReal(int width, int decimals, double value);

// Pads with spaces in front (left) or behind up to the width, then keeps the
// first width characters.
std::string PadString(std::string_view text, int width, bool left);

// Plain decimal text of the value.
std::string IntText(int value);
// "1" or "0".
std::string BoolDigit(bool b);

// Integer parsing: leading spaces, an optional "+" or "-", then decimal
// digits, or hexadecimal digits after "$", "0x", "0X", "x" or "X". Nothing
// may follow the digits. Decimal must fit a 32-bit int; hexadecimal takes
// values up to FFFFFFFF and wraps into the int ("$FFFFFFFF" is -1). Returns
// false (value untouched) on an empty text, no digits, trailing characters or
// overflow.
bool ParseIntText(std::string_view text, int& value);
// Real parsing with "." as decimal separator: leading and trailing spaces, an
// optional sign, digits with an optional "." and fraction (".5" and "5." are
// accepted), an optional exponent "E"/"e" with optional sign and digits.
// Anything else (a comma, "inf", "nan", hexadecimal) gives false with the
// value untouched, as does a value too large for a double; a value too small
// for one gives 0.
bool ParseRealText(std::string_view text, double& value);

// Keeps only "-" and "0".."9" of the first 255 characters of the text and
// parses the result with ParseIntText; 0 when that fails.
int DigitsToInt(std::string_view text);
// Parses the substring (from, count) with ParseIntText; 0 when that fails.
int SubStrToInt(std::string_view text, int from, int count);
// Trims the text (characters up to and including space at both ends),
// replaces its first "," by "." and parses the substring (from, count) of
// the result, or all of it when from is 0, with ParseRealText; 0.0 when that
// fails.
double ParseReal(std::string_view text, int from, int count);

// When ch occurs in rest: head becomes the part before its first occurrence
// and rest the part after it. Otherwise head becomes rest and rest becomes
// empty.
void SplitAt(char ch, std::string& rest, std::string& head);

}  // namespace tavo
