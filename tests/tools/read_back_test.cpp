// Read-back of received tool tables: the golden tables of the writers read
// back by each dialect's rule, and the failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/host_fs.h"
#include "support/ini_fixture.h"
#include "tools/read_back.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

std::string ReadGolden(const std::string& name) {
  std::string path = std::string(TAVO_TOOLS_GOLDEN) + "/" + name + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string s;
  if (!f) return s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    s.append(buf, n);
  std::fclose(f);
  return s;
}

struct Tool {
  int n;
  double a, b;  // mill: length, radius; lathe: X, Z
};

class ReadBackTest : public test::IniFixture {
 protected:
  ReadBackResult ReadBack(const std::string& ini, const std::string& table) {
    UseIni("[Maskin1]\r\n" + ini);
    ReadBackJob job;
    job.protocol = ReadToolProtocol("Maskin1");
    job.receivedFile = dir_.Write("IN.TXT", table);
    job.registerFile = dir_ / (job.protocol.Lathe() ? "R.TDT" : "R.TDM");
    job.nominalFile = dir_ / "R.MIL";
    HostFs::DeleteFile(job.registerFile);
    HostFs::DeleteFile(job.nominalFile);
    return ReadBackToolTable(job);
  }

  // The tools of the register, in key order.
  std::vector<Tool> Tools(bool lathe) {
    std::vector<Tool> tools;
    FilBesk d = SetupRegister(lathe ? RegisterKind::kLatheTool : RegisterKind::kMillTool,
                              dir_ / (lathe ? "R.TDT" : "R.TDM"));
    RegisterRecord r;
    for (bool more = FirstRecord(d, r); more; more = NextRecord(d, r)) {
      if (lathe) {
        LatheToolRecord l = LatheToolRecord::Decode(r);
        tools.push_back({l.number, l.x, l.z});
      } else {
        MillToolRecord m = MillToolRecord::Decode(r);
        tools.push_back({m.number, m.length, m.radius});
      }
    }
    return tools;
  }
};

TEST_F(ReadBackTest, EachDialectReadsBackItsOwnTable) {
  struct Case {
    const char* name;
    std::vector<Tool> tools;
  } cases[] = {
      {"MANDELLITCASE", {{3, 100.25, 4}, {7, 80, 2}, {13, 50.5, 0}}},
      {"MANDELLI", {{3, 100750, 4250}, {13, 51000, 250}}},
      {"SAJO", {{3, 10075, 425}}},  // a line without D is not a tool
      {"KTM", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"HEIDENHAINSENTRAL", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"FANUC", {{3, 100.25, 4}, {7, 80, 2}, {13, 50.5, 0}}},
      {"FANUCLENGDE", {{3, 100.25, 0}, {7, 80, 0}, {13, 50.5, 0}}},
      {"FANUCLOMME", {{3, 100.25, 4}, {7, 80, 2}, {13, 50.5, 0}}},
      {"SIEMENS8M", {{3, 100.25, 4}, {7, 80, 2}, {13, 50.5, 0}}},
      {"SIEMENSFRES", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"SIEMENS880FRES", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"ECS", {{3, 100.25, 4}, {13, 50.5, 0}}},
      {"NUM", {{3, 100.25, 4}, {7, 80, 2}, {13, 50.5, 0}}},
      {"PHILIPSFRES", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"MAZATROLMPLUS", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"HEIDENHAIN407", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"HEIDENHAIN430", {{3, 100.75, 4.25}, {13, 51, 0.25}}},
      {"HEIDENHAIN415", {}},  // no read-back
      {"STANDARD", {}},       // its default lines have no D
      {"SCHIESS", {{4, 20.25, 151}, {5, -1.25, 30.5}}},
      {"HEYNUMAT", {{4, 20250, 151000}, {5, -1250, 30500}, {10004, 21250, 151500}}},
      {"SIEMENSDREI", {{4, 20.25, 151}, {5, -1.25, 30.5}}},
      {"TRAUB", {{4, 20.25, 151}, {5, -1.25, 30.5}, {10004, 21.25, 151.5}}},
      {"OKUMADREI", {}},
      // Beyond ToolGrense (0 here) a tool has only its two length lines.
      {"FANUC15M", {{3, 100.25, 0}, {7, 80, 0}, {13, 50.5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = ReadGolden(c.name);
    ASSERT_FALSE(table.empty());
    ReadBackResult r = ReadBack(std::string("ToolProtokoll=") + c.name + "\r\n", table);
    EXPECT_TRUE(r.ok) << r.message;
    bool lathe = ReadToolProtocol("Maskin1").Lathe();
    std::vector<Tool> got = Tools(lathe);
    ASSERT_EQ(got.size(), c.tools.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].n, c.tools[i].n);
      EXPECT_NEAR(got[i].a, c.tools[i].a, 1e-9);
      EXPECT_NEAR(got[i].b, c.tools[i].b, 1e-9);
    }
  }
}

TEST_F(ReadBackTest, Fanuc15MJoinsOnlyTheLinesOfOneTool) {
  // Tool 3 within ToolGrense has four lines, tool 7 beyond it two: neither
  // swallows the other's lines.
  ASSERT_TRUE(ReadBack("ToolProtokoll=FANUC15M\r\n",
                       "%\r\nG10 G90 L10 P003 R 100.250\r\nG10 G90 L11 P003 R   0.500\r\n"
                       "G10 G90 L12 P003 R   4.000\r\nG10 G90 L13 P003 R   0.000\r\n"
                       "G10 G90 L10 P007 R  80.000\r\nG10 G90 L11 P007 R   0.000\r\n"
                       "G10 G90 L10 P009 R  60.000\r\n%\r\n")
                  .ok);
  std::vector<Tool> got = Tools(false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].n, 3);
  EXPECT_NEAR(got[0].a, 100.75, 1e-9);
  EXPECT_NEAR(got[0].b, 4, 1e-9);
  EXPECT_EQ(got[1].n, 7);
  EXPECT_NEAR(got[1].a, 80, 1e-9);
  EXPECT_EQ(got[2].n, 9);
  EXPECT_NEAR(got[2].a, 60, 1e-9);
}

TEST_F(ReadBackTest, LatheFieldsNamesAndFlags) {
  // SIEMENS880: two lines joined per edge; the second edge of a tool is
  // passed over.
  ASSERT_TRUE(ReadBack("ToolProtokoll=SIEMENS880\r\nToolRegUtgaar=1\r\n",
                       "D1 P 0=4 P 1=6 P 2=0\r\nP 4=0,8 P 8=20.25 P 9=151 P14=7\r\n"
                       "D2 P 0=4 P 1=3\r\nP 8=1 P 9=1\r\n")
                  .ok);
  LatheToolRecord l;
  ASSERT_TRUE(GetToolRecord(dir_ / "R.TDT", 4, l));
  EXPECT_EQ(l.x, 20.25);
  EXPECT_EQ(l.z, 151);
  EXPECT_NEAR(l.noseRadius, 0.8, 1e-11);
  EXPECT_EQ(l.cuttingPosition, 6);
  EXPECT_EQ(l.group, 7);
  EXPECT_EQ(l.expired, 1) << "ToolRegUtgaar";

  // TOOL.T: a tool without nominal data gets a nominal record with its name.
  ASSERT_TRUE(ReadBack("ToolProtokoll=HEIDENHAIN426\r\n", ReadGolden("HEIDENHAIN426")).ok);
  MillNominalRecord n;
  ASSERT_TRUE(GetToolRecord(dir_ / "R.MIL", 3, n));
  EXPECT_EQ(n.name, "FRES8-MM");

  // A minus sign inside the value starts it; a comma is a decimal point.
  ASSERT_TRUE(ReadBack("ToolProtokoll=SIEMENSDREI\r\n", "G92 T9 X1-2,5 Z3 B0 A2\r\n").ok);
  ASSERT_TRUE(GetToolRecord(dir_ / "R.TDT", 9, l));
  EXPECT_EQ(l.x, -2.5);
  EXPECT_EQ(l.cuttingPosition, 2);
}

// Numbers the register cannot hold end the read-back with a clear text;
// what came before is stored, nothing after.
TEST_F(ReadBackTest, NumbersTheRegisterCannotHoldStopTheReadBack) {
  const std::string huge(50, '9');
  struct Case {
    std::string table;
  } cases[] = {
      {"T1 D1 L1\r\nT2 D1 L" + huge + "\r\nT3 D1 L1\r\n"},
      {"T1 D1 L1\r\nT99999999999 D1 L1\r\nT3 D1 L1\r\n"},
  };
  for (const Case& c : cases) {
    ReadBackResult r = ReadBack("ToolProtokoll=MANDELLITCASE\r\n", c.table);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kToolStoreFailed);
    std::vector<Tool> got = Tools(false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].n, 1);
  }
}

TEST_F(ReadBackTest, TheMachinesOwnTableIsKeptAsItCame) {
  const std::string table = "ANY TEXT\r\n\x01\x02 T1 D1 L1\r\n";
  ReadBackResult r = ReadBack("ToolProtokoll=ORIGINAL\r\n", table);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(dir_.Read("R.TDM"), table);
}

TEST(ValueAfter, TakesTheNumberAfterThePrefix) {
  struct Case {
    const char* line;
    const char* prefix;
    bool found;
    double value;
  } cases[] = {
      {"T12 L5", "T", true, 12}, {"X+1,5", "X", true, 1.5},  {"X1-2", "X", true, -2},
      {"X 1", "X", false, 0},    {"L", "L", false, 0},       {"A1", "B", false, 0},
      {"X1.2.3", "X", false, 0}, {"P 0=7", "P 0=", true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    double v = 0;
    EXPECT_EQ(ValueAfter(c.line, c.prefix, v), c.found);
    EXPECT_EQ(v, c.value);
  }
}

}  // namespace
}  // namespace tavo
