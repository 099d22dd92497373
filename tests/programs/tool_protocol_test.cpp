/*
 * Checks the mapping from a ToolProtokoll name to a ToolDialect, and the register family that each
 * dialect reports. One table covers every accepted name, including the aliases that share a
 * dialect (FANUC6M and FANUC, FISCHER and HEYNUMAT, SIEMENSDREINULL and SIEMENSDREI32, ORGINAL and
 * ORIGINAL). It also covers the two names, INGEN and the empty name, that map to kNone yet still
 * count as known. A second test feeds near-miss names that differ by case, padding or length, or
 * are digits, and expects kNone with the known flag cleared. Lathe, Total and None are read from a
 * ToolProtocol whose only assigned field is the dialect.
 */
#include "programs/tool_protocol.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// Every ToolProtokoll name, its dialect and the register family the dialect
// works on: a name mapped to a wrong dialect writes and reads another
// control's tables.
TEST(ToolProtocol, EachNameGivesItsDialect) {
  using D = ToolDialect;
  // Each row holds the expected dialect and whether a protocol of that dialect reports Lathe or
  // Total; in the table, Total is true only for SIEMENS800 and SIEMENS840D.
  struct Case {
    const char* name;
    D dialect;
    bool lathe, total;
  } cases[] = {
      {"MANDELLITCASE", D::kMandelliTcase, false, false},
      {"SIEMENS880", D::kSiemens880, true, false},
      {"HEIDENHAINSENTRAL", D::kHeidenhainSentral, false, false},
      {"FANUC6M", D::kFanuc, false, false},
      {"FANUC", D::kFanuc, false, false},
      {"STANDARD", D::kStandard, false, false},
      {"SCHIESS", D::kSchiess, true, false},
      {"HESSAPP", D::kHessApp, true, false},
      {"HEYNUMAT", D::kHeynumat, true, false},
      {"FISCHER", D::kHeynumat, true, false},
      {"MANDELLI", D::kMandelli, false, false},
      {"SAJO", D::kSajo, false, false},
      {"SIEMENSFRES", D::kSiemensFres, false, false},
      {"SIEMENSDREI", D::kSiemensDrei, true, false},
      {"TRAUB", D::kTraub, true, false},
      {"SIEMENSDREI32", D::kSiemensDrei32, true, false},
      {"SIEMENSDREINULL", D::kSiemensDrei32, true, false},
      {"FANUCLENGDE", D::kFanucLengde, false, false},
      {"KTM", D::kKtm, false, false},
      {"TOSNUC", D::kTosnuc, false, false},
      {"SIEMENS880FRES", D::kSiemens880Fres, false, false},
      {"HEIDENHAIN", D::kHeidenhain, false, false},
      {"EMCODREI", D::kEmcoDrei, true, false},
      {"EMCOFRES", D::kEmcoFres, false, false},
      {"HEIDENHAIN407", D::kHeidenhain407, false, false},
      {"HEIDENHAIN426", D::kHeidenhain426, false, false},
      {"PHILIPSFRES", D::kPhilipsFres, false, false},
      {"OKUMAFRES", D::kOkumaFres, false, false},
      {"OKUMADREI", D::kOkumaDrei, true, false},
      {"ECS", D::kEcs, false, false},
      {"HEIDENHAIN430", D::kHeidenhain430, false, false},
      {"FANUC15M", D::kFanuc15M, false, false},
      {"NUM", D::kNum, false, false},
      {"SIEMENS8M", D::kSiemens8M, false, false},
      {"FANUCDREI", D::kFanucDrei, true, false},
      {"FANUCLOMME", D::kFanucLomme, false, false},
      {"MAZATROLMPLUS", D::kMazatrolMPlus, false, false},
      {"ORIGINAL", D::kOriginal, false, false},
      {"ORGINAL", D::kOriginal, false, false},
      {"SIEMENS800FRES", D::kSiemens800Fres, false, false},
      {"SIEMENS800DREI", D::kSiemens800Drei, true, false},
      {"SIEMENS800", D::kSiemens800, false, true},
      {"SIEMENS840D", D::kSiemens840D, false, true},
      {"HEIDENHAIN415", D::kHeidenhain415, false, false},
      {"SIEMENS840DFRES", D::kSiemens840DFres, false, false},
      {"DMG", D::kDmg, false, false},
      {"INGEN", D::kNone, false, false},
      {"", D::kNone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool known = false;
    // The known flag must be set even for the rows that give kNone, which keeps an accepted "no
    // protocol" name apart from an unrecognised one.
    EXPECT_EQ(ToolDialectOf(c.name, &known), c.dialect);
    EXPECT_TRUE(known);
    // Only the dialect is assigned, so Lathe, Total and None are checked as functions of the
    // dialect alone.
    ToolProtocol p;
    p.dialect = c.dialect;
    EXPECT_EQ(p.Lathe(), c.lathe);
    EXPECT_EQ(p.Total(), c.total);
    EXPECT_EQ(p.None(), c.dialect == D::kNone);
  }
}

TEST(ToolProtocol, NamesThatAreNoProtocolGiveNone) {
  // The look-up takes the upper-cased name as it is: a lower-case,
  // shortened or padded name, or a dialect's number, is no protocol.
  for (const char* name : {"fanuc", "FANUC ", "SIEMENS84", "SIEMENS840DX", "0", "4"}) {
    SCOPED_TRACE(name);
    // It starts as true, so the check proves that the look-up clears it.
    bool known = true;
    EXPECT_EQ(ToolDialectOf(name, &known), ToolDialect::kNone);
    EXPECT_FALSE(known);
  }
}

}  // namespace
}  // namespace tavo
