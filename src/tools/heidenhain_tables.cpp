// Heidenhain tool tables: the central table (one line per tool number up to
// the limit) and the TOOL.T tables of the 407, 415, 426 and 430 controls.

#include <algorithm>

#include "core/path_text.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "tools/table_output.h"

namespace tavo {
namespace {

std::string WithDecimalComma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// The program's file name without directory and extension.
std::string ProgramStem(const std::string& program) {
  std::string name = ExtractFileName(program);
  std::size_t dot = ExtPos(name);
  return dot == 0 ? name : name.substr(0, dot - 1);
}

// A tool name as the control accepts it: upper case, "-", digits and letters.
std::string ControlName(const std::string& name) {
  std::string kept;
  for (char c : AnsiUpper(name))
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) kept += c;
  // Characters outside '-', digits and A..Z are dropped after upper-casing, and the result is cut
  // to 15 characters.
  return kept.substr(0, std::min<std::size_t>(kept.size(), 15));
}

// A text that is already at least width long is left as it is, so it pushes the later columns to
// the right.
std::string Pad(const std::string& text, int width) {
  return text.size() >= static_cast<std::size_t>(width) ? text : PadString(text, width, false);
}

// The highest tool number a TOOL.T table holds.
constexpr int kToolTLimit = 254;

}  // namespace

bool WriteHeidenhainCentralTable(TableOutput& out) {
  const int limit = out.P().limit;
  out.Line("BEGIN TOOL MM");
  // last starts at -1, so the first filler line is T0.
  long long last = -1;
  auto zeroLinesBelow = [&](long long upTo) {
    // Numbers above the limit never get a line, whatever key a record has.
    upTo = std::min<long long>(upTo, static_cast<long long>(limit) + 1);
    // Writes zero lines for last+1 up to upTo-1; for example, last 3 and a next record 7 give T4,
    // T5 and T6.
    while (out.ok && last < upTo - 1) {
      ++last;
      out.Line("T" + std::to_string(last) + " L+0,000 R+0,000");
    }
  };
  bool read = out.ForEachMill([&](const MillToolRecord& r) {
    zeroLinesBelow(r.number);
    // An expired record leaves last unchanged, so its number gets a zero line at the next fill. A
    // record above limit gets no line at all.
    if (r.expired || r.number > limit) return;
    out.ToolLine(WithDecimalComma("T" + IntText(r.number) + " L" +
                                  SignedZeroPadReal(0, 3, r.length + out.Lo()) + " R" +
                                  SignedZeroPadReal(0, 3, r.radius + out.Ro())));
    last = r.number;
  });
  // Fills up to and including limit, so every number from 0 to limit has a line.
  zeroLinesBelow(static_cast<long long>(limit) + 1);
  out.Line("END TOOL MM");
  return out.ok && read;
}

bool WriteToolTTable(TableOutput& out) {
  const ToolDialect dialect = out.P().dialect;
  // 426 and 415 get the RT column, only 415 gets the short form with P and ST, and 430 widens the
  // number column by one space.
  const bool extended =
      dialect == ToolDialect::kHeidenhain426 || dialect == ToolDialect::kHeidenhain415;
  const bool shortForm = dialect == ToolDialect::kHeidenhain415;
  const std::string prefix = dialect == ToolDialect::kHeidenhain430 ? " " : "";
  out.Line("BEGIN " + ProgramStem(out.job.programFile) + ".T MM");
  out.Line("T    " + prefix + "NAME             L           R           " +
           (shortForm ? "P   " : "R2          DL       DR       DR2      TL ") +
           (extended ? "RT  " : "") + (shortForm ? "ST  " : "") + "TIME1 TIME2 CUR.TIME " +
           (extended && !shortForm ? "DOC              CUT. LTOL   RTOL   DIRECT. PLC       "
                                     "TT:L-OFFS   TT:R-OFFS   LBREAK RBREAK"
                                   : ""));
  auto line = [&](const MillToolRecord& r, const MillNominalRecord& n) {
    std::string text = Pad(IntText(r.number), 5 + static_cast<int>(prefix.size())) +
                       Pad(ControlName(n.name), 17) +
                       Pad(SignedZeroPadReal(0, 3, r.length + out.Lo()), 12) +
                       Pad(SignedZeroPadReal(0, 3, r.radius + out.Ro()), 12);
    // In the short form the P column is the tool number modulo 100, e.g. 115 gives 15.
    text += shortForm ? Pad(IntText(r.number % 100), 4)
                      : std::string("+0          +0       +0       +0          ");
    if (extended) text += "    ";
    if (shortForm) text += "    ";
    // TIME1 and CUR.TIME are 0 and TIME2 is the nominal life time.
    text += "0     " + Pad(IntText(n.lifeTime), 6) + "0        ";
    if (extended && !shortForm)
      text +=
          "                 0    0      0      -       %00000000 +0          R           0      0 "
          "    ";
    return text;
  };
  // Every dialect except 426 starts with a default record named SPINDEL.
  if (dialect != ToolDialect::kHeidenhain426) {
    MillToolRecord spindle;
    MillNominalRecord n;
    n.name = "SPINDEL";
    out.Line(line(spindle, n));
  }
  bool read = out.ForEachMill([&](const MillToolRecord& r) {
    // Expired tools and numbers above 254 are skipped.
    if (r.expired || r.number > kToolTLimit) return;
    MillNominalRecord n;
    // Without nominal data the name becomes "T" plus the number, which ControlName keeps as it is.
    if (!out.MillNominal(r.number, n)) n.name = "T" + IntText(r.number);
    out.ToolLine(line(r, n));
  });
  out.Line("[END]");
  return out.ok && read;
}

}  // namespace tavo
