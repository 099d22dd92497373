// Fanuc tool tables: G10 offset programs, lengths and radii in separate
// offset registers, or the pocket table with place numbers.

#include "core/text_format.h"
#include "tools/table_output.h"

namespace tavo {

// Returns false when an output write failed or ForEachMill reported that the register could not be
// read.
bool WriteFanucTable(TableOutput& out) {
  const ToolProtocol& p = out.P();
  const ToolDialect dialect = p.dialect;
  out.Line("%");
  if (!p.programNr.empty()) out.Line(p.programNr);
  int records = 0;
  bool read = out.ForEachMill([&](const MillToolRecord& r) {
    // records counts the tools, so G10 L71 comes before the first tool only; an empty register in
    // the pocket dialect gets neither G10 L71 nor G11.
    if (records++ == 0 && dialect == ToolDialect::kFanucLomme) out.Line("G10 L71");
    const int n = r.number;
    switch (dialect) {
      case ToolDialect::kFanuc:
      case ToolDialect::kFanucLengde: {
        // Lengths go to registers 1..pockets, and radii go to pockets + n while that number stays
        // within limit. For example, with pockets 20 and limit 40, tool 15 gets P15 and P35, and
        // tool 25 gets neither line. The comparison uses long long so limit - pockets cannot
        // overflow.
        if (n <= p.pockets)
          out.ToolLine("G10 G90 P" + ZeroPadInt(n, 2) + " R" +
                       ZeroPadReal(0, p.decimals, r.length * p.mult));
        // FANUCLENGDE sends lengths only; its radius registers get 0.
        if (static_cast<long long>(n) <= static_cast<long long>(p.limit) - p.pockets)
          out.ToolLine("G10 G90 P" + ZeroPadInt(p.pockets + n, 2) + " R" +
                       ZeroPadReal(0, p.decimals,
                                   dialect == ToolDialect::kFanucLengde ? 0.0 : r.radius * p.mult));
        break;
      }
      case ToolDialect::kFanuc15M: {
        const std::string nnn = ZeroPadInt(n, 3);
        // L10 carries the length and L11 clears its wear; the radius lines L12/L13 come only for
        // numbers up to limit.
        out.ToolLine("G10 G90 L10 P" + nnn + " R" + FormatRealPadded(8, 3, r.length));
        out.Line("G10 G90 L11 P" + nnn + " R   0.000");
        if (n <= p.limit) {
          out.Line("G10 G90 L12 P" + nnn + " R" + FormatRealPadded(8, 3, r.radius));
          out.Line("G10 G90 L13 P" + nnn + " R   0.000");
        }
        break;
      }
      case ToolDialect::kFanucLomme:
        out.ToolLine("T" + ZeroPadInt(n, 28) + " P" + ZeroPadInt(r.place, 4) + " R" +
                     ZeroPadReal(0, p.decimals, r.radius * p.mult) + " K" +
                     ZeroPadReal(0, p.decimals, r.length * p.mult));
        break;
      default:
        break;
    }
  });
  // An empty register gets a placeholder and M30 whether or not a program number is set.
  if (records == 0) {
    out.Line("(INGEN DATA)");
    out.Line("M30");
    out.Line("%");
    return out.ok && read;
  }
  if (dialect == ToolDialect::kFanucLomme) out.Line("G11");
  // With data, M30 follows only when a program number is given.
  if (!p.programNr.empty()) out.Line("M30");
  out.Line("%");
  return out.ok && read;
}

}  // namespace tavo
