// Lathe tool tables: X and Z lengths, nose radius and cutting position per
// tool, from the lathe tool register and its nominal data.

#include <algorithm>
#include <cmath>

#include "core/text_format.h"
#include "tools/table_output.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using R = const LatheToolRecord&;

std::string N(long long v) {
  return std::to_string(v);
}

// A nose radius within 0.0001 of zero gives no R part at all.
std::string RadiusPart(double nose) {
  return std::fabs(nose) > 0.0001 ? " R" + ZeroPadReal(5, 3, nose) : "";
}

// A second-spindle tool is numbered 10000 plus its first-spindle number.
constexpr int kSecondSpindle = 10000;
// The EMCO controls hold 20 tools: filler lines never go past that.
constexpr int kEmcoTools = 20;

}  // namespace

// An unknown dialect returns false before anything is written. The other dialects return
// out.Written() together with whether the register read succeeded, except SiemensDrei32, which
// returns out.ok.
bool WriteLatheTable(TableOutput& out) {
  const ToolProtocol& p = out.P();
  const double lo = out.Lo(), ro = out.Ro();
  bool read = true;
  // Skips expired records; read keeps the result of the one ForEachLathe call each dialect makes.
  auto each = [&](const std::function<void(R)>& fn) {
    read = out.ForEachLathe([&](R r) {
      if (!r.expired) fn(r);
    });
  };
  // X takes the radius offset and Z takes the length offset.
  auto x = [&](R r) { return r.x + ro; };
  auto z = [&](R r) { return r.z + lo; };
  switch (p.dialect) {
    case ToolDialect::kSchiess: {  // the second turret after a separator
      out.Line(Nuls(4));
      out.Line("%");
      bool second = false;
      each([&](R r) {
        const LatheEdge e = EdgeOf(out, r, 0);
        // Numbers up to 9999 belong to the first turret.
        if (r.number <= 9999) {
          out.ToolLine("T" + ZeroPadInt(r.number, 4) + " X" + SignedZeroPadReal(0, 3, x(r)) + " Z" +
                       SignedZeroPadReal(0, 3, z(r)) + RadiusPart(e.noseRadius));
          return;
        }
        // The separator block is written once, at the first tool above 9999. After it, tools carry
        // their number modulo 10000 with U and W, e.g. 10005 gives T0005U.
        if (!second) {
          out.Line("%");
          out.Line(Nuls(6));
          out.Line("%");
          second = true;
        }
        out.ToolLine("T" + ZeroPadInt(r.number % kSecondSpindle, 4) + "U " +
                     SignedZeroPadReal(0, 3, x(r)) + "W " + SignedZeroPadReal(0, 3, z(r)) +
                     RadiusPart(e.noseRadius));
      });
      out.Raw("%" + Nuls(2));
      break;
    }
    case ToolDialect::kHessApp:  // both spindles on one line
      out.Line(Nuls(4));
      out.Line("%");
      each([&](R r) {
        // Second-spindle records get no line of their own; they are looked up as number + 10000
        // for the U and W of their first-spindle tool.
        if (r.number >= kSecondSpindle) return;
        LatheToolRecord other;
        double x2 = r.x, z2 = r.z;
        if (GetToolRecord(out.job.registerFile, r.number + kSecondSpindle, other)) {
          x2 = other.x;
          z2 = other.z;
        } else {
          // A missing second spindle repeats the first spindle's X and Z and sets the message,
          // which the next missing tool overwrites.
          out.result.message = N(r.number) + ": Mangler data for 2. spindel";
        }
        const LatheEdge e = EdgeOf(out, r, 0);
        out.ToolLine("T" + ZeroPadInt(r.number, 4) + " X" + SignedZeroPadReal(0, 3, x(r)) + " Z" +
                     SignedZeroPadReal(0, 3, z(r)) + " U" + SignedZeroPadReal(0, 3, x2 + ro) +
                     " W" + SignedZeroPadReal(0, 3, z2 + lo) + RadiusPart(e.noseRadius));
      });
      out.Line("M02");
      out.Raw("%" + Nuls(2));
      break;
    case ToolDialect::kHeynumat:  // micrometres
      out.Line(Nuls(4));
      out.Line("%");
      each([&](R r) {
        const LatheEdge e = EdgeOf(out, r, 0);
        // Values are in micrometres, e.g. X 12.345 mm is written as 12345 with no decimals.
        std::string line = "T" + ZeroPadInt(r.number, 4) + " X" +
                           SignedZeroPadReal(0, 0, x(r) * 1000) + " Z" +
                           SignedZeroPadReal(0, 0, z(r) * 1000);
        if (std::fabs(e.noseRadius) > 0.0001) line += " R" + ZeroPadReal(0, 0, e.noseRadius * 1000);
        out.ToolLine(line);
      });
      out.Line("M02");
      out.Raw("%" + Nuls(2));
      break;
    case ToolDialect::kSiemensDrei: {
      out.Line(Nuls(4) + "% T O ");
      bool stop = false;
      each([&](R r) {
        // Once a number above 9999 is met, stop skips every later record, even lower numbers.
        if (stop || r.number > 9999) {
          stop = true;
          return;
        }
        const LatheEdge e = EdgeOf(out, r, 3);
        out.ToolLine("G92 T" + N(r.number) + " X" + SignedZeroPadReal(0, 3, x(r)) + " Z" +
                     SignedZeroPadReal(0, 3, z(r)) + " B" + ZeroPadReal(0, 3, e.noseRadius) + " A" +
                     N(e.cuttingPosition));
      });
      out.Line("M02");
      break;
    }
    case ToolDialect::kSiemensDrei32: {  // every pocket, measured or not
      out.Line(Nuls(4) + "% T O ");
      // Pockets beyond the first turret's numbers are not tools of this table.
      const int pockets = std::min(p.pockets, kSecondSpindle - 1);
      // Every pocket from 1 to pockets gets a line; an unused or expired pocket gets a zeroed
      // record, but the offsets are still added.
      for (int n = 1; n <= pockets && out.ok; ++n) {
        LatheToolRecord r;
        bool used = GetToolRecord(out.job.registerFile, n, r) && !r.expired;
        if (!used) r = LatheToolRecord{};
        r.number = n;
        if (used) out.result.sent.push_back(r.raw);
        LatheNominalRecord nom;
        bool nominal = out.LatheNominal(n, nom);
        // Nominal data wins; otherwise the record's nose radius is used with position 3 for a used
        // pocket and 0 for an empty one. For example, pocket 4 with no record and no nominal data
        // gives B0.000 A0.
        double nose = nominal ? nom.noseRadius : r.noseRadius;
        int cp = nominal ? nom.cuttingPosition : used ? 3 : 0;
        out.ToolLine("G92 T" + N(n) + " X" + SignedZeroPadReal(0, 3, r.x + ro) + " Z" +
                     SignedZeroPadReal(0, 3, r.z + lo) + " B" + ZeroPadReal(0, 3, nose) + " A" +
                     N(cp));
      }
      out.Line("M02");
      return out.ok;
    }
    case ToolDialect::kTraub:
      out.Line("");
      out.Line("TOOL");
      out.Line("T");
      each([&](R r) {
        const LatheEdge e = EdgeOf(out, r, 3);
        out.ToolLine("H" + N(r.number) + "X" + ZeroPadReal(0, 3, x(r)) + "Z" +
                     ZeroPadReal(0, 3, z(r)) + "P" + N(e.cuttingPosition) + "R" +
                     ZeroPadReal(0, 3, e.noseRadius));
      });
      out.Raw("%");
      break;
    case ToolDialect::kEmcoDrei: {
      out.Line(p.programNr + " ");
      int counter = 1;
      each([&](R r) {
        // counter is the number after the last tool written, capped so fillers stop at 20 tools;
        // the final call finishes the table at 21.
        out.Fillers(std::min(r.number, kEmcoTools + 1), counter);
        const LatheEdge e = EdgeOf(out, r, 0);
        out.ToolLine("T" + ZeroPadInt(r.number, 2) + " X" + ZeroPadReal(8, 3, x(r)) + " Z" +
                     ZeroPadReal(8, 3, z(r)) + " R" + ZeroPadReal(6, 3, e.noseRadius) + " L" +
                     N(e.cuttingPosition) + " ");
        counter = std::min(r.number, kEmcoTools) + 1;
      });
      out.Fillers(kEmcoTools + 1, counter);
      break;
    }
    case ToolDialect::kOkumaDrei:
      each([&](R r) {
        const LatheEdge e = EdgeOf(out, r, 3);
        const std::string n = N(r.number);
        // The nose radius goes into both VNSRX and VNSRZ.
        out.ToolLine("VTOFX[" + n + "]=" + FormatRealPadded(0, 3, x(r)) + " VTOFZ[" + n +
                     "]=" + FormatRealPadded(0, 3, z(r)) + " VNSRX[" + n +
                     "]=" + FormatRealPadded(0, 3, e.noseRadius) + " VNSRZ[" + n +
                     "]=" + FormatRealPadded(0, 3, e.noseRadius) + " VTLFN[" + n +
                     "]=" + N(e.cuttingPosition));
      });
      out.Line("M30");
      break;
    case ToolDialect::kFanucDrei:  // wear offsets cleared, geometry offsets set
      out.Line("%");
      if (!p.programNr.empty()) out.Line(p.programNr);
      each([&](R r) {
        const LatheEdge e = EdgeOf(out, r, 0);
        out.ToolLine("G10 P" + ZeroPadInt(r.number, 2) + " X   0.000 Z   0.000 R   0.000 Q0");
        // The geometry register is the tool number plus 10000, added in long long.
        out.Line("G10 P" + N(static_cast<long long>(r.number) + kSecondSpindle) + " X" +
                 ZeroPadReal(8, 3, x(r)) + " Z" + ZeroPadReal(8, 3, z(r)) + " R" +
                 ZeroPadReal(8, 3, e.noseRadius) + " Q" + N(e.cuttingPosition));
      });
      if (!p.programNr.empty()) out.Line("M30");
      out.Raw("%");
      break;
    case ToolDialect::kSiemens800Drei:
      out.Line(Nuls(4) + p.programNr);
      each([&](R r) {
        // Without nominal data, D is the tool number and a cutting position of 0 becomes 3.
        // Nominal data replaces D, the position and the nose radius, even with a position of 0.
        int d = r.number, cp = r.cuttingPosition == 0 ? 3 : r.cuttingPosition;
        double nose = r.noseRadius;
        LatheNominalRecord n;
        if (out.LatheNominal(r.number, n)) {
          d = n.offsetNumber;
          cp = n.cuttingPosition;
          nose = n.noseRadius;
        }
        out.ToolLine("D" + PadIntLeft(d, 4) + " P 0=" + N(r.number) + " P 1=" + N(cp) + " P 2=" +
                     FormatRealPadded(0, 3, x(r)) + " P 3=" + FormatRealPadded(0, 3, z(r)) +
                     " P 4=" + FormatRealPadded(0, 3, nose) + " P 5=0 P 6=0 P 7=0 P 8=0 P 9=0");
      });
      out.Line("M02");
      break;
    default:
      return false;
  }
  return out.Written() && read;
}

}  // namespace tavo
