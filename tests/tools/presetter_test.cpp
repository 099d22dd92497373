// Presetter texts and system settings.

#include <gtest/gtest.h>

#include "support/ini_fixture.h"
#include "tools/presetter_parser.h"
#include "tools/presetter_system.h"

namespace tavo {
namespace {

// Spaces, tabs and NULs are dropped, and each CR LF becomes one blank. The empty line between the
// two lines adds no second blank, and the text is cut at the limit.
TEST(PresetterText, DropsBlanksAndMakesLineEndsOneBlank) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded \0 inside the string; a plain literal would end there.
  EXPECT_EQ(PresetterText("T:12 SY:1\r\n\r\nX(D):\t20.000\0Z(L):150.5\r\n"s, 100),
            "T:12SY:1 X(D):20.000Z(L):150.5 ");
  EXPECT_EQ(PresetterText("ABCDEF", 4), "ABCD");
  EXPECT_EQ(PresetterText("tool", 10), "tool") << "letter case kept";
}

// Each case holds a type name, the text as received, and the expected tool, system, validity,
// diameter flag, X and Z. The default system differs per type: KOMEG gives 98, BODMER 0,
// ZOLLER6051 1.
TEST(PresetterParser, ReadsEachTypesText) {
  struct Case {
    const char* type;
    std::string text;  // as received
    long long tool, system;
    bool valid, diameter;
    double x, z;
  } cases[] = {
      {"MICROSET", "T:12 SY:1 X(D):20.000 Z(L):150.5", 12, 1, true, true, 20, 150.5},
      {"MICROSET", "T:12 SY:1 X(R):10 Z(L):150.5", 12, 1, true, false, 10, 150.5},
      {"MICROSET", "T:12 SY:1 Z(L):150.5", 12, 1, false, false, 0, 0},  // no X: Z not read
      {"KOMEG", "T.#7 DX 12,5 Z 99", 7, 98, true, true, 12.5, 99},
      {"KOMEG", "Adapter-Nummer 3 DX 1 Z 2", 0, 0, false, false, 0, 0},  // no tool: chain ends
      {"ZOLLER", "T5 M2 X=4 Z=80 D", 5, 2, true, true, 4, 80},
      {"ZOLLER", "T5 #3 Q4 L80", 5, 3, true, false, 4, 80},
      {"BODMER", "T:9 X/D:8 Z/L:60", 9, 0, true, true, 8, 60},
      {"KELCH", "T4 G2 X=3 Z=50 RAD", 4, 2, true, false, 3, 50},
      {"TOOLMASTER3", "TN:11 SG:2 Z:70 X:6", 11, 2, true, false, 6, 70},
      {"PWB", "TN:11 SG:2 X:6", 11, 2, false, false, 0, 0},  // Z comes first
      {"ZOLLER6051", "#21 X=2 Z=30 D", 21, 1, true, true, 2, 30},
      {"MICROSETUNO", "T:3 X(D)=8 Z=40", 0, 3, true, true, 8, 40},
      {"TOOLSET", "tool: 6 ref 2 x=1 z=9 rad", 6, 2, true, false, 1, 9},
      {"ZOLLERZERO", "TNo.8 Ad.1 ZAR 100 XAD 10", 8, 1, true, true, 10, 100},
      {"MESSMA-KELCH", "T3 #4 X=2 Z=20", 3, 4, true, true, 2, 20},
      {"ZOLLER6051SYS", "#5 X=1 Z=2", 0, 5, true, false, 1, 2},
      {"TOOLMASTER250", "TN:2 A:7 XD:4 Z:44", 2, 7, true, true, 4, 44},
      {"HEIDENHAIN720", "Tool 3 Sys 0 R X=5 Z=60", 3, 1, true, false, 5, 60},
      {"HEIDENHAIN720", "Tool 3 Sys 0 R X=5 Y=60", 3, 1, true, true, 5, 60},  // no Z
      {"HEIDENHAIN720", "Tool 3 Sys 2 X=5 Z=60", 3, 2, true, true, 5, 60},
      {"KELCHSIRIUSC", "Identno:W15 Ad:2 XD 6 Z 77", 15, 2, true, true, 6, 77},
      {"KELCHKALIMATC", "3 W12 DIA X=4 Z=5", 12, 3, true, true, 4, 5},
      {"MICROSETECO2", "T-NO.:4 #2 X1 Z2 AbsD", 4, 2, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.text);
    // An unknown name would give kNone, so this assert catches a misspelled type in the table.
    const PresetterType type = PresetterTypeOf(c.type);
    ASSERT_NE(type, PresetterType::kNone);
    // The 200 limit is never reached here; the parser sees the blank-stripped form, e.g.
    // "T:12SY:1X(D):20.000Z(L):150.5".
    PresetterReading r = ParsePresetterText(type, PresetterText(c.text, 200));
    EXPECT_EQ(r.valid, c.valid);
    // For texts that must fail, only validity is compared.
    if (!c.valid) continue;
    EXPECT_EQ(r.tool, c.tool);
    EXPECT_EQ(r.system, c.system);
    EXPECT_EQ(r.diameter, c.diameter);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.z, c.z);
  }
  // Without a type nothing is read, even a text that MICROSET would accept.
  EXPECT_FALSE(ParsePresetterText(PresetterType::kNone, "T:1 SY:1 X(R):1 Z(L):1").valid)
      << "no type";
}

class PresetterSystemTest : public test::IniFixture {};

// SystemN names how X is taken. DIAMETER accepts only a diameter reading and RADIUS only a radius.
// DIV2 halves a diameter (20 → 10) and marks it a radius, DREI clears milling, and FRES zeroes X.
// SnuL6=True negates Z for system 6 (150 → -150).
TEST_F(PresetterSystemTest, TheSystemDecidesWhatXMeans) {
  UseIni(
      "[Maskin1]\r\nSystem1=DIAMETER\r\nSystem2=RADIUS\r\nSystem3=DIV2\r\nSystem4=DREI\r\n"
      "System5=FRES\r\nSystem6=OK\r\nSnuL6=True\r\nToolReg=C:\\T\\\r\nToolReg6=C:\\S6.TDM\r\n"
      "MaxTool1=50\r\n");
  struct Case {
    int system;
    bool diameter;
    bool valid, radius, milling;
    double x, z;
  } cases[] = {
      {1, true, true, false, true, 20, 150}, {1, false, false, false, true, 20, 150},
      {2, true, false, true, true, 20, 150}, {2, false, true, true, true, 20, 150},
      {3, true, true, true, true, 10, 150},  {4, true, true, false, false, 20, 150},
      {5, true, true, false, true, 0, 150},  {6, true, true, false, true, 20, -150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    // The arguments are the machine section, the system, whether X came as a diameter, and the
    // measured X and Z.
    PresetterSystem s = ReadSystemSettings("Maskin1", c.system, c.diameter, 20, 150);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.radius, c.radius);
    EXPECT_EQ(s.milling, c.milling);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.z, c.z);
  }
  // MaxTool1 belongs to system 1. ToolReg is shared by all systems, and ToolReg6 replaces it for
  // system 6 only.
  EXPECT_EQ(ReadSystemSettings("Maskin1", 1, true, 0, 0).maxTool, 50);
  EXPECT_EQ(ReadSystemSettings("Maskin1", 1, true, 0, 0).toolReg, "C:\\T\\");
  EXPECT_EQ(ReadSystemSettings("Maskin1", 6, true, 0, 0).toolReg, "C:\\S6.TDM");
}

// ProgDiv1=100 splits system 1 numbers: 705 / 100 gives file 7 and 705 % 100 gives tool 5. With
// whole set, all of 705 is the file and the tool is 0. 99 gives file 0. System 2 has no ProgDiv,
// so the whole number is the tool.
TEST_F(PresetterSystemTest, ANumberSplitsIntoFileAndTool) {
  UseIni("[Maskin1]\r\nProgDiv1=100\r\n");
  struct Case {
    int system, number;
    bool whole;
    int file, tool;
  } cases[] = {{1, 705, false, 7, 5},
               {1, 705, true, 705, 0},
               {1, 99, false, 0, 99},
               {2, 705, false, 0, 705}};
  for (const Case& c : cases) {
    // Starting both at -1 shows the call sets both outputs in every case.
    int file = -1, tool = -1;
    SplitFileNumber("Maskin1", c.system, c.whole, c.number, file, tool);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(tool, c.tool);
  }
}

}  // namespace
}  // namespace tavo
