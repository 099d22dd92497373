/*
 * Tests the ini-file reading and writing operations and the settings derived from them, all
 * against the configuration that SetConf installs and Conf returns. The fixture saves that
 * configuration, writes a main ini file into a fresh data directory and points the registry
 * directory variable at a temporary directory. It also installs a scripted operator that records
 * every message box, so each test can check both the value read and any box shown. Reads fall back
 * to the caller's default when a file, section or key is missing, while bad notation or a missing
 * ini file is reported through the operator. The derived-settings tests build machine sections,
 * directories, extensions and tool-register names from those reads, and the last tests check the
 * scripted operator itself.
 */
#include "core/config.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/derived_settings.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::Box;
using test::ScopedOperator;
using test::ScriptedOperator;
using test::TempDir;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // Saves any earlier value before overwriting it, so the destructor can put it back, or remove
  // the variable if there was none. name_ is kept only as a pointer, so the name must outlive the
  // object.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A main ini file in a fresh data directory, a scripted operator and a
// registry store of its own; the previous configuration comes back after.
class ConfigTest : public ::testing::Test {
 protected:
  // saved_ is taken before any test changes the configuration and restored on destruction, so no
  // test leaks settings into the next.
  ConfigTest() : saved_(Conf()) {}
  ~ConfigTest() override { SetConf(saved_); }

  // Writes the main ini file and points the configuration at it.
  std::string UseIni(std::string_view text) {
    // Lines end in CR LF. dataDir ends in a slash, which the machine-directory results rely on
    // when a subdirectory name is appended.
    std::string file = data_.Write("Tavo.ini", text);
    Configuration c;
    c.iniFileName = file;
    c.dataDir = data_.path() + "/";
    SetConf(c);
    return file;
  }
  std::vector<Box> Boxes() const { return op_->boxes(); }

  Configuration saved_;
  TempDir data_;
  TempDir registry_;
  // Declared after registry_ because members are built in declaration order, so the directory
  // exists before its path goes into the environment.
  ScopedEnv registryEnv_{"TAVO_REGISTRY_DIR", registry_.path()};
  std::shared_ptr<ScriptedOperator> op_ = std::make_shared<ScriptedOperator>();
  // Built after op_ for the same reason. Every box shown during a test lands in op_ unless a case
  // installs its own operator.
  ScopedOperator scopedOp_{op_};
};

// ---------------------------------------------------------------------------
// The reading operations

using ConfigRead = ConfigTest;

// An empty value counts as present and comes back empty. Only a missing file, section or key, or
// an empty section or key name, yields the default, and none of these shows a box.
TEST_F(ConfigRead, RawValueOrDefault) {
  std::string file = UseIni("[S]\r\nK=value\r\nEmpty=\r\n");
  struct Case {
    const char* what;
    std::string file, section, key;
    std::string expected;
  } cases[] = {
      {"present", file, "S", "K", "value"},
      {"empty value is not the default", file, "S", "Empty", ""},
      {"missing key", file, "S", "L", "def"},
      {"missing section", file, "T", "K", "def"},
      {"empty section name", file, "", "K", "def"},
      {"empty key name", file, "S", "", "def"},
      {"missing file", data_ / "missing.ini", "S", "K", "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadIniRaw(c.file, c.section, c.key, "def"), c.expected);
  }
  EXPECT_TRUE(Boxes().empty());
}

// With no ini file name, the default is returned and a warning box names the section, key and
// default. An empty Configuration makes the main-file operations behave the same way: ReadIniInt
// adds a second box and WriteIniString returns false.
TEST_F(ConfigRead, NoIniFileIsAProgramError) {
  EXPECT_EQ(ReadIniRaw("", "Program", "Ext", ".NC"), ".NC");
  EXPECT_EQ(Boxes(),
            (std::vector<Box>{{Box::Kind::kMessage, "Advarsel",
                               "Programfeil - ingen aktiv ini-fil:\r[Program], Ext = .NC"}}));
  // The operations on the main file go the same way when none is set.
  SetConf(Configuration{});
  EXPECT_EQ(ReadIniInt("Program", "ForInst", 3), 3);
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_FALSE(WriteIniString("Program", "Ext", ".NC"));
}

TEST_F(ConfigRead, StringAndNotation) {
  struct Case {
    const char* what;
    std::string line;  // of section [S]; key K
    bool notation;
    std::string expected;
    std::optional<std::string> box;  // the value shown as unreadable
  } cases[] = {
      {"translated", "K=[CR][LF]", true, "\r\n", {}},
      {"as stored without notation", "K=[CR][LF]", false, "[CR][LF]", {}},
      {"any case, text kept", "K=G1[cr]X", true, "G1\rX", {}},
      {"numbers", "K=[13][$0A][0x25]", true, "\r\n%", {}},
      {"quotes removed first", "K=\" [XON] \"", true, " \x11 ", {}},
      {"no bracket", "K=plain", true, "plain", {}},
      {"unclosed token", "K=[CR", true, "CR", "[CR"},
      {"unknown token", "K=A[FOO]B", true, "AB", "A[FOO]B"},
      {"bad token without notation", "K=[CR", false, "[CR", {}},
      {"default translated", "L=1", true, "\x11", {}},
  };
  // Each case installs its own operator, so boxes are counted per case. Notation turns bracket
  // tokens into bytes in any case, with decimal, $ and 0x numbers: [13][$0A][0x25] gives 13, 10
  // and 37, the expected CR, LF and '%'. Quotes are removed before translation. An unclosed token
  // loses its brackets and an unknown one vanishes, each showing the raw value in a box, while
  // without notation the text is returned as stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni("[S]\r\n" + c.line + "\r\n");
    auto op = std::make_shared<ScriptedOperator>();
    ScopedOperator scoped(op);
    EXPECT_EQ(ReadIniString("S", "K", "[XON]", c.notation), c.expected);
    std::vector<Box> expectedBoxes;
    if (c.box) expectedBoxes.push_back({Box::Kind::kMessage, "Feil med visuell string", *c.box});
    EXPECT_EQ(op->boxes(), expectedBoxes);
  }
}

// Section and key names match in any case. The value and the default are upper-cased, code-page
// letters included, and the fourth argument switches notation off.
TEST_F(ConfigRead, Upper) {
  UseIni("[S]\r\nK=bl\xE5 x\xE6\xF8\r\nN=[cr]a\r\n");
  EXPECT_EQ(ReadIniUpper("s", "k", ""), "BL\xC5 X\xC6\xD8");
  EXPECT_EQ(ReadIniUpper("S", "Missing", ".nc"), ".NC");
  EXPECT_EQ(ReadIniUpper("S", "N", "", true), "\rA");
  EXPECT_EQ(ReadIniUpper("S", "N", "", false), "[CR]A");
}

TEST_F(ConfigRead, Char) {
  struct Case {
    const char* what;
    std::string line;
    char expected;
  } cases[] = {
      {"one character, upper-cased", "K=a", 'A'},
      {"code page upper case", "K=\xE5", '\xC5'},
      {"notation", "K=[CR]", '\r'},
      {"quoted blank", "K=\" \"", ' '},
      {"two characters", "K=ab", '#'},
      {"two after notation", "K=[CR][LF]", '#'},
      {"empty", "K=", '#'},
      {"missing", "L=x", '#'},
  };
  // The value is used only when it is exactly one character once quotes and notation are handled,
  // and it is upper-cased. Anything else, a missing key included, gives the default '#'.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni("[S]\r\n" + c.line + "\r\n");
    EXPECT_EQ(ReadIniChar("S", "K", '#'), c.expected);
  }
}

TEST_F(ConfigRead, Bool) {
  struct Case {
    std::string line;
    bool def;
    bool expected;
  } cases[] = {
      {"K=True", false, true},  {"K=TRUE", false, true}, {"K=true", false, true},
      {"K=1", false, true},     {"K= 1 ", false, true},  {"K=\"True\"", false, true},
      {"K=False", true, false}, {"K=0", true, false},    {"K=YES", true, false},
      {"K=-1", true, false},    {"K=", true, false},     {"K=T", true, false},
      {"K=TRUE1", true, false}, {"L=1", true, true},     {"L=1", false, false},
  };
  // Only True in any case, or 1, reads as true, after blanks are trimmed and quotes removed. Every
  // other present value, even YES, -1 or empty, reads as false rather than the default; only a
  // missing key gives the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.def ? " default true" : " default false"));
    UseIni("[S]\r\n" + c.line + "\r\n");
    EXPECT_EQ(ReadIniBool("S", "K", c.def), c.expected);
  }
}

TEST_F(ConfigRead, Int) {
  struct Case {
    std::string line;
    int expected;  // -99 is the default
  } cases[] = {
      {"K=42", 42},          {"K=-5", -5},        {"K=+5", 5},
      {"K=\" 7\"", 7},       {"K=$1F", 31},       {"K=0x1f", 31},
      {"K=x10", 16},         {"K=$FFFFFFFF", -1}, {"K=2147483647", 2147483647},
      {"K=2147483648", -99}, {"K=12abc", -99},    {"K=1.5", -99},
      {"K=abc", -99},        {"K=", -99},         {"K=$", -99},
      {"L=1", -99},
  };
  // An optional sign is accepted, and hex after $, 0x or x. Hex is taken as 32 bits, so $FFFFFFFF
  // is -1. Decimal 2147483648 is out of range and, like trailing text, a fraction, empty text or a
  // lone $, yields the default -99.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    UseIni("[S]\r\n" + c.line + "\r\n");
    EXPECT_EQ(ReadIniInt("S", "K", -99), c.expected);
  }
}

TEST_F(ConfigRead, Real) {
  struct Case {
    std::string line;
    double def, expected;
  } cases[] = {
      {"K=2.5", 9.0, 2.5},
      {"K=-0.25", 9.0, -0.25},
      {"K=3.", 9.0, 3.0},
      {"K=.5", 9.0, 0.5},
      {"K=1e3", 9.0, 1000.0},
      {"K=2,5", 9.0, 9.0},
      {"K=abc", 9.0, 9.0},
      {"K=", 9.0, 9.0},
      {"L=1", 1.5, 1.5},
      // A missing key yields the default as text with four decimals.
      {"L=1", 2.123456, 2.1235},
      {"L=1", 0.00001, 0.0},
  };
  // Only a point separates decimals, so 2,5 gives the default. For a missing key the default first
  // goes through four-decimal text: 2.123456 becomes 2.1235, and 0.00001 becomes 0.0000, which is
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " default " + std::to_string(c.def));
    UseIni("[S]\r\n" + c.line + "\r\n");
    EXPECT_DOUBLE_EQ(ReadIniReal("S", "K", c.def), c.expected);
  }
}

TEST_F(ConfigRead, CharSet) {
  struct Case {
    const char* what;
    std::string line;
    std::string members;
    bool box;
  } cases[] = {
      {"notation", "K=[CR][LF]", "\r\n", false}, {"not upper-cased", "K=abC", "abC", false},
      {"repeats", "K=aaa", "a", false},          {"high bytes", "K=\xE5[255]", "\xE5\xFF", false},
      {"empty value", "K=", "", false},          {"default in notation", "L=1", "\x11\x13", false},
      {"bad token", "K=[CR", "CR", true},
  };
  // The set is cleared before it is filled, so the 'Z' put in beforehand must be gone. Notation
  // applies, letters keep their case and repeats collapse, and the result is true exactly when the
  // set ends up non-empty. A bad token shows one box and keeps the remaining text, here C and R.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni("[S]\r\n" + c.line + "\r\n");
    auto op = std::make_shared<ScriptedOperator>();
    ScopedOperator scoped(op);
    CharSet set;
    set.set('Z');  // whatever was in it goes
    CharSet expected;
    for (char ch : c.members)
      expected.set(static_cast<unsigned char>(ch));
    EXPECT_EQ(ReadIniCharSet("S", "K", "[XON][XOFF]", set), !c.members.empty());
    EXPECT_EQ(set, expected);
    EXPECT_EQ(op->boxes().size(), c.box ? 1u : 0u);
  }
}

// New keys are appended to the existing section in the order written, with CR LF line ends.
// Booleans are stored as True and False, which ReadIniBool reads back.
TEST_F(ConfigRead, WriteAndReadBack) {
  std::string file = UseIni("[Program]\r\nExt=.NC\r\n");
  EXPECT_TRUE(WriteIniString("Program", "Firma", "Bl\xE5 AS"));
  EXPECT_TRUE(WriteIniBool("Program", "TestModus", true));
  EXPECT_TRUE(WriteIniBool("Program", "Debug", false));
  EXPECT_EQ(data_.Read("Tavo.ini"),
            "[Program]\r\nExt=.NC\r\nFirma=Bl\xE5 AS\r\nTestModus=True\r\nDebug=False\r\n");
  EXPECT_EQ(ReadIniString("Program", "Firma", ""), "Bl\xE5 AS");
  EXPECT_TRUE(ReadIniBool("Program", "TestModus", false));
  EXPECT_FALSE(ReadIniBool("Program", "Debug", true));
  EXPECT_TRUE(Boxes().empty());
}

// An IniReader reads and writes only the file it was given; its write leaves the main ini file
// exactly as it was.
TEST_F(ConfigRead, ReaderOnAnotherFile) {
  UseIni("[S]\r\nK=main\r\n");
  std::string tools = data_.Write("Tools.ini", "[S]\r\nK=tools\r\nN=$10\r\n");
  IniReader reader(tools);
  EXPECT_EQ(reader.ReadString("S", "K", ""), "tools");
  EXPECT_EQ(reader.ReadInt("S", "N", 0), 16);
  EXPECT_TRUE(reader.WriteString("S", "W", "1"));
  EXPECT_EQ(data_.Read("Tavo.ini"), "[S]\r\nK=main\r\n");
  EXPECT_EQ(ReadIniString("S", "K", ""), "main");
  EXPECT_EQ(reader.ReadString("S", "W", ""), "1");
}

// ---------------------------------------------------------------------------
// Derived settings

using Derived = ConfigTest;

TEST_F(Derived, MachineSection) {
  // The number is appended to Maskin without padding, so 12 gives Maskin12.
  EXPECT_EQ(MachineSection(3), "Maskin3");
  EXPECT_EQ(MachineSection(12), "Maskin12");
}

TEST_F(Derived, MachineDir) {
  struct Case {
    const char* what;
    std::string ini;
    std::string dir;       // directory to create in the data directory
    std::string file;      // file to create in the data directory
    std::string expected;  // "DATA" stands for the data directory
  } cases[] = {
      {"key Katalog, upper-cased", "[Maskin3]\r\nKatalog=c:\\nc\\m\xE5\\\r\n", "Maskin3", "",
       "C:\\NC\\M\xC5\\"},
      {"own directory", "", "Maskin3", "", "DATAMaskin3/"},
      {"own directory any case", "", "maskin3", "", "DATAMaskin3/"},
      {"empty Katalog", "[Maskin3]\r\nKatalog=\r\n", "MASKIN3", "", "DATAMaskin3/"},
      {"no own directory", "", "", "", "DATA"},
      {"a file is no directory", "", "", "Maskin3", "DATA"},
      {"other machine's directory", "", "Maskin30", "", "DATA"},
  };
  // Each case needs its own data directory to create folders and files in, so it sets the
  // configuration by hand instead of through UseIni. A Katalog value wins and is upper-cased.
  // Otherwise a subdirectory named Maskin3 in any case gives the data directory plus Maskin3/,
  // spelled that way whatever the case on disk. An empty Katalog, a plain file of that name or
  // machine 30's directory falls back to the data directory itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    std::string ini = data.Write("Tavo.ini", c.ini);
    if (!c.dir.empty()) ::mkdir((data / c.dir).c_str(), 0755);
    if (!c.file.empty()) data.Write(c.file, "");
    Configuration conf;
    conf.iniFileName = ini;
    conf.dataDir = data.path() + "/";
    SetConf(conf);
    std::string expected = c.expected;
    // DATA at the start stands for conf.dataDir, so the expected path follows the real temporary
    // directory.
    if (expected.rfind("DATA", 0) == 0) expected = conf.dataDir + expected.substr(4);
    EXPECT_EQ(MachineDir(3), expected);
  }
}

TEST_F(Derived, Extensions) {
  struct Case {
    const char* what;
    std::string ini;
    std::string nc, nomTurn, nomMill, tool, turn, mill;
  } cases[] = {
      {"defaults", "", ".NC", ".TRN", ".MIL", ".TD", ".TDT", ".TDM"},
      {"set, upper-cased",
       "[Program]\r\nExt=.mpf\r\nNomTurnExt=.nt\r\nNomMillExt=.nm\r\nToolExt=.t\r\n"
       "TurnExt=.tt\r\nMillExt=.tm\r\n",
       ".MPF", ".NT", ".NM", ".T", ".TT", ".TM"},
  };
  // Without settings, each extension has its default. ToolFileExt with a true second argument
  // gives the ToolExt value whatever the first; with false, the first argument picks the turning
  // or the milling extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni(c.ini);
    EXPECT_EQ(NcExt(), c.nc);
    EXPECT_EQ(NomExt(true), c.nomTurn);
    EXPECT_EQ(NomExt(false), c.nomMill);
    EXPECT_EQ(ToolFileExt(true, true), c.tool);
    EXPECT_EQ(ToolFileExt(false, true), c.tool);
    EXPECT_EQ(ToolFileExt(true, false), c.turn);
    EXPECT_EQ(ToolFileExt(false, false), c.mill);
  }
}

TEST_F(Derived, ToNomFileName) {
  UseIni("");
  struct Case {
    bool turning;
    std::string name, expected;
  } cases[] = {
      {false, "A.B\\X.TDM", "A.B\\X.MIL"},
      {true, "A.B\\X.TDT", "A.B\\X.TRN"},
      {false, "A.B\\X", "A.B\\X.MIL"},
      {false, "/srv/nc.d/x", "/srv/nc.d/x.MIL"},
      {false, "X.", "X.MIL"},
      {true, "X.1.2", "X.1.TRN"},
      {false, "", ".MIL"},
  };
  // Only the last dot in the file-name part is replaced, so dots in directories under either slash
  // are ignored. A name without an extension gets one appended, a trailing dot is replaced, and an
  // empty name becomes just the extension.
  for (const auto& c : cases)
    EXPECT_EQ(ToNomFileName(c.turning, c.name), c.expected) << c.name;
}

TEST_F(Derived, ToolRegName) {
  struct Case {
    const char* what;
    std::string ini;
    std::string first1, second1, first2, second2;  // machines 1 and 2
  } cases[] = {
      {"nothing set", "", "", "", "", ""},
      {"program ToolReg serves both", "[Program]\r\nToolReg=treg\r\n", "TREG", "TREG", "TREG",
       "TREG"},
      {"program ToolDReg", "[Program]\r\nToolReg=a\r\nToolDReg=b\r\n", "A", "B", "A", "B"},
      {"machine ToolReg", "[Program]\r\nToolReg=a\r\nToolDReg=b\r\n[Maskin2]\r\nToolReg=m\r\n", "A",
       "B", "M", "M"},
      {"machine ToolDReg", "[Program]\r\nToolReg=a\r\n[Maskin2]\r\nToolDReg=md\r\n", "A", "A", "A",
       "MD"},
      {"machine only", "[Maskin1]\r\nToolReg=m1\r\n", "M1", "M1", "", ""},
  };
  // Values are upper-cased. A machine section's ToolReg replaces both names for that machine, even
  // when the program section has a ToolDReg, while a machine's ToolDReg replaces only the second.
  // With no ToolDReg in force, the second name falls back to the first, and one machine's keys
  // reach no other machine.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni(c.ini);
    EXPECT_EQ(ToolRegName(1, false), c.first1);
    EXPECT_EQ(ToolRegName(1, true), c.second1);
    EXPECT_EQ(ToolRegName(2, false), c.first2);
    EXPECT_EQ(ToolRegName(2, true), c.second2);
  }
}

TEST_F(Derived, CheckNomReg) {
  struct Case {
    std::string toolReg, nomReg;
    bool sound;
  } cases[] = {
      {"TREG", "", true},          {"TREG", "TREG", true}, {"TREG", "NREG.DAT", true},
      {"TREG", "NREG", false},     {"", "NREG", false},    {"TREG", "D.X\\NREG", false},
      {"TREG", "D\\NREG.X", true},
  };
  // An empty NomReg, or one equal to ToolReg, passes. A different name passes only when its last
  // path part has an extension: NREG.DAT and D\NREG.X pass, while NREG, and D.X\NREG whose only
  // dot is in the directory, fail with one box captioned by the first argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolReg + " / " + c.nomReg);
    auto op = std::make_shared<ScriptedOperator>();
    ScopedOperator scoped(op);
    EXPECT_EQ(CheckNomReg("Maskin 3", c.toolReg, c.nomReg), c.sound);
    std::vector<Box> expected;
    if (!c.sound)
      expected.push_back({Box::Kind::kMessage, "Maskin 3", "NomReg m\xE5 v\xE6re lik ToolReg"});
    EXPECT_EQ(op->boxes(), expected);
  }
}

TEST_F(Derived, OtherProgramFilter) {
  struct Case {
    const char* what;
    std::string ini;
    std::string expected;
  } cases[] = {
      {"two kinds, stops at the first gap",
       "[M]\r\nExt2=.mpf\r\nBeskr2=Sinumerik \xE6\r\nExt3=.h\r\nExt5=.x\r\n",
       "Sinumerik \xE6 (*.MPF)|*.MPF|Andre program (*.H)|*.H|"},
      {"none", "[M]\r\nExt=.nc\r\n", ""},
      {"empty Ext2 ends the list", "[M]\r\nExt2=\r\nExt3=.h\r\n", ""},
      {"missing section", "[N]\r\nExt2=.mpf\r\n", ""},
  };
  // Ext2, Ext3 and so on are read from the given section until the first missing or empty one, so
  // Ext5 is never reached once Ext4 is absent, and plain Ext is not part of the list. Each entry
  // is the BeskrN description, or a fixed text when none is set, followed by the upper-cased
  // pattern twice in chooser-filter form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIni(c.ini);
    EXPECT_EQ(OtherProgramFilter("M"), c.expected);
  }
}

// A default-built SiteProfileNames holds the built-in names. A company matches when it starts with
// either prefix or holds the fragment at offset 6. ABCDEFPREC and ABCDE PRECISION have it there,
// while one letter fewer or more, a cut-off fragment or the fragment at the start does not match.
TEST_F(Derived, MatchesSiteProfile) {
  SiteProfileNames builtIn;
  struct Case {
    std::string company;
    bool match;
  } cases[] = {
      {"NORDFJORD MEKANISKE", true},
      {"NORDFJORD MEKAN", true},
      {"NORDFJORD MEKA", false},
      {"KVERNE", true},
      {"KVERNELAND AS", true},
      {"KVERN", false},
      {"ABCDEFPREC", true},
      {"ABCDE PRECISION", true},
      {"ABCDEPREC", false},
      {"ABCDEFGPREC", false},
      {"ABCDEFPRE", false},
      {"PRECISION", false},
      {"ABCDEF", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesSiteProfile(c.company, builtIn), c.match) << c.company;
  // Names left empty match nothing.
  SiteProfileNames none{"", "", ""};
  // With every name empty nothing matches, not even the empty company, so an empty prefix does not
  // match everything.
  for (const auto& c : cases)
    EXPECT_FALSE(MatchesSiteProfile(c.company, none)) << c.company;
}

// With no registry file the built-in names come back. Once the file in the registry directory sets
// keys under its Software\Tavo section, those names are replaced, upper-cased, and the name left
// unset keeps its built-in value.
TEST_F(Derived, SiteProfileNamesFromTheRegistry) {
  SiteProfileNames names = ReadSiteProfileNames();
  EXPECT_EQ(names.prefix1, "NORDFJORD MEKAN");
  EXPECT_EQ(names.prefix2, "KVERNE");
  EXPECT_EQ(names.fragment, "PREC");
  registry_.Write("machine.ini", "[Software\\Tavo]\r\nProfilfirma1=acme\r\nProfilfragment=x\r\n");
  names = ReadSiteProfileNames();
  EXPECT_EQ(names.prefix1, "ACME");
  EXPECT_EQ(names.prefix2, "KVERNE");
  EXPECT_EQ(names.fragment, "X");
}

// ---------------------------------------------------------------------------
// The scripted operator the tests above rely on

TEST(ScriptedOperator, RecordsAndAnswersInOrder) {
  ScriptedOperator op;
  // Five answers are queued, and each question or chooser takes the next one in order; Cancel
  // makes the second file chooser return false.
  op.AnswerYes().AnswerNo().Choose("C:\\NC\\A.NC").Cancel().Choose("C:\\NC\\");
  op.ShowMessage("Cap", "Text");
  EXPECT_TRUE(op.AskYesNo("Q1", "?"));
  EXPECT_FALSE(op.AskYesNo("Q2", "?"));
  std::string file = "old", dir = "old";
  EXPECT_TRUE(op.ChooseFile("Open", "*.NC|*.NC", file));
  EXPECT_EQ(file, "C:\\NC\\A.NC");
  EXPECT_FALSE(op.ChooseFile("Open", "*.NC|*.NC", file));
  EXPECT_EQ(file, "C:\\NC\\A.NC") << "a cancelled chooser leaves the name";
  EXPECT_TRUE(op.ChooseFolder("Folder", "C:\\", dir));
  EXPECT_EQ(dir, "C:\\NC\\");
  op.ShowError("Err", "Bad");
  EXPECT_EQ(op.pendingAnswers(), 0u);
  // Seven boxes: the message, two questions, two file choosers, the folder chooser and the error.
  // Choosers are recorded whether answered or cancelled.
  EXPECT_EQ(op.boxes().size(), 7u);
  EXPECT_EQ(op.boxes(Box::Kind::kError), (std::vector<Box>{{Box::Kind::kError, "Err", "Bad"}}));
  EXPECT_EQ(op.boxes(Box::Kind::kQuestion).size(), 2u);
}

TEST(ScriptedOperator, UnscriptedQuestionFailsTheTest) {
  ScriptedOperator op;
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(op.AskYesNo("Q", "?"), test::UnscriptedQuestion),
                          "unscripted");
  // The queued Choose answer is rejected by the yes/no question without being consumed, so the
  // file chooser that follows still gets it, and the folder chooser then finds the queue empty.
  op.Choose("x");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(op.AskYesNo("Q", "?"), test::UnscriptedQuestion),
                          "not for a Yes/No question");
  std::string file;
  EXPECT_TRUE(op.ChooseFile("F", "", file));
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(op.ChooseFolder("F", "", file), test::UnscriptedQuestion),
                          "unscripted");
}

}  // namespace
}  // namespace tavo
