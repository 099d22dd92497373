/*
 * Reads the magazine records A and C out of telegram text and writes records B and D and the
 * unload request, one fixed-width field at a time. Columns, IntAt and RealAt clip every read to
 * the text, so a short record reads its missing fields as 0. Put, PutInt and PutReal append a
 * field only when it fills its width exactly, and otherwise set a Norwegian error naming the
 * field. Each writer chains its fields with ok &&, so the first refusal keeps its error and skips
 * the rest. The writers build into a local string, so the caller's text changes only on success.
 */
#include "tools/magazine_records.h"

#include <cmath>

#include "core/text_format.h"

namespace tavo {

namespace {

// The characters from..from+count-1 (1-based) of the text, clipped to it.
std::string_view Columns(std::string_view text, std::size_t from, std::size_t count) {
  // from is 1-based, and substr clips count to the text. For example, Columns("12345", 4, 8) gives
  // "45", and a start past the end gives an empty view.
  if (from < 1 || from > text.size()) return {};
  return text.substr(from - 1, count);
}

int IntAt(std::string_view text, std::size_t from, std::size_t count) {
  int v = 0;
  std::string field(Columns(text, from, count));
  // Trailing blanks are dropped before parsing, so "12  " reads 12; a field that does not parse
  // reads 0.
  while (!field.empty() && field.back() == ' ')
    field.pop_back();
  return ParseIntText(field, v) ? v : 0;
}

double RealAt(std::string_view text, std::size_t from, std::size_t count) {
  return ParseReal(Columns(text, from, count), 0, 0);
}

// Appends the text when it is exactly width characters wide.
bool Put(std::string& out, const std::string& field, std::size_t width, const char* what,
         std::string& error) {
  // A field of the wrong width is refused rather than cut or padded, so it never shifts the fields
  // after it.
  if (field.size() != width) {
    error =
        std::string(what) + " " + field + " f\xE5r ikke plass i " + std::to_string(width) + " tegn";
    return false;
  }
  out += field;
  return true;
}

bool PutInt(std::string& out, long long v, int width, const char* what, std::string& error) {
  // limit is 10 to the power width: width 4 gives 10000, so 0..9999 fit and negatives are refused.
  long long limit = 1;
  for (int i = 0; i < width; ++i)
    limit *= 10;
  if (v < 0 || v >= limit) {
    error = std::string(what) + " " + std::to_string(v) + " f\xE5r ikke plass i " +
            std::to_string(width) + " siffer";
    return false;
  }
  out += ZeroPadInt(static_cast<int>(v), width);
  return true;
}

bool PutReal(std::string& out, double v, int width, int decimals, const char* what,
             std::string& error) {
  // NaN and infinity are refused before formatting. A finite value that formats wider than width
  // is refused by Put.
  if (!std::isfinite(v)) {
    error = std::string(what) + " er ikke et tall";
    return false;
  }
  return Put(out, SignedZeroPadReal(width, decimals, v), static_cast<std::size_t>(width), what,
             error);
}

}  // namespace

ReportedPocket ReadRecordA(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kRecordALimit));
  ReportedPocket r;
  r.pocket = IntAt(text, 1, 2);
  // A parsed 0 becomes pocket 100 only when the text is literally "00"; a blank or missing field
  // stays 0.
  if (r.pocket == 0 && Columns(text, 1, 2) == "00") r.pocket = kMaxMagazinePockets;
  r.tool = IntAt(text, 3, 4);
  r.life = IntAt(text, 9, 3);
  // Only the low bit of each flag digit counts, so "3" sets a flag and "2" does not.
  if (text.size() > 12) {
    r.flag120 = IntAt(text, 12, 1) & 1;
    r.flag116 = IntAt(text, 13, 1) & 1;
  }
  r.sister = IntAt(text, 14, 2);
  r.length = RealAt(text, 16, 8);
  r.radius = RealAt(text, 24, 8);
  r.length2 = RealAt(text, 32, 8);
  r.radius2 = RealAt(text, 40, 8);
  return r;
}

std::vector<ReportedPocket> ReadRecordsC(std::string_view telegram) {
  std::vector<ReportedPocket> out;
  // The data runs from character 7 to 122, which is 116 characters, or two 58-character records. A
  // short last record still yields an entry whose missing fields read 0.
  std::string_view data = Columns(telegram, 7, 122 - 7 + 1);
  for (std::size_t at = 0; at < data.size(); at += kRecordCSize) {
    std::string_view rec = data.substr(at, kRecordCSize);
    ReportedPocket r;
    r.pocket = IntAt(rec, 1, 2);
    r.tool = IntAt(rec, 5, 6);
    r.life = IntAt(rec, 16, 3);
    // Lengths and radii come as integer thousandths: "00012345" reads 12.345.
    r.length = IntAt(rec, 19, 8) / 1000.0;
    r.radius = IntAt(rec, 27, 8) / 1000.0;
    r.length2 = IntAt(rec, 35, 8) / 1000.0;
    r.radius2 = IntAt(rec, 43, 8) / 1000.0;
    r.sister = IntAt(rec, 55, 2);
    std::string_view flag = Columns(rec, 58, 1);
    // Column 58 holds a single code: "1" sets flag116, "5" sets flag122, and anything else sets
    // neither.
    r.flag116 = flag == "1";
    r.flag122 = flag == "5";
    out.push_back(r);
  }
  return out;
}

bool WriteRecordB(const MillToolRecord& tool, const MillNominalRecord& nominal, std::string& text,
                  std::string& error) {
  std::string t = "00 ";
  bool ok = PutInt(t, tool.number, 4, "Verkt\xF8ynummer", error);
  t += "00 ";
  ok = ok && PutInt(t, nominal.lifeTime, 3, "Levetid", error);
  t += ' ';
  // flag116 is written as '9' or '8', and flag120 as '1' or '0'.
  t += nominal.flag116 ? '9' : '8';
  t += nominal.flag120 ? '1' : '0';
  t += " 00 ";
  const double values[] = {tool.length, tool.radius, tool.length2, tool.radius2};
  const char* names[] = {"Lengde", "Radius", "Lengde 2", "Radius 2"};
  // The loop stops at the first value that does not fit; a space follows each value.
  for (int i = 0; i < 4 && ok; ++i) {
    ok = PutReal(t, values[i], 8, 3, names[i], error);
    t += ' ';
  }
  if (!ok) return false;
  text = std::move(t);
  return true;
}

bool WriteRecordD(int pocket, const MillToolRecord& tool, const MillNominalRecord& nominal,
                  int life, int sister, std::string& text, std::string& error) {
  std::string t;
  // Pocket 100 is written as 0 so that it comes out as "00".
  bool ok = PutInt(t, pocket == kMaxMagazinePockets ? 0 : pocket, 2, "Lomme", error);
  ok = ok && PutInt(t, tool.number, 6, "Verkt\xF8ynummer", error);
  // The life is written twice, each copy preceded by '0'.
  t += '0';
  ok = ok && PutInt(t, life, 3, "Levetid", error);
  t += '0';
  ok = ok && PutInt(t, life, 3, "Levetid", error);
  const double values[] = {tool.length, tool.radius, tool.length2, tool.radius2};
  const char* names[] = {"Lengde", "Radius", "Lengde 2", "Radius 2"};
  for (int i = 0; i < 4 && ok; ++i)
    ok = PutReal(t, values[i] * 1000.0, 8, 0, names[i], error);
  t += "0000";
  ok = ok && PutInt(t, sister, 2, "S\xF8sternummer", error);
  // flag122 wins over flag116 when both are set.
  t += nominal.flag122 ? "05" : nominal.flag116 ? "01" : "00";
  if (!ok) return false;
  text = std::move(t);
  return true;
}

bool WriteEmptyRecordD(int pocket, std::string& text, std::string& error) {
  MillToolRecord tool;
  MillNominalRecord nominal;
  // Only the nominal flags are cleared here; the tool record, life and sister number are all zero
  // or default.
  nominal.flag116 = nominal.flag122 = 0;
  return WriteRecordD(pocket, tool, nominal, 0, 0, text, error);
}

void ApplyReport(PocketEntry& e, const ReportedPocket& r, bool largeFromFlag116) {
  e.tool = r.tool;
  e.sister = static_cast<std::uint8_t>(r.sister);
  e.life = static_cast<std::int16_t>(r.life);
  e.length = r.length;
  e.radius = r.radius;
  // The large mark is set only when the caller asks for it and flag 116 was reported; otherwise
  // the mark is 0.
  e.large = largeFromFlag116 && r.flag116 ? 1 : 0;
}

bool WriteUnloadRequest(int tool, int sister, std::string& text, std::string& error) {
  std::string t = "M ME  ";
  bool ok = PutInt(t, tool, 4, "Verkt\xF8ynummer", error);
  t += "00 ";
  ok = ok && PutInt(t, sister, 2, "S\xF8sternummer", error);
  t += ' ';
  if (!ok) return false;
  text = std::move(t);
  return true;
}

ReportOutcome StoreReport(PocketTable& t, const ReportedPocket& r, bool palletFed) {
  if (t.IsPocket(r.pocket)) {
    ApplyReport(*t.At(r.pocket), r, palletFed);
    return ReportOutcome::kStored;
  }
  // A pallet-fed magazine reports pallet places 1 and 2 as the two numbers after its last pocket.
  // With 40 pockets, 41 and 42 are ignored, while 43 or 0 is invalid.
  if (palletFed && (r.pocket == t.Pockets() + 1 || r.pocket == t.Pockets() + 2))
    return ReportOutcome::kIgnored;
  return ReportOutcome::kInvalid;
}

}  // namespace tavo
