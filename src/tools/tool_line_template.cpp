// The template language of the STANDARD protocol and its writer.

#include <algorithm>

#include "core/pascal_string.h"
#include "core/text_format.h"
#include "tools/table_output.h"

namespace tavo {
namespace {

// Replaces the first field of one kind ("#X format !X") by the value.
void ExpandField(std::string& line, char kind, double value) {
  const std::string open = std::string("#") + kind, close = std::string("!") + kind;
  std::size_t p = Pos(open, line), q = Pos(close, line);
  if (p < 1 || p >= q) return;
  std::string format =
      Copy(line, static_cast<std::ptrdiff_t>(p + 2), static_cast<std::ptrdiff_t>(q - p - 2));
  Delete(line, static_cast<std::ptrdiff_t>(p), static_cast<std::ptrdiff_t>(q + 2 - p));
  std::string rest = format, widthText, decimalsText, factorText;
  SplitAt(',', rest, widthText);
  SplitAt(',', rest, decimalsText);
  factorText = rest;
  int width = 0, decimals = 0;
  if (!ParseIntText(widthText, width)) width = 0;
  if (!ParseIntText(decimalsText, decimals)) decimals = 0;
  double factor = 1;
  if (!ParseRealText(factorText, factor)) factor = 1;
  // Field widths beyond what a line holds are not supported; they are cut
  // to the longest template.
  decimals = std::clamp(decimals, 0, 255);
  width = std::clamp(width, 0, 255);
  if (decimals > 0) width = std::min(width + decimals + 1, 255);
  Insert(ZeroPadReal(width, decimals, value * factor), line, static_cast<std::ptrdiff_t>(p));
}

}  // namespace

std::string ExpandToolLine(const std::string& tmpl, int number, double length, double radius) {
  std::string line = tmpl;
  ExpandField(line, 'T', number);
  ExpandField(line, 'D', radius);
  ExpandField(line, 'L', length);
  return line;
}

bool WriteStandardTable(TableOutput& out) {
  const ToolTemplates& t = out.job.templates;
  bool first = true;
  bool read = out.ForEachMill([&](const MillToolRecord& r) {
    if (first && !t.first.empty()) out.Line(t.first);
    first = false;
    out.ToolLine(ExpandToolLine(t.line, r.number, r.length, r.radius));
  });
  if (first && !t.empty.empty()) {
    out.Raw(t.empty);
    return out.ok && read;
  }
  if (first && !t.first.empty()) out.Line(t.first);
  if (!t.last.empty()) out.Line(t.last);
  return out.Written() && read;
}

}  // namespace tavo
