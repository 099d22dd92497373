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

// Right-aligns the decimal text in a field of the given width, filling with
// blanks (the width is capped at 255). A text wider than the field is kept
// whole.
std::string PadIntLeft(int value, int width);
// Decimal text widened with leading "0"s to the width; a minus sign stays in
// front of the padding (-42 at width 5 gives "-0042").
std::string ZeroPadInt(int value, int width);

// Fixed-point text with "." as decimal separator and the given number of
// decimals (clipped to 0..255), rounded like printf("%.*f"). Non-finite
// values give "nan", "inf" or "-inf".
std::string FormatFixed(double value, int decimals);
// FormatFixed right-aligned with blanks in a field of the width (capped at
// 255); a wider text is kept whole.
std::string FormatRealPadded(int width, int decimals, double value);
// FormatFixed padded with "0" up to the width, the zeros after a minus sign.
std::string ZeroPadReal(int width, int decimals, double value);
// ZeroPadReal with a visible sign for non-negative values: at width 0 a "+"
// is put in front unless the text starts with "-"; at any other width a "0"
// in the first position is turned into "+" (2.25 at width 7, 2 decimals gives
// "+002.25").
std::string SignedZeroPadReal(int width, int decimals, double value);

// Fits the text into exactly width characters: a short text gets blanks
// added before it (left) or after it, a long one loses its tail.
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

// Cuts rest at the first ch: head receives what came before it and rest keeps
// what follows (the ch itself is dropped). Without a ch the whole of rest
// moves into head and rest is left empty.
void SplitAt(char ch, std::string& rest, std::string& head);

}  // namespace tavo
