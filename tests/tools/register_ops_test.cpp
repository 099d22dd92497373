// Nominal import and checks, the presetter text conversion, and what a sent
// table does to its register.

#include <gtest/gtest.h>

#include <thread>

#include "core/host_fs.h"
#include "support/ini_fixture.h"
#include "tools/nominal_data.h"
#include "tools/presetter_text.h"
#include "tools/sent_records.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Every test starts with NomSjekk1=2 and NomSjekk2=7 in section Maskin1. Path places a name in the
// test's directory.
class RegisterOpsTest : public test::IniFixture {
 protected:
  void SetUp() override { UseIni("[Maskin1]\r\nNomSjekk1=2\r\nNomSjekk2=7\r\n"); }
  std::string Path(const std::string& name) { return dir_ / name; }
};

// The list M1.SDV is found from the register name M1.MIL. Lines of kind 1 go to the mill nominal
// register and kind 2 lines go to M1.TRN. Lines of kind 7 and lines with tool number 0 are stored
// nowhere.
TEST_F(RegisterOpsTest, ImportsTheNominalListAndDeletesIt) {
  dir_.Write("M1.SDV",
             "1;12;FRES 20 MM;0.5;0;1;0;3.25;0;95\r\n"
             "1;13;A NAME LONGER THAN TWENTY;0;2;1;0;0;0;0\r\n"
             "1;0;SKIPPED\r\n"
             "7;1;IGNORED\r\n"
             "2;4;STIKK;0,4;\r\n"
             "2;5;GJENGE;0.2;6\r\n");
  // After a complete import the list file is deleted.
  ASSERT_TRUE(ImportNominalFile(Path("M1.MIL")));
  EXPECT_FALSE(HostFs::FileExists(Path("M1.SDV")));

  MillNominalRecord n;
  ASSERT_TRUE(GetToolRecord(Path("M1.MIL"), 12, n));
  EXPECT_EQ(n.name, "FRES 20 MM");
  EXPECT_EQ(n.radiusCorrection, 0.5);
  EXPECT_EQ(n.radiusRule, 2);
  EXPECT_EQ(n.n1, 3.25);
  EXPECT_EQ(n.lifeTime, 2);
  EXPECT_EQ(n.flag117, 0);
  ASSERT_TRUE(GetToolRecord(Path("M1.MIL"), 13, n));
  // Names longer than 20 characters are cut to 20.
  EXPECT_EQ(n.name, "A NAME LONGER THAN T");
  EXPECT_EQ(n.radiusRule, 1);
  EXPECT_FALSE(GetToolRecord(Path("M1.MIL"), 1, n));

  LatheNominalRecord l;
  ASSERT_TRUE(GetToolRecord(Path("M1.TRN"), 4, l));
  EXPECT_EQ(l.name, "STIKK");
  // The comma in "0,4" is read as a decimal point.
  EXPECT_NEAR(l.noseRadius, 0.4, 1e-11);
  EXPECT_EQ(l.cuttingPosition, 3) << "empty field: the default";
  ASSERT_TRUE(GetToolRecord(Path("M1.TRN"), 5, l));
  EXPECT_EQ(l.cuttingPosition, 6);
}

// A line whose value the register cannot hold is not stored, and the list
// stays for another attempt; the other lines are stored.
TEST_F(RegisterOpsTest, AnImportWithAFailedStoreKeepsTheList) {
  // 1e300 cannot be stored. The import fails with kToolStoreFailed and keeps the list byte for
  // byte for another attempt, while tool 12 before it is stored.
  const std::string list = "1;12;OK;0\r\n1;14;HUGE;1e300\r\n";
  dir_.Write("M1.SDV", list);
  std::string message;
  EXPECT_FALSE(ImportNominalFile(Path("M1.MIL"), &message));
  EXPECT_EQ(message, kToolStoreFailed);
  EXPECT_EQ(dir_.Read("M1.SDV"), list);
  MillNominalRecord n;
  EXPECT_TRUE(GetToolRecord(Path("M1.MIL"), 12, n));
  EXPECT_FALSE(GetToolRecord(Path("M1.MIL"), 14, n));
}

TEST_F(RegisterOpsTest, ChecksAMillToolAgainstItsNominalRecord) {
  // NomCheckLevel reads NomSjekkN. The value 7 counts as 0, as does a missing key.
  EXPECT_EQ(NomCheckLevel("Maskin1", 1), 2);
  EXPECT_EQ(NomCheckLevel("Maskin1", 2), 0) << "7 is no level";
  EXPECT_EQ(NomCheckLevel("Maskin1", 3), 0);

  // Tool 5 gets length band 100..101, radius band 4.9..5.1, second length band 50..51, and rule 2
  // with correction 0.2. Tool 6 is the same but with radius band 0..0 and rule 1.
  MillNominalRecord n;
  n.number = 5;
  n.lengthMin = 100;
  n.lengthMax = 101;
  n.radiusMin = 4.9;
  n.radiusMax = 5.1;
  n.lengthMin2 = 50;
  n.lengthMax2 = 51;
  n.radiusRule = 2;
  n.radiusCorrection = 0.2;
  ASSERT_TRUE(StoreToolRecord(Path("N.MIL"), n));
  n.number = 6;
  n.radiusMin = n.radiusMax = 0;
  n.radiusRule = 1;
  ASSERT_TRUE(StoreToolRecord(Path("N.MIL"), n));

  struct Case {
    const char* what;
    int level;
    const char* file;
    int tool;
    double length, radius;
    bool radiusIsRadius, second;
    bool ok, exists;
    double radiusAfter;
  } cases[] = {
      {"no check", 0, "NONE.MIL", 5, 0, 5, false, false, true, true, 5},
      {"no file, level 2", 2, "NONE.MIL", 5, 0, 5, false, false, true, false, 5},
      {"no file, level 3", 3, "NONE.MIL", 5, 0, 5, false, false, false, false, 5},
      {"no record, level 1", 1, "N.MIL", 9, 0, 5, false, false, true, true, 5},
      {"no record, level 2", 2, "N.MIL", 9, 0, 5, false, false, false, false, 5},
      {"in band, rule 2", 2, "N.MIL", 5, 100, 5, false, false, true, true, 4.8},
      {"rule 2 halved for radii", 2, "N.MIL", 5, 101, 5, true, false, true, true, 4.9},
      {"length out of band", 3, "N.MIL", 5, 101.01, 5, false, false, false, true, 4.8},
      {"radius out of band", 3, "N.MIL", 5, 100.5, 5.2, false, false, false, true, 5.0},
      {"length only, rule 1", 3, "N.MIL", 6, 100.5, 77, false, false, true, true, 0},
      {"second band, no rule 2", 3, "N.MIL", 5, 50.5, 5, false, true, true, true, 5},
      {"second band, out", 3, "N.MIL", 5, 100, 5, false, true, false, true, 5},
  };
  // Level 0 checks nothing. A missing file fails only at level 3, and a missing record fails from
  // level 2. Rule 2 subtracts the correction (5 → 4.8), or half of it when the radius is a radius
  // (5 → 4.9), even when the check fails. The band is tested on the radius as given: 5.2 fails and
  // still becomes 5.0. Rule 1 with a zero radius band sets the radius to 0 and checks only the
  // length. The second band skips rule 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The radius is passed by reference because the check writes the corrected value back.
    double radius = c.radius;
    NomCheck r = CheckMillNominal(c.level, c.tool, c.length, radius, c.radiusIsRadius, Path(c.file),
                                  c.second);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.nominalExists, c.exists);
    EXPECT_NEAR(radius, c.radiusAfter, 1e-9);
  }
}

// X and Z must each lie within 0.5 of (20,150), or of (30,40) when the second set is asked for;
// the limits themselves pass. Tool 4 has no record, so level 3 fails while level 1 passes.
TEST_F(RegisterOpsTest, ChecksALatheToolWithinItsTolerance) {
  LatheNominalRecord n;
  n.number = 3;
  n.x = 20;
  n.z = 150;
  n.x2 = 30;
  n.z2 = 40;
  n.tolerance = 0.5;
  ASSERT_TRUE(StoreToolRecord(Path("N.TRN"), n));
  struct Case {
    double x, z;
    bool second, ok;
  } cases[] = {{20.5, 149.5, false, true},
               {20.6, 150, false, false},
               {20, 150.6, false, false},
               {30, 40.4, true, true},
               {20, 150, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(CheckLatheNominal(3, 3, c.x, c.z, Path("N.TRN"), c.second).ok, c.ok);
  }
  EXPECT_FALSE(CheckLatheNominal(3, 4, 0, 0, Path("N.TRN")).ok);
  EXPECT_TRUE(CheckLatheNominal(1, 4, 0, 0, Path("N.TRN")).ok);
}

// The register is deleted first. Groups are read as "#TN n", then "#I1 radius", then "#I2 length",
// with a comma as decimal point and the tool number rounded (2.6 → 3). Other lines are skipped, an
// #I2 before its #I1 is passed over, and the trailing incomplete group stores nothing.
TEST_F(RegisterOpsTest, ConvertsAPresetterTextIntoAFreshRegister) {
  MillToolRecord old;
  old.number = 99;
  ASSERT_TRUE(StoreToolRecord(Path("T"), old));
  dir_.Write("P.TXT",
             "#TN 4\r\n#I1 5,5\r\n#I2 120.25\r\n"
             "noise\r\n#TN 2.6\r\n#I2 skipped: not after #TN\r\n#I1 1\r\n#I2 80\r\n"
             "#TN 7\r\n");  // an incomplete group
  EXPECT_TRUE(ConvertPresetterText(Path("P.TXT"), Path("T")));
  MillToolRecord r;
  EXPECT_FALSE(GetToolRecord(Path("T"), 99, r)) << "the register was deleted first";
  ASSERT_TRUE(GetToolRecord(Path("T"), 4, r));
  EXPECT_EQ(r.radius, 5.5);
  EXPECT_EQ(r.length, 120.25);
  ASSERT_TRUE(GetToolRecord(Path("T"), 3, r)) << "2.6 rounds to 3";
  EXPECT_EQ(r.radius, 1);
  EXPECT_EQ(r.length, 80);
  EXPECT_FALSE(GetToolRecord(Path("T"), 7, r));
  // Success shows no message box.
  EXPECT_EQ(op_->boxes().size(), 0u);
}

// Tool number 0 cannot be stored, so the conversion stops with one "Feil ved lagring" box. Tool 5
// after it is never stored, and no register file is left.
TEST_F(RegisterOpsTest, AConversionStopsAtAToolNumberItCannotStore) {
  dir_.Write("P.TXT", "#TN 0\r\n#I1 1\r\n#I2 2\r\n#TN 5\r\n#I1 1\r\n#I2 2\r\n");
  EXPECT_FALSE(ConvertPresetterText(Path("P.TXT"), Path("T")));
  ASSERT_EQ(op_->boxes().size(), 1u);
  EXPECT_EQ(op_->boxes()[0].text, "Feil ved lagring");
  EXPECT_FALSE(HostFs::FileExists(Path("T")));
}

// Tools 1..3 go into the table; then tool 2 is measured anew and tool 4
// arrives. Expiring or deleting afterwards touches only tools 1 and 3.
TEST_F(RegisterOpsTest, ASentTableTouchesOnlyTheRecordsItCarried) {
  // Each pass uses its own file, so expiring and deleting do not share state.
  for (bool expire : {true, false}) {
    SCOPED_TRACE(expire);
    const std::string file = Path(expire ? "E.TDM" : "D.TDM");
    std::vector<RegisterRecord> sent;
    for (int t = 1; t <= 3; ++t) {
      MillToolRecord m;
      m.number = t;
      m.length = 100 + t;
      ASSERT_TRUE(StoreToolRecord(file, m));
      RegisterRecord bytes;
      ASSERT_TRUE(m.Encode(bytes));
      sent.push_back(bytes);
    }
    // Re-storing tool 2 gives it a new length, so its stored record no longer equals the one sent,
    // and both calls below leave it alone. Tool 4 was never sent.
    for (int t : {2, 4}) {
      MillToolRecord m;
      m.number = t;
      m.length = 200 + t;
      ASSERT_TRUE(StoreToolRecord(file, m));
    }
    ASSERT_TRUE(expire ? ExpireSent(RegisterKind::kMillTool, file, sent)
                       : DeleteSent(RegisterKind::kMillTool, file, sent));
    MillToolRecord m;
    for (int t : {1, 3}) {
      EXPECT_EQ(GetToolRecord(file, t, m), expire) << t;
      if (expire) {
        EXPECT_EQ(m.expired, 1);
      }
    }
    for (int t : {2, 4}) {
      ASSERT_TRUE(GetToolRecord(file, t, m)) << t;
      EXPECT_EQ(m.expired, 0);
      EXPECT_EQ(m.length, 200 + t);
    }
  }
}

// Neither call creates a missing register, even with an empty list. Deleting the last record
// removes the file itself.
TEST_F(RegisterOpsTest, ASentTableNeverCreatesAndEmptiesByDeleting) {
  std::vector<RegisterRecord> none;
  EXPECT_FALSE(ExpireSent(RegisterKind::kMillTool, Path("NO.TDM"), none));
  EXPECT_FALSE(DeleteSent(RegisterKind::kMillTool, Path("NO.TDM"), none));
  EXPECT_FALSE(HostFs::Exists(Path("NO.TDM")));

  TotalToolRecord t;
  t.number = 8;
  ASSERT_TRUE(StoreToolRecord(Path("A.TD"), t));
  RegisterRecord bytes;
  ASSERT_TRUE(t.Encode(bytes));
  ASSERT_TRUE(ExpireSent(RegisterKind::kTotalTool, Path("A.TD"), {bytes}));
  ASSERT_TRUE(GetToolRecord(Path("A.TD"), 8, t));
  EXPECT_EQ(t.expired, 1) << "the total register's own flag";
  ASSERT_TRUE(t.Encode(bytes));
  ASSERT_TRUE(DeleteSent(RegisterKind::kTotalTool, Path("A.TD"), {bytes}));
  EXPECT_FALSE(HostFs::Exists(Path("A.TD")));
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// Two presetters storing into one register at the same moment: every tool of
// both arrives (a writer that meets the other waits and tries again).
TEST_F(RegisterOpsTest, TwoWritersAtOnceLoseNothing) {
  // One thread stores the odd tools 1..19 and the other the even tools 2..20 into the same file.
  // All 20 must then read back with their own length.
  const std::string file = Path("SHARED.TDM");
  auto store = [&](int first) {
    for (int t = first; t < first + 20; t += 2) {
      MillToolRecord m;
      m.number = t;
      m.length = t;
      EXPECT_TRUE(StoreToolRecord(file, m)) << t;
    }
  };
  std::thread a(store, 1), b(store, 2);
  a.join();
  b.join();
  for (int t = 1; t <= 20; ++t) {
    MillToolRecord m;
    ASSERT_TRUE(GetToolRecord(file, t, m)) << t;
    EXPECT_EQ(m.length, t);
  }
}

}  // namespace
}  // namespace tavo
