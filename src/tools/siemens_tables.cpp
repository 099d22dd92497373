// Siemens tool offset programs: the 8M G92 table, the 800/880 "D ... P"
// lines and the 840D "$TC_DP" parameters, from the mill register or the
// total register.

#include <cmath>
#include <map>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/text_format.h"
#include "tools/table_output.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

std::string N(long long v) {
  return std::to_string(v);
}

std::string F3(double v) {
  return FormatRealPadded(0, 3, v);
}

// The ten parameters of an 800/880 offset line.
std::string OffsetLine(int d, int n, int type, const std::string& p2, const std::string& p3,
                       const std::string& p4) {
  // P 5 to P 9 are always 0; p2 to p4 arrive already formatted.
  return "D" + PadIntLeft(d, 4) + " P 0=" + N(n) + " P 1=" + N(type) + " P 2=" + p2 + " P 3=" + p3 +
         " P 4=" + p4 + " P 5=0 P 6=0 P 7=0 P 8=0 P 9=0";
}

// The 25 parameters of an 840D cutting edge; the values not given are 0.
void TcDpLines(TableOutput& out, int n, int d, const std::map<int, std::string>& values) {
  // Every edge gets all 25 lines, and only the first counts as a tool line; for tool 12, edge 12
  // and {{1, "20"}} they run $TC_DP1[12,12]=20, $TC_DP2[12,12]=0 and so on to $TC_DP25.
  for (int k = 1; k <= 25; ++k) {
    auto it = values.find(k);
    std::string line =
        "$TC_DP" + N(k) + "[" + N(n) + "," + N(d) + "]=" + (it == values.end() ? "0" : it->second);
    if (k == 1)
      out.ToolLine(line);
    else
      out.Line(line);
  }
}

int MillType(double radius) {
  // A radius under 0.0005 in size, such as -0.0004, gives type 10; any other gives 20.
  return std::fabs(radius) < 0.0005 ? 10 : 20;
}

}  // namespace

bool WriteSiemensMillTable(TableOutput& out) {
  const ToolProtocol& p = out.P();
  const double lo = out.Lo(), ro = out.Ro();
  bool read = true;
  switch (p.dialect) {
    case ToolDialect::kSiemens8M:  // lengths and radii in separate offset numbers
      out.Line(Nuls(4) + "% T O");
      read = out.ForEachMill([&](const MillToolRecord& r) {
        const int n = r.number;
        // With pockets 40 and limit 99, tool 12 writes D12 as its length and D52 as its radius,
        // tool 50 writes only D90, and tool 60 writes neither, since 60 > 99 - 40.
        if (n <= p.pockets)
          out.ToolLine("G92 D" + ZeroPadInt(n, 2) + " D" + SignedZeroPadReal(0, 3, r.length));
        if (static_cast<long long>(n) <= static_cast<long long>(p.limit) - p.pockets)
          out.ToolLine("G92 D" + ZeroPadInt(p.pockets + n, 2) + " D" +
                       SignedZeroPadReal(0, 3, r.radius));
      });
      out.Line("M02");
      break;
    case ToolDialect::kSiemens880Fres:
    case ToolDialect::kSiemens800Fres:
    case ToolDialect::kSiemens840DFres:
      out.Line(p.programNr);
      read = out.ForEachMill([&](const MillToolRecord& r) {
        // Expired tools are skipped, and for 880 so are tool numbers of 10000 or more.
        if (r.expired || (p.dialect == ToolDialect::kSiemens880Fres && r.number >= 10000)) return;
        int d = r.number, type = MillType(r.radius);
        MillNominalRecord n;
        // For 800 and 840D a mill nominal record replaces the offset number and type; 880 always
        // uses the tool number and MillType.
        if (p.dialect != ToolDialect::kSiemens880Fres && out.MillNominal(r.number, n)) {
          d = n.offsetNumber;
          type = n.siemensType;
        }
        // Only the 800/880 lines add the job's length and radius offsets; the 840D parameters
        // carry the register values as they are.
        if (p.dialect == ToolDialect::kSiemens840DFres)
          TcDpLines(out, r.number, d, {{1, N(type)}, {3, F3(r.length)}, {6, F3(r.radius)}});
        else
          out.ToolLine(OffsetLine(d, r.number, type, F3(r.length + lo), "0", F3(r.radius + ro)));
      });
      out.Line("M02");
      break;
    default:
      // An unknown dialect writes nothing and fails.
      return false;
  }
  return out.Written() && read;
}

bool WriteSiemensTotalTable(TableOutput& out) {
  const ToolProtocol& p = out.P();
  const bool d840 = p.dialect == ToolDialect::kSiemens840D;
  const std::string base = out.job.registerFile;
  // The nominal registers sit beside the total register, named by extensions from the program
  // section of the settings, with .MIL and .TRN as the defaults.
  const std::string millNominal =
      WithExtension(base, ReadIniUpper(kProgramSection, "NomMillExt", ".MIL"));
  const std::string latheNominal =
      WithExtension(base, ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN"));
  out.Line(p.programNr);
  bool read = out.ForEach(RegisterKind::kTotalTool, [&](const RegisterRecord& bytes) {
    TotalToolRecord r = TotalToolRecord::Decode(bytes);
    if (r.expired) return;
    if (r.milling) {
      int d = r.number;
      // On 840D an untyped milling tool is 200 for a radius under 0.0005, else 110; other dialects
      // use MillType.
      int type = d840 ? (std::fabs(r.millRadius) < 0.0005 ? 200 : 110) : MillType(r.millRadius);
      MillNominalRecord n;
      if (GetToolRecord(millNominal, r.number, n)) {
        d = n.offsetNumber;
        type = n.siemensType;
      }
      if (d840)
        TcDpLines(out, r.number, d, {{1, N(type)}, {3, F3(r.millLength)}, {6, F3(r.millRadius)}});
      else
        out.ToolLine(OffsetLine(d, r.number, type, F3(r.millLength), "0", F3(r.millRadius)));
      return;
    }
    // A turning tool defaults to type 500 and, for position 0, to cutting position 3; a lathe
    // nominal record replaces number, type, position and nose radius, its position taken even when
    // 0.
    int d = r.number, type = 500, cp = r.cuttingPosition == 0 ? 3 : r.cuttingPosition;
    double nose = r.noseRadius;
    LatheNominalRecord n;
    if (GetToolRecord(latheNominal, r.number, n)) {
      d = n.offsetNumber;
      type = n.siemensType;
      cp = n.cuttingPosition;
      nose = n.noseRadius;
    }
    if (d840)
      TcDpLines(out, r.number, d,
                {{1, N(type)}, {2, N(cp)}, {3, F3(r.turnZ)}, {4, F3(r.turnX)}, {6, F3(nose)}});
    else
      out.ToolLine(OffsetLine(d, r.number, cp, F3(r.turnX), F3(r.turnZ), F3(nose)));
  });
  // The 840D program ends with M17, the others with M02.
  out.Line(d840 ? "M17" : "M02");
  return out.Written() && read;
}

}  // namespace tavo
