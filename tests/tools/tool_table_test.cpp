// Tool tables: register bytes in, the exact table file out, one fixture
// across the dialects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/host_fs.h"
#include "support/ini_fixture.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo {
namespace {

// Fixture for the table tests; Fixture() fills registers in a fresh directory, and Write() points
// a job at the register family its protocol selects and returns what WriteToolTable reports.
class ToolTableTest : public test::IniFixture {
 protected:
  // Only the bare machine section, so ReadToolProtocol finds no protocol until Write supplies one.
  void SetUp() override { UseIni("[Maskin1]\r\n"); }

  // Mill: tool 3 with a nominal record, tool 7 expired, tool 13 with no
  // radius. Lathe: tool 4 with a nominal record, tool 6 expired, tool 10004
  // on the second spindle.
  void Fixture() {
    // Place is always number + 100, so tool 3 gets place 103; a failed ASSERT here returns only
    // from the lambda, and Fixture goes on with the next store.
    auto mill = [&](int n, double l, double r, int expired) {
      MillToolRecord m;
      m.number = n;
      m.length = l;
      m.radius = r;
      m.expired = static_cast<std::uint8_t>(expired);
      m.place = static_cast<std::uint16_t>(n + 100);
      ASSERT_TRUE(StoreToolRecord(Path("M.TDM"), m));
    };
    mill(3, 100.25, 4, 0);
    mill(7, 80, 2, 1);
    mill(13, 50.5, 0, 0);
    MillNominalRecord mn;
    mn.number = 3;
    mn.name = "Fres 8-mm";
    mn.offsetNumber = 33;
    mn.siemensType = 120;
    mn.lifeTime = 45;
    ASSERT_TRUE(StoreToolRecord(Path("M.MIL"), mn));

    auto lathe = [&](int n, double x, double z, double nose, int cp, int expired) {
      LatheToolRecord l;
      l.number = n;
      l.x = x;
      l.z = z;
      l.noseRadius = nose;
      l.cuttingPosition = static_cast<std::uint8_t>(cp);
      l.expired = static_cast<std::uint8_t>(expired);
      ASSERT_TRUE(StoreToolRecord(Path("L.TDT"), l));
    };
    lathe(4, 20, 150.5, 0.4, 2, 0);
    // Tool 5 has a negative X and no nose radius, and has no nominal record.
    lathe(5, -1.5, 30, 0, 0, 0);
    lathe(6, 1, 1, 0, 3, 1);
    lathe(10004, 21, 151, 0, 3, 0);
    LatheNominalRecord ln;
    ln.number = 4;
    ln.noseRadius = 0.8;
    ln.cuttingPosition = 6;
    ln.offsetNumber = 44;
    ASSERT_TRUE(StoreToolRecord(Path("L.TRN"), ln));

    // Total: a milling tool with nominal data, a turning tool without, an
    // expired one.
    TotalToolRecord t;
    t.number = 1;
    t.millLength = 100;
    t.millRadius = 5;
    ASSERT_TRUE(StoreToolRecord(Path("A.TD"), t));
    // Reset so tool 2 does not inherit tool 1's milling length and radius.
    t = TotalToolRecord{};
    t.number = 2;
    t.milling = false;
    t.turnZ = 30;
    t.turnX = 40;
    t.noseRadius = 0.4;
    t.cuttingPosition = 0;
    ASSERT_TRUE(StoreToolRecord(Path("A.TD"), t));
    // Not reset: tool 3 keeps tool 2's turning values and differs only by being expired.
    t.number = 3;
    t.expired = 1;
    ASSERT_TRUE(StoreToolRecord(Path("A.TD"), t));
    // Reset so tool 3's name and life time do not carry into tool 1's nominal record.
    mn = MillNominalRecord{};
    mn.number = 1;
    mn.offsetNumber = 11;
    mn.siemensType = 120;
    ASSERT_TRUE(StoreToolRecord(Path("A.MIL"), mn));

    // The current program, for the dialects built around it.
    dir_.Write("PROG1.H",
               "0 BEGIN PGM PROG1 MM\r\n\r\n1 TOOL DEF 3 L+0 R+0\r\n2 TOOL DEF 9 L+0 R+0\r\n"
               "3 TOOL DEF 13 L+1\r\n4 L X+0 R0 F MAX #\r\n5 R10=4 (T)\r\n6 (R10=99) R10=5\r\n"
               "7 END PGM PROG1 MM\r\n");
  }

  // Joins a file name onto the fixture's temporary directory.
  std::string Path(const std::string& name) { return dir_ / name; }

  // Copied into every job by Write, so a test changes a field here before calling Write.
  ToolTemplates templates;

  // Default offsets are added to the register values: in PHILIPSFRES tool 3 becomes length 100.25
  // + 0.5 = 100.750 and radius 4 + 0.25 = 4.250.
  ToolTableResult Write(const std::string& ini, double lo = 0.5, double ro = 0.25) {
    UseIni("[Maskin1]\r\n" + ini);
    ToolTableJob job;
    job.protocol = ReadToolProtocol("Maskin1");
    // Lathe protocols read the L files, total protocols the A files, all others the M files.
    std::string base = job.protocol.Lathe() ? "L" : job.protocol.Total() ? "A" : "M";
    job.registerFile = Path(base + (job.protocol.Lathe()   ? ".TDT"
                                    : job.protocol.Total() ? ".TD"
                                                           : ".TDM"));
    // Total protocols share the milling nominal extension, so they read A.MIL.
    job.nominalFile = Path(base + (job.protocol.Lathe() ? ".TRN" : ".MIL"));
    job.tableFile = Path("TABLE.TXT");
    job.lengthOffset = lo;
    job.radiusOffset = ro;
    job.programFile = Path("PROG1.H");
    job.templates = templates;
    // Removes the last case's table so each check sees only this write, and a protocol without a
    // table leaves no TABLE.TXT.
    HostFs::DeleteFile(job.tableFile);
    return WriteToolTable(job);
  }
};

// Every line, the last included, ends in CRLF; an empty list gives an empty string.
std::string Crlf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines)
    s += l + "\r\n";
  return s;
}

const std::string kNul4(4, '\0');

// Every dialect written from the same registers, compared byte for byte
// with its golden file (tests/tools/golden/<name>.txt). The golden files
// were checked line by line against the dialects' rules; with
// TAVO_UPDATE_GOLDEN=1 in the environment the test writes them anew instead.
TEST_F(ToolTableTest, EveryDialectWritesItsGoldenTable) {
  Fixture();
  const bool update = std::getenv("TAVO_UPDATE_GOLDEN") != nullptr;
  // The message defaults to empty, so only the case that sets one expects a message.
  struct Case {
    const char* name;
    std::size_t sent;  // records read from the register
    const char* message = "";
  } cases[] = {
      {"STANDARD", 3},
      {"MANDELLITCASE", 3},
      {"MANDELLI", 3},
      {"SAJO", 3},
      {"KTM", 3},
      {"SIEMENSFRES", 3},
      {"TOSNUC", 3},
      {"PHILIPSFRES", 3},
      {"DMG", 3},
      {"MAZATROLMPLUS", 3},
      {"OKUMAFRES", 3},
      {"ECS", 3},
      {"NUM", 3},
      {"EMCOFRES", 3},
      {"HEIDENHAINSENTRAL", 3},
      {"HEIDENHAIN407", 3},
      {"HEIDENHAIN426", 3},
      {"HEIDENHAIN430", 3},
      {"HEIDENHAIN415", 3},
      {"FANUC", 3},
      {"FANUCLENGDE", 3},
      {"FANUC15M", 3},
      {"FANUCLOMME", 3},
      {"SIEMENS8M", 3},
      {"SIEMENS880FRES", 3},
      {"SIEMENS800FRES", 3},
      {"SIEMENS840DFRES", 3},
      {"SCHIESS", 4},
      {"HESSAPP", 4, "5: Mangler data for 2. spindel"},
      {"HEYNUMAT", 4},
      {"SIEMENSDREI", 4},
      {"SIEMENSDREI32", 2},
      {"TRAUB", 4},
      {"EMCODREI", 4},
      {"OKUMADREI", 4},
      {"FANUCDREI", 4},
      {"SIEMENS800DREI", 4},
      {"SIEMENS800", 3},
      {"SIEMENS840D", 3},
      {"HEIDENHAIN", 2},
      {"SIEMENS880", 1},
  };
  const std::string goldenDir = TAVO_TOOLS_GOLDEN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reloads the ini with its own protocol and writes from the same fixture registers.
    ToolTableResult r = Write(std::string("ToolProtokoll=") + c.name + "\r\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.sent.size(), c.sent);
    EXPECT_EQ(r.sendFile, Path("TABLE.TXT"));
    const std::string table = dir_.Read("TABLE.TXT");
    const std::string golden = goldenDir + "/" + c.name + ".txt";
    // In update mode the result checks above still run, but the table becomes the golden file and
    // is not compared.
    if (update) {
      // Binary mode keeps the CRLF bytes unchanged where text mode would translate them.
      std::FILE* f = std::fopen(golden.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(table.data(), 1, table.size(), f);
      std::fclose(f);
      continue;
    }
    // Read in binary too, so the comparison is byte for byte.
    std::FILE* f = std::fopen(golden.c_str(), "rb");
    // A missing golden file ends the whole test, with its path in the failure.
    ASSERT_NE(f, nullptr) << golden;
    std::string expected;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      expected.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(table, expected);
  }
}

// A field is #<kind><width>[,<decimals>[,<factor>]]!<kind>, where T is the number, L the length
// and D the radius; text outside fields is copied.
TEST(ExpandToolLine, FillsTheFieldsOfATemplate) {
  // With r = 10 the D field scales by 0.5 to 5 and prints as 0005.000; the L field prints 123.4567
  // as 0123.457, and a minus sign takes one of the four places.
  const std::string def = "T#T3!T L#L4,3!L R#D4,3,0.5!D";
  struct Case {
    std::string tmpl;
    int n;
    double l, r;
    std::string line;
  } cases[] = {
      {def, 5, 123.4567, 10, "T005 L0123.457 R0005.000"},
      {def, 5, -1.5, 10, "T005 L-001.500 R0005.000"},
      {"NO FIELDS", 5, 1, 2, "NO FIELDS"},
      {"T#T!T", 42, 0, 0, "T42"},
      {"#L,2,10!L", 1, 1.5, 0, "15.00"},
      {"X#Lab,cd,ef!L", 1, 2.6, 0, "X3"},     // malformed: width 0, no decimals, factor 1
      {"!T #T3", 7, 0, 0, "!T #T3"},          // the markers the wrong way round
      {"#D3!D #D3!D", 1, 0, 4, "004 #D3!D"},  // each kind once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(ExpandToolLine(c.tmpl, c.n, c.l, c.r), c.line);
  }
}

// No Fixture here, so every register is empty.
TEST_F(ToolTableTest, AnEmptyRegisterGivesTheDialectsNoDataTable) {
  struct Case {
    const char* ini;
    bool ok;
    std::string table;
  } cases[] = {
      {"ToolProtokoll=STANDARD\r\n", true, "%\r\n(INGEN DATA)\n\r%"},
      {"ToolProtokoll=STANDARD\r\n", false, Crlf({"%", "%"})},  // no empty template
      {"ToolProtokoll=FANUC\r\n", true, Crlf({"%", ":5007", "(INGEN DATA)", "M30", "%"})},
      {"ToolProtokoll=PHILIPSFRES\r\n", false, Crlf({"%TM"})},
      {"ToolProtokoll=HEIDENHAINSENTRAL\r\nToolGrense=1\r\n", true,
       Crlf({"BEGIN TOOL MM", "T0 L+0,000 R+0,000", "T1 L+0,000 R+0,000", "END TOOL MM"})},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Only the first case keeps the default empty-register template; the others clear it, and
    // STANDARD then writes only its percent lines and fails, while FANUC still writes INGEN DATA.
    templates.empty = first ? ToolTemplates{}.empty : "";
    first = false;
    ToolTableResult r = Write(c.ini);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(dir_.Read("TABLE.TXT"), c.table);
  }
}

// With ToolGrense=3 the table lists T0 to T3; absent tools get zero lines, and tool 2 keeps its
// own values.
TEST_F(ToolTableTest, TheCentralHeidenhainTableFillsUpToItsLimit) {
  MillToolRecord m;
  m.number = 2;
  m.length = 10.5;
  m.radius = -1;
  ASSERT_TRUE(StoreToolRecord(Path("M.TDM"), m));
  m.number = 2000000000;  // far past the limit: no line, and no lines up to it
  ASSERT_TRUE(StoreToolRecord(Path("M.TDM"), m));
  // Zero offsets, so tool 2 shows its raw 10.5 and -1 with decimal commas.
  ASSERT_TRUE(Write("ToolProtokoll=HEIDENHAINSENTRAL\r\nToolGrense=3\r\n", 0, 0).ok);
  EXPECT_EQ(dir_.Read("TABLE.TXT"),
            Crlf({"BEGIN TOOL MM", "T0 L+0,000 R+0,000", "T1 L+0,000 R+0,000",
                  "T2 L+10,500 R-1,000", "T3 L+0,000 R+0,000", "END TOOL MM"}));
}

// A tool number far beyond a control's range never makes the writers fill
// the table up to it.
TEST_F(ToolTableTest, FillerLinesStopAtTheControlsToolCount) {
  MillToolRecord m;
  m.number = 2000000000;
  ASSERT_TRUE(StoreToolRecord(Path("M.TDM"), m));
  LatheToolRecord l;
  l.number = 2000000000;
  ASSERT_TRUE(StoreToolRecord(Path("L.TDT"), l));
  // EMCOFRES reads the mill register and EMCODREI the lathe one, each holding only the one huge
  // tool number.
  for (const char* p : {"EMCOFRES", "EMCODREI"}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(Write(std::string("ToolProtokoll=") + p + "\r\n").ok);
    std::string t = dir_.Read("TABLE.TXT");
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 22) << "head, 20 fillers, the tool";
  }
}

// A line for tool 254 begins right after a CRLF with the number and two spaces, and no such line
// may appear for 255.
TEST_F(ToolTableTest, ToolTTablesStopAtTool254) {
  for (int n : {254, 255}) {
    MillToolRecord m;
    m.number = n;
    ASSERT_TRUE(StoreToolRecord(Path("M.TDM"), m));
  }
  ASSERT_TRUE(Write("ToolProtokoll=HEIDENHAIN426\r\n").ok);
  std::string t = dir_.Read("TABLE.TXT");
  EXPECT_NE(t.find("\r\n254  "), std::string::npos);
  EXPECT_EQ(t.find("\r\n255  "), std::string::npos);
}

TEST_F(ToolTableTest, ProtocolsWithoutATableAndTablesThatCannotBeWritten) {
  Fixture();
  // ORIGINAL sends the machine's register file itself and writes no table.
  ToolTableResult r = Write("ToolProtokoll=ORIGINAL\r\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.sendFile, Path("M.TDM")) << "the machine's own table";
  EXPECT_FALSE(HostFs::Exists(Path("TABLE.TXT")));

  // No ToolProtokoll entry at all.
  r = Write("");
  EXPECT_FALSE(r.ok) << "no tool protocol";

  UseIni("[Maskin1]\r\nToolProtokoll=FANUC\r\n");
  // Built by hand without Write: the NODIR directory does not exist, so the table cannot be
  // created.
  ToolTableJob job;
  job.protocol = ReadToolProtocol("Maskin1");
  job.registerFile = Path("M.TDM");
  job.nominalFile = Path("M.MIL");
  job.tableFile = Path("NODIR/TABLE.TXT");
  r = WriteToolTable(job);
  EXPECT_FALSE(r.ok);
  // The message is matched as a substring, in the same single-byte encoding the code uses.
  EXPECT_NE(r.message.find("Kan ikke lage verkt\xF8ytabell"), std::string::npos);
}

// The table is renamed into place complete: no temporary file stays beside
// it, and an older table is replaced.
TEST_F(ToolTableTest, TheTableReplacesTheOldOneWhole) {
  Fixture();
  // A table written in place over this longer text would keep its tail, so the exact comparison
  // shows it was replaced whole.
  dir_.Write("TABLE.TXT", "OLD TABLE, LONGER THAN THE NEW ONE ...............................");
  ASSERT_TRUE(Write("ToolProtokoll=PHILIPSFRES\r\n").ok);
  EXPECT_EQ(dir_.Read("TABLE.TXT"),
            Crlf({"%TM", "T3 L100.750 R4.250 R1=0 G0", "T13 L51.000 R0.250 R1=0 G0"}));
  std::vector<std::string> names;
  // Looks for files whose extension begins with a tilde, the temporary names.
  HostFs::FindFiles(dir_.path() + "/*.~*", names, true);
  EXPECT_TRUE(names.empty());
}

// SIEMENS880 splits its offsets into a second block at the tool limit, and
// fills each block to 100 offsets, but never writes past a block that the
// tools themselves fill beyond 100.
TEST_F(ToolTableTest, Siemens880FillsAndSplitsItsOffsetBlocks) {
  // Sixty lathe nominal records, tools 1 to 60, and a program that refers to each through R10.
  std::string program;
  for (int n = 1; n <= 60; ++n) {
    LatheNominalRecord ln;
    ln.number = n;
    ASSERT_TRUE(StoreToolRecord(Path("L.TRN"), ln));
    program += "N" + std::to_string(n) + " R10=" + std::to_string(n) + "\r\n";
  }
  dir_.Write("PROG1.H", program);
  struct Case {
    const char* ini;
    int toa2, lines;  // "%TOA2" lines, offset lines
  } cases[] = {
      {"ToolProtokoll=SIEMENS880\r\n", 0, 120},                   // 60 tools, two edges each
      {"ToolProtokoll=SIEMENS880\r\nToolGrense=50\r\n", 1, 200},  // each block filled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    ASSERT_TRUE(Write(c.ini).ok);
    std::string t = dir_.Read("TABLE.TXT");
    int toa2 = 0, offsets = 0;
    // Only lines that follow a CRLF are counted, so the file's first line never is.
    for (std::size_t at = 0; (at = t.find("\r\n", at)) != std::string::npos; at += 2) {
      if (t.compare(at + 2, 5, "%TOA2") == 0) ++toa2;
      if (t.compare(at + 2, 1, "D") == 0) ++offsets;
    }
    EXPECT_EQ(toa2, c.toa2);
    EXPECT_EQ(offsets, c.lines);
    // The table must end with M02, a CRLF and a final dollar sign, in both cases.
    EXPECT_TRUE(t.ends_with("M02\r\n$"));
  }
}

}  // namespace
}  // namespace tavo
