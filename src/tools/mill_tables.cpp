// The simple mill tables: one or two lines per tool from the mill tool
// register, a fixed head and tail.

#include <algorithm>
#include <cmath>

#include "core/text_format.h"
#include "tools/table_output.h"

namespace tavo {
namespace {

using R = const MillToolRecord&;

// Unpadded integer text, used where a field has no fixed width.
std::string N(int v) {
  return IntText(v);
}

// The EMCO controls hold 20 tools: filler lines never go past that.
constexpr int kEmcoTools = 20;

}  // namespace

// Writes one table in the output's dialect, each with its own head, per-tool line and tail. Most
// dialects add the Lo and Ro offsets to length and radius; Mandelli Tcase, ECS and NUM write the
// raw values. Returns false for a dialect with no case here. Otherwise it returns true only when
// the output was written and the register was read.
bool WriteMillTable(TableOutput& out) {
  const double lo = out.Lo(), ro = out.Ro();
  const ToolDialect dialect = out.P().dialect;
  bool read = true;
  // Runs fn over the mill register, skipping expired tools when asked. read keeps the outcome of
  // the register walk.
  auto each = [&](bool skipExpired, const std::function<void(R)>& fn) {
    read = out.ForEachMill([&](R r) {
      if (skipExpired && r.expired) return;
      fn(r);
    });
  };
  switch (dialect) {
    case ToolDialect::kMandelliTcase:
      // Tcase also lists expired tools.
      each(false, [&](R r) {
        out.ToolLine("T" + ZeroPadInt(r.number, 4) + "L" + SignedZeroPadReal(10, 3, r.length) +
                     "D" + SignedZeroPadReal(9, 3, r.radius));
      });
      out.Line("M02");
      break;
    case ToolDialect::kMandelli:
      out.Line(Nuls(4));
      out.Line("%");
      each(true, [&](R r) {
        // Length and radius are written in thousandths with no decimals: a length of 12.5 with lo
        // 0 gives 12500.
        out.ToolLine("T" + ZeroPadInt(r.number, 4) + " L" +
                     SignedZeroPadReal(0, 0, (r.length + lo) * 1000) + " D" +
                     SignedZeroPadReal(0, 0, (r.radius + ro) * 1000));
      });
      out.Line("M02");
      out.Raw("%" + Nuls(2));
      break;
    case ToolDialect::kSajo:
      out.Line(Nuls(10));
      out.Line("%");
      each(true, [&](R r) {
        // Sajo uses hundredths. The D part is left out when the raw radius is within 0.0005 of
        // zero, whatever ro is.
        std::string line =
            "T" + ZeroPadInt(r.number, 4) + " L" + SignedZeroPadReal(0, 0, (r.length + lo) * 100);
        if (std::fabs(r.radius) > 0.0005)
          line += " D" + SignedZeroPadReal(0, 0, (r.radius + ro) * 100);
        out.ToolLine(line);
      });
      out.Line("T0099 L+0");
      out.Raw("%" + Nuls(2));
      break;
    case ToolDialect::kKtm:
      out.Line(Nuls(4));
      out.Line("%");
      each(true, [&](R r) {
        // The P field is the tool number modulo 100, so tool 1203 gives P3.
        out.ToolLine("T" + ZeroPadInt(r.number, 4) + " D" + FormatRealPadded(0, 3, r.radius + ro) +
                     " P" + N(r.number % 100) + " L" + FormatRealPadded(0, 3, r.length + lo));
      });
      out.Raw("%" + Nuls(2));
      break;
    case ToolDialect::kSiemensFres:
      out.Line(Nuls(4) + "% T O");
      each(true, [&](R r) {
        // Tool numbers of 10000 and above are left out of this table.
        if (r.number >= 10000) return;
        out.ToolLine("G92 D" + N(r.number) + " D" + SignedZeroPadReal(0, 3, r.length + lo) + " P" +
                     SignedZeroPadReal(0, 3, r.radius + ro));
      });
      out.Line("M02");
      break;
    case ToolDialect::kTosnuc:
      out.Line("%");
      out.Line("G71");
      each(true, [&](R r) {
        // Each tool takes two lines, H for length and D for radius; only the first is written as
        // the tool line.
        out.ToolLine("H" + ZeroPadInt(r.number, 3) + "/" + FormatRealPadded(10, 3, r.length + lo));
        out.Line("D" + ZeroPadInt(r.number, 3) + "/" + FormatRealPadded(10, 3, r.radius + ro));
      });
      out.Raw("%");
      break;
    case ToolDialect::kPhilipsFres:
      out.Line("%TM");
      each(true, [&](R r) {
        out.ToolLine("T" + N(r.number) + " L" + FormatRealPadded(0, 3, r.length + lo) + " R" +
                     FormatRealPadded(0, 3, r.radius + ro) + " R1=0 G0");
      });
      break;
    case ToolDialect::kDmg:
      out.Line("%TM");
      each(true, [&](R r) {
        std::string line = "P" + N(r.number) + " T" + N(r.number) + " L" +
                           FormatRealPadded(0, 3, r.length + lo) + " R" +
                           FormatRealPadded(0, 3, r.radius + ro) + " S0 M0";
        MillNominalRecord n;
        // The name is appended in parentheses only when a nominal record is found and its name is
        // not empty.
        if (out.MillNominal(r.number, n) && !n.name.empty()) line += " (" + n.name + ")";
        out.ToolLine(line);
      });
      break;
    case ToolDialect::kMazatrolMPlus:
      out.Line("%");
      each(true, [&](R r) {
        out.ToolLine("G10L41T" + N(r.number) + "E" + FormatRealPadded(0, 3, r.radius + ro) + "H" +
                     FormatRealPadded(0, 3, r.length + lo));
      });
      out.Line("");
      break;
    case ToolDialect::kOkumaFres:
      each(true, [&](R r) {
        out.ToolLine("VTOFX[" + N(r.number) + "]=" + FormatRealPadded(0, 3, r.radius + ro) +
                     " VTOFZ[" + N(r.number) + "]=" + FormatRealPadded(0, 3, r.length + lo));
      });
      out.Line("M30");
      break;
    case ToolDialect::kEcs:
      each(true, [&](R r) {
        // A blank line follows each tool whose number is a multiple of 6. This depends on the
        // number, not on how many tools have been written.
        out.ToolLine("T" + ZeroPadInt(r.number, 2) + " R" + SignedZeroPadReal(0, 3, r.radius) +
                     " L" + SignedZeroPadReal(0, 3, r.length));
        if (r.number % 6 == 0) out.Line("");
      });
      out.Line("");
      out.Line("");
      break;
    case ToolDialect::kNum:
      out.Line("%");
      // NUM also lists expired tools and writes raw length and radius without offsets.
      each(false, [&](R r) {
        out.ToolLine("D" + PadString(N(r.number), 3, false) + " L" +
                     SignedZeroPadReal(10, 3, r.length) + " R" +
                     SignedZeroPadReal(10, 3, r.radius) + " @+    0.    H+       0");
      });
      break;
    case ToolDialect::kEmcoFres: {
      out.Line(out.P().programNr + " ");
      int counter = 1;
      each(true, [&](R r) {
        // Fillers gets the tool number capped at 21 together with the running counter. counter
        // then moves to one past the tool, capped at 21, so tool 25 gives Fillers(21, counter) and
        // leaves counter at 21.
        out.Fillers(std::min(r.number, kEmcoTools + 1), counter);
        out.ToolLine("T" + ZeroPadInt(r.number, 2) + " X" + ZeroPadReal(8, 3, 0) + " Z" +
                     ZeroPadReal(8, 3, r.length + lo) + " R" +
                     SignedZeroPadReal(6, 3, r.radius + ro) + " L0 ");
        counter = std::min(r.number, kEmcoTools) + 1;
      });
      // Fills from the last tool up to the 20-tool limit.
      out.Fillers(kEmcoTools + 1, counter);
      break;
    }
    default:
      // A dialect with no case here writes nothing and fails.
      return false;
  }
  return out.Written() && read;
}

}  // namespace tavo
