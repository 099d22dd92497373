/*
 * Builds and parses the fixed-column data block of a chip for each layout. BilzChipText feeds
 * record fields to a FieldWriter in column order. The writer zero-pads each value to its width and
 * keeps only the first refusal, and Done then hands back either the whole text or that message.
 * BilzChipTextToRecords goes the other way through a FieldReader, which clips the text and reads
 * each field by 1-based column, so a short text leaves fields at their record defaults. A layout's
 * columns appear in both switches and must match.
 */
#include "tools/bilz_chip_text.h"

#include <cmath>

#include "core/text_format.h"

namespace tavo {
namespace {

constexpr size_t kBilzReadLimit = 64;

// Appends fields column by column and keeps the first one that does not fit.
class FieldWriter {
 public:
  explicit FieldWriter(BilzFormat format) : format_(format) {}

  void Literal(std::string_view s) { text += s; }
  // Z(width): a count or key with leading zeros; never negative.
  void Count(const char* field, long value, size_t width) {
    std::string t = std::to_string(value);
    if (value < 0 || t.size() > width) return Refuse(field, t, width);
    text += std::string(width - t.size(), '0') + t;
  }
  // S(width): a length with sign and three decimals.
  void Signed(const char* field, double value, size_t width) {
    // A non-finite value passes an empty text, which Real refuses; otherwise the formatted text
    // must come back exactly width characters long.
    Real(field, value, width,
         std::isfinite(value) ? SignedZeroPadReal(static_cast<int>(width), 3, value)
                              : std::string());
  }
  // U(width): a length with three decimals, no sign of its own.
  void Unsigned(const char* field, double value, size_t width) {
    Real(field, value, width,
         std::isfinite(value) ? ZeroPadReal(static_cast<int>(width), 3, value) : std::string());
  }
  void Flag(bool b) { text += b ? '1' : '0'; }
  // Called once after every field. On a refusal the partly blank text is dropped, so the caller
  // never gets a row with holes, and message gets the first refusal only.
  bool Done(std::string& out, std::string& message) {
    if (!error.empty()) {
      out.clear();
      message = error;
      return false;
    }
    out = text;
    return true;
  }

  std::string text;
  std::string error;

 private:
  // A text of any other length than width is refused rather than written, since a longer one would
  // push every later column right. The message shows the value with three decimals, or a fixed
  // word when it is not finite.
  void Real(const char* field, double value, size_t width, const std::string& t) {
    if (t.empty() || t.size() != width)
      return Refuse(field, std::isfinite(value) ? FormatFixed(value, 3) : "ugyldig", width);
    text += t;
  }
  void Refuse(const char* field, const std::string& value, size_t width) {
    // Only the first refusal becomes the message, but every refusal still pads its columns, so
    // later fields are formatted and checked at their usual positions.
    if (error.empty())
      error = std::string(field) + " " + value + " f\xE5r ikke plass i Bilz-formatet " +
              BilzFormatName(format_) + " (" + std::to_string(width) + " tegn)";
    text.append(width, ' ');  // keeps the columns of later fields in place
  }
  BilzFormat format_;
};

constexpr const char* kKey = "Verkt\xF8ynummer";
constexpr const char* kLength = "Lengde L";
constexpr const char* kRadius = "Radius R";
constexpr const char* kLength2 = "Lengde L2";
constexpr const char* kRadius2 = "Radius R2";
constexpr const char* kN1 = "Nominell N1";
constexpr const char* kN2 = "Nominell N2";
constexpr const char* kNominalLife = "Levetid";
constexpr const char* kLife = "Teller";
constexpr const char* kArgument = "Formatargument";

// M5081 and M5101 differ only in column 8.
void WriteM5081(FieldWriter& w, const MillToolRecord& t, const MillNominalRecord& n, int life,
                bool lastDigit) {
  // Columns: 1-6 key, 7 flag120, 8 flag116 (a flag, or for M5101 its last decimal digit), 9 set
  // when flag123 is zero, 10 flag117, 11-13 life, 14-21 L, 22-29 R, 30-36 N1, 37-44 L2, 45-52 R2,
  // 53-59 N2, 60-62 nominal life.
  w.Count(kKey, t.number, 6);
  w.Flag(n.flag120 != 0);
  if (lastDigit)
    w.Literal(std::string(1, static_cast<char>('0' + n.flag116 % 10)));
  else
    w.Flag(n.flag116 != 0);
  // Inverted: column 9 is '1' when flag123 is zero, and the reader maps a '0' back to flag123 set.
  w.Flag(n.flag123 == 0);
  w.Flag(n.flag117 != 0);
  w.Count(kLife, life, 3);
  w.Signed(kLength, t.length, 8);
  w.Signed(kRadius, t.radius, 8);
  w.Unsigned(kN1, n.n1, 7);
  w.Signed(kLength2, t.length2, 8);
  w.Signed(kRadius2, t.radius2, 8);
  w.Unsigned(kN2, n.n2, 7);
  w.Count(kNominalLife, n.lifeTime, 3);
}

// Column access, 1-based, clipped to the text.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text.substr(0, kBilzReadLimit)) {}
  int Int(int from, int count) const { return SubStrToInt(text_, from, count); }
  // The field alone is parsed, so blanks elsewhere on the chip never shift
  // the columns.
  double Real(int from, int count) const {
    size_t i = static_cast<size_t>(from - 1);
    // A field that starts past the clipped text reads as 0; one that starts inside but runs past
    // the end is cut by substr to what is there.
    if (i >= text_.size()) return 0;
    return ParseReal(text_.substr(i, static_cast<size_t>(count)), 0, 0);
  }
  char At(int column) const {
    size_t i = static_cast<size_t>(column - 1);
    // Past the end gives '\0', which matches none of the '0', '1' or '5' tests, so a missing flag
    // column reads as unset.
    return i < text_.size() ? text_[i] : '\0';
  }
  size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
};

// Clamps rather than wraps when narrowing: -5 becomes 0 and 70000 becomes 65535.
std::uint16_t Life(int v) {
  return static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}
std::uint8_t Digit(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

const char* BilzFormatName(BilzFormat format) {
  switch (format) {
    case BilzFormat::kNone:
      return "INGEN";
    case BilzFormat::kM1942:
      return "M1942";
    case BilzFormat::kXcase:
      return "XCASE";
    case BilzFormat::kMsupv:
      return "MSUPV";
    case BilzFormat::kM5081:
      return "M5081";
    case BilzFormat::kM5101:
      return "M5101";
  }
  // Reached only for a value outside the six enumerators, which is then named like kNone.
  return "INGEN";
}

bool BilzFormatFromName(std::string_view name, BilzFormat& format) {
  // Tries each value 0 to 5 by name, so this bound must follow the enum; the comparison is exact,
  // so lower-case names fail.
  for (int i = 0; i <= 5; ++i) {
    BilzFormat f = static_cast<BilzFormat>(i);
    if (name == BilzFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

bool BilzChipText(BilzFormat format, const MillToolRecord& t, const MillNominalRecord& n, int life,
                  int argument, std::string& text, std::string& error) {
  FieldWriter w(format);
  switch (format) {
    // kNone writes nothing: the result is true with an empty text.
    case BilzFormat::kNone:
      break;
    case BilzFormat::kM1942:
      // M1942: 1-5 key, 6 '3' when flag116 is set else '1', 7 a constant '1', 8 flag117, 9-11
      // nominal life, 12-20 L, 21-28 R, 29-36 N1, 37-45 L2, 46-53 R2, 54-61 N2, 62 '/'. N1 and N2
      // are signed here.
      w.Count(kKey, t.number, 5);
      w.Literal(n.flag116 != 0 ? "3" : "1");
      w.Literal("1");
      w.Flag(n.flag117 != 0);
      w.Count(kNominalLife, n.lifeTime, 3);
      w.Signed(kLength, t.length, 9);
      w.Signed(kRadius, t.radius, 8);
      w.Signed(kN1, n.n1, 8);
      w.Signed(kLength2, t.length2, 9);
      w.Signed(kRadius2, t.radius2, 8);
      w.Signed(kN2, n.n2, 8);
      w.Literal("/");
      break;
    case BilzFormat::kXcase:
      w.Count(kKey, t.number, 6);
      w.Flag(n.flag120 != 0);
      w.Flag(n.flag116 != 0);
      // The argument has a single column, so 10 or more, or a negative value, is refused; it is
      // not read back.
      w.Count(kArgument, argument, 1);
      w.Flag(n.flag117 != 0);
      w.Count(kNominalLife, n.lifeTime, 3);
      w.Signed(kLength, t.length, 8);
      w.Signed(kRadius, t.radius, 8);
      w.Signed(kN1, n.n1, 8);
      w.Signed(kLength2, t.length2, 8);
      w.Signed(kRadius2, t.radius2, 8);
      w.Signed(kN2, n.n2, 8);
      w.Literal("/");
      break;
    case BilzFormat::kMsupv:
      w.Count(kKey, t.number, 6);
      // flag122 wins over flag116: with both set the column is '5', and reading it back sets
      // flag122 only.
      w.Literal(n.flag122 != 0 ? "5" : n.flag116 != 0 ? "1" : "0");
      w.Count(kLife, life, 3);
      // A set flag123 is written as nominal life 0; the reader turns a zero nominal life back into
      // flag123.
      w.Count(kNominalLife, n.flag123 != 0 ? 0 : n.lifeTime, 3);
      w.Signed(kLength, t.length, 8);
      w.Signed(kRadius, t.radius, 8);
      w.Signed(kLength2, t.length2, 8);
      w.Signed(kRadius2, t.radius2, 8);
      break;
    case BilzFormat::kM5081:
    case BilzFormat::kM5101:
      WriteM5081(w, t, n, life, format == BilzFormat::kM5101);
      break;
  }
  return w.Done(text, error);
}

BilzChipData BilzChipTextToRecords(BilzFormat format, std::string_view text) {
  BilzChipData d;
  FieldReader r(text);
  MillToolRecord& t = d.tool;
  MillNominalRecord& n = d.nominal;
  // Both records get the same key from columns 1 to width.
  auto key = [&](int width) { t.number = n.number = r.Int(1, width); };
  switch (format) {
    case BilzFormat::kNone:
      break;
    case BilzFormat::kM1942:
      // Only the key is read back for this layout.
      key(5);
      break;
    case BilzFormat::kXcase:
      key(6);
      n.flag120 = r.At(7) == '1';
      n.flag116 = Digit(r.Int(8, 1));
      n.flag117 = r.At(10) == '1';
      n.lifeTime = Life(r.Int(11, 3));
      // XCASE has no separate count; its nominal life serves as one.
      d.count = n.lifeTime;
      t.length = r.Real(14, 8);
      t.radius = r.Real(22, 8);
      n.n1 = r.Real(30, 8);
      t.length2 = r.Real(38, 8);
      t.radius2 = r.Real(46, 8);
      n.n2 = r.Real(54, 8);
      break;
    case BilzFormat::kMsupv:
      key(6);
      // Only '1' touches flag116, so a '5' or '0' leaves it at the record default.
      if (r.At(7) == '1') n.flag116 = 1;
      n.flag122 = r.At(7) == '5';
      d.count = r.Int(8, 3);
      n.lifeTime = Life(r.Int(11, 3));
      n.flag123 = n.lifeTime == 0;
      t.length = r.Real(14, 8);
      t.radius = r.Real(22, 8);
      t.length2 = r.Real(30, 8);
      t.radius2 = r.Real(38, 8);
      break;
    case BilzFormat::kM5081:
    case BilzFormat::kM5101:
      key(6);
      // A text of ten characters or fewer yields the key only, with every other field at its
      // default.
      if (r.size() <= 10) break;
      n.flag120 = r.At(7) == '1';
      n.flag116 = Digit(r.Int(8, 1));
      n.flag123 = r.At(9) == '0';
      n.flag117 = r.At(10) == '1';
      d.count = r.Int(11, 3);
      t.length = r.Real(14, 8);
      t.radius = r.Real(22, 8);
      n.n1 = r.Real(30, 7);
      t.length2 = r.Real(37, 8);
      t.radius2 = r.Real(45, 8);
      n.n2 = r.Real(53, 7);
      n.lifeTime = Life(r.Int(60, 3));
      break;
  }
  return d;
}

}  // namespace tavo
