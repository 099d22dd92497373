// Finding the ini files and directories at start-up, the start-up reads, the
// question for a missing ini file and the per-user values.

#include "core/startup.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/ini_file.h"
#include "core/registry.h"
#include "core/win1252.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// Points the registry emulation and the XDG data directory into a temporary directory and places
// the program in its bin subdirectory, which the .keep file creates. TearDown clears the drive map
// and the global configuration so no test sees another's.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVO_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    program_ = dir_ / "bin/tavo";
    binDir_ = dir_.path() + "/bin/";
    dir_.Write("bin/.keep", "");
  }
  void TearDown() override {
    unsetenv("TAVO_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    HostFs::SetDriveMap({});
    SetConf(Configuration{});
  }

  // Resolves into a fresh Configuration from the program path and an optional first command-line
  // argument.
  Configuration Resolve(const std::string& firstArg = {}) {
    Configuration c;
    ResolveIniFile(program_, firstArg, c);
    return c;
  }
  // Writes the machine-wide registry file, holding the given values under the program's key.
  void MachineRegistry(const std::string& values) {
    dir_.Write("registry/machine.ini", "[Software\\Tavo]\n" + values);
  }

  test::TempDir dir_;
  std::string program_, binDir_;
};

// With no registry key, the ini file and the tools ini file are both the one beside the program.
TEST_F(Startup, NoRegistryKeyFallsBackToTavoIniBesideTheProgram) {
  std::string beside = dir_.Write("bin/Tavo.ini", "[Program]\n");
  Configuration c = Resolve();
  EXPECT_EQ(c.iniFileName, beside);
  EXPECT_EQ(c.toolsIniFileName, beside);
  // The per-user key was created, as the program does on a first start.
  EXPECT_TRUE(Registry::OpenKey(Registry::Root::kCurrentUser, Registry::kTavoKey));
}

// When no file exists anywhere, the fixed default path is still named, though nothing lies there.
TEST_F(Startup, WithoutAnyFileTheDefaultIniFileIsNamed) {
  EXPECT_EQ(Resolve().iniFileName, "C:\\Tavo\\Tavo.ini");
}

// A bare file name is joined to the program's directory, a value named after the program itself
// beats INI-Fil, and an absolute host path or drive-letter path is kept as written. Rows share one
// fixture, each overwriting the registry file.
TEST_F(Startup, RegistryValuesNameTheIniFile) {
  struct Case {
    const char* name;
    std::string values;
    std::string expected;
  } cases[] = {
      {"bare name lies beside the program", "INI-Fil=Eget.ini\n", binDir_ + "Eget.ini"},
      {"the program's own value wins", "INI-Fil=Eget.ini\ntavo=Annet.ini\n", binDir_ + "Annet.ini"},
      {"a full path is kept", "INI-Fil=" + dir_.path() + "/etc/Tavo.ini\n",
       dir_.path() + "/etc/Tavo.ini"},
      {"a Windows path is kept", "INI-Fil=D:\\Oppsett\\Tavo.ini\n", "D:\\Oppsett\\Tavo.ini"},
  };
  for (const auto& c : cases) {
    MachineRegistry(c.values);
    EXPECT_EQ(Resolve().iniFileName, c.expected) << c.name;
  }
}

// A configured path whose file is missing falls back to the file beside the program.
TEST_F(Startup, MissingRegistryFileFallsBackToTavoIniBesideTheProgram) {
  MachineRegistry("INI-Fil=" + dir_.path() + "/borte/Tavo.ini\n");
  std::string beside = dir_.Write("bin/Tavo.ini", "");
  EXPECT_EQ(Resolve().iniFileName, beside);
}

// A value in the user root counts only while the machine root has none.
TEST_F(Startup, MachineRootWinsOverTheUserRoot) {
  dir_.Write("registry/user.ini", "[Software\\Tavo]\nINI-Fil=Bruker.ini\n");
  EXPECT_EQ(Resolve().iniFileName, binDir_ + "Bruker.ini");
  MachineRegistry("INI-Fil=Maskin.ini\n");
  EXPECT_EQ(Resolve().iniFileName, binDir_ + "Maskin.ini");
}

// The first argument wins only when it ends in .ini, in any case, and names an existing file;
// otherwise the registry's name is used.
TEST_F(Startup, FirstArgumentEndingInIniWinsWhenTheFileExists) {
  MachineRegistry("INI-Fil=Eget.ini\n");
  std::string upper = dir_.Write("other/ANNEN.INI", "");
  std::string text = dir_.Write("other/annen.txt", "");
  EXPECT_EQ(Resolve(upper).iniFileName, upper);
  EXPECT_EQ(Resolve(text).iniFileName, binDir_ + "Eget.ini");
  EXPECT_EQ(Resolve(dir_ / "other/borte.ini").iniFileName, binDir_ + "Eget.ini");
}

TEST_F(Startup, ToolsIniBesideTheProgramIsUsed) {
  std::string tools = dir_.Write("bin/Tools.ini", "");
  EXPECT_EQ(Resolve().toolsIniFileName, tools);
}

TEST_F(Startup, ProgramAndDataDirectories) {
  // Nothing configured: both are the program's directory.
  Configuration c = Resolve();
  // Read through the ini file's key with the program's directory as default,
  // so it comes upper-cased; the path layer still finds it.
  EXPECT_EQ(c.exeDir, AnsiUpper(binDir_));
  EXPECT_TRUE(HostFs::DirectoryExists(c.exeDir));
  EXPECT_EQ(c.dataDir, c.exeDir);

  // Registry values, with a separator added.
  MachineRegistry("INI-Fil=" + dir_.path() +
                  "/Tavo.ini\nExeKatalog=E:\\Tavo\nDataKatalog=" + dir_.path() + "/data\n");
  c = Resolve();
  EXPECT_EQ(c.exeDir, "E:\\TAVO\\");  // read through the ini file's key, upper-cased
  EXPECT_EQ(c.dataDir, dir_.path() + "/data/");

  // The ini file's ExeKatalog overrides the registry.
  dir_.Write("Tavo.ini", "[Program]\nExeKatalog=f:\\prog\\\n");
  EXPECT_EQ(Resolve().exeDir, "F:\\PROG\\");
}

// The [Stasjoner] section maps drive C to a host directory. The ini file is found there although
// the file on disk differs in letter case, and its company name is read upper-cased.
TEST_F(Startup, DriveLettersReachTheirMappedDirectories) {
  dir_.Write(
      "registry/machine.ini",
      "[Software\\Tavo]\nINI-Fil=C:\\Tavo\\Tavo.ini\n[Stasjoner]\nC=" + dir_.path() + "/c\n");
  dir_.Write("c/tavo/tavo.ini", "[Program]\nFirma=Mappet\n");
  Configuration c = Resolve();
  EXPECT_EQ(c.iniFileName, "C:\\Tavo\\Tavo.ini");
  StartupReads(c);
  EXPECT_EQ(c.companyName, "MAPPET");
}

// An empty ini file leaves every start-up value at its default and the log directory at the
// temporary directory. The second pass shows the values are read, with SysExt and the company
// upper-cased, and siteProfile turned on.
TEST_F(Startup, StartupReadsAndLogDirectory) {
  std::string ini = dir_.Write("Tavo.ini", "");
  Configuration c;
  c.iniFileName = ini;
  StartupReads(c);
  EXPECT_FALSE(c.testMode);
  EXPECT_EQ(c.sysExt, ".SPR");
  EXPECT_EQ(c.forInst, 0);
  EXPECT_EQ(c.companyName, "BREKKO");
  EXPECT_FALSE(c.textUtilDebug);
  EXPECT_FALSE(c.siteProfile);
  EXPECT_EQ(c.logDir.back(), '/');
  EXPECT_TRUE(HostFs::DirectoryExists(c.logDir)) << "falls back to the temporary directory";

  dir_.Write("logg/.keep", "");
  dir_.Write("Tavo.ini",
             "[Program]\nTestModus=1\nSysExt=.spr;.sys\nForInst=2\nFirma=kverne as\n"
             "Temp=" +
                 dir_.path() + "/logg\n[TextUtil]\nDebug=True\n");
  StartupReads(c);
  EXPECT_TRUE(c.testMode);
  EXPECT_EQ(c.sysExt, ".SPR;.SYS");
  EXPECT_EQ(c.forInst, 2);
  EXPECT_EQ(c.companyName, "KVERNE AS");
  EXPECT_TRUE(c.textUtilDebug);
  EXPECT_TRUE(c.siteProfile);
  EXPECT_TRUE(HostFs::DirectoryExists(c.logDir));
  EXPECT_EQ(c.logDir.back(), '/');
  EXPECT_NE(c.logDir.find("LOGG"), std::string::npos) << c.logDir;
}

// The log directory is taken in this order: Temp from the ini file if that directory exists, then
// LoggKatalog from the registry if it exists, then TMPDIR or /tmp. Only the Temp value is
// upper-cased, hence LOGG/ against installert/.
TEST_F(Startup, TheLogDirectoryOfTheInstallationStandsInForAMissingTemp) {
  dir_.Write("logg/.keep", "");
  dir_.Write("installert/.keep", "");
  std::string temp = "Temp=" + dir_.path() + "/logg\n";
  std::string missingTemp = "Temp=" + dir_.path() + "/mangler\n";
  std::string installed = "LoggKatalog=" + dir_.path() + "/installert\n";
  std::string installedMissing = "LoggKatalog=" + dir_.path() + "/borte\n";
  struct Case {
    const char* what;
    std::string ini, registry;
    std::string dir;  // "" : the temporary directory
  } cases[] = {
      {"Temp set", temp, installed, "LOGG/"},
      {"Temp not set", "", installed, "installert/"},
      {"Temp missing", missingTemp, installed, "installert/"},
      {"nothing installed", "", "", ""},
      {"installed directory missing", "", installedMissing, ""},
  };
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
  for (const auto& c : cases) {
    std::string ini = dir_.Write("Tavo.ini", "[Program]\n" + c.ini);
    MachineRegistry(c.registry);
    Configuration conf;
    conf.iniFileName = ini;
    StartupReads(conf);
    if (c.dir.empty())
      EXPECT_EQ(conf.logDir, tmpDir) << c.what;
    else
      EXPECT_TRUE(conf.logDir.ends_with(c.dir)) << c.what << ": " << conf.logDir;
  }
}

TEST_F(Startup, AReadOnlyStartCreatesNoRegistryKey) {
  // true runs first, because a key created by the false pass would stay and hide what the
  // read-only pass did.
  for (bool readOnly : {true, false}) {
    Configuration c;
    ResolveIniFile(program_, "", c, readOnly);
    EXPECT_EQ(Registry::OpenKey(Registry::Root::kCurrentUser, Registry::kTavoKey), !readOnly)
        << readOnly;
  }
}

TEST_F(Startup, ThePackagedRegistryFilePutsEverythingUnderTheLinuxDirectories) {
  // The file as installed in /etc/tavo/registry.ini, read where a test may.
  std::FILE* in = std::fopen(TAVO_PACKAGING_DIR "/registry.ini", "rb");
  ASSERT_NE(in, nullptr);
  std::string text;
  for (int ch; (ch = std::fgetc(in)) != EOF;)
    text += static_cast<char>(ch);
  std::fclose(in);
  dir_.Write("registry/machine.ini", text);

  Configuration c = Resolve();
  EXPECT_EQ(c.iniFileName, "/etc/tavo/Tavo.ini");
  EXPECT_EQ(c.dataDir, "/var/lib/tavo/");
  std::string logDir;
  EXPECT_TRUE(Registry::ReadString(Registry::Root::kLocalMachine, Registry::kTavoKey, "LoggKatalog",
                                   logDir));
  EXPECT_EQ(logDir, "/var/log/tavo");
  // Drive letters lie under the data directory; comments are no keys.
  EXPECT_EQ(HostFs::ToHost("C:\\NC\\MASKIN1\\O1.NC"), "/var/lib/tavo/c/NC/MASKIN1/O1.NC");
  EXPECT_EQ(HostFs::ToHost("d:\\x"), "/var/lib/tavo/d/x");
  std::vector<std::pair<std::string, std::string>> keys;
  IniFile::ReadSection(dir_ / "registry/machine.ini", "Software\\Tavo", keys);
  // Only three keys may come back from the section, so comment lines in the file must not read as
  // keys.
  for (const auto& [key, value] : keys)
    EXPECT_TRUE(key == "INI-Fil" || key == "DataKatalog" || key == "LoggKatalog") << key;
}

TEST_F(Startup, SiteProfileNamesCanBeReplacedInTheRegistry) {
  // An empty Profilfirma2 removes that built-in name. The fragment matches only at the seventh
  // character, so one more letter before it, or the fragment alone, does not match.
  MachineRegistry("Profilfirma1=Vestland mek\nProfilfirma2=\nProfilfragment=STAL\n");
  SiteProfileNames names = ReadSiteProfileNames();
  EXPECT_TRUE(MatchesSiteProfile("VESTLAND MEKANISKE", names));
  EXPECT_FALSE(MatchesSiteProfile("KVERNE AS", names));     // the built-in name is gone
  EXPECT_TRUE(MatchesSiteProfile("HAUGE STAL AS", names));  // at the seventh character
  EXPECT_FALSE(MatchesSiteProfile("HAUGEN STAL AS", names));
  EXPECT_FALSE(MatchesSiteProfile("STAL", names));
}

class CheckIni : public Startup {
 protected:
  // Names an ini file in the temporary directory that does not yet exist, so CheckIniFile has
  // something to ask about.
  void SetUp() override {
    Startup::SetUp();
    Configuration c;
    c.iniFileName = dir_ / "Tavo.ini";
    SetConf(c);
  }
  std::string Caption() const {
    return "Mangler konfigurasjonsfilen \"" + (dir_ / "Tavo.ini") + "\"";
  }
};

TEST_F(CheckIni, PresentFileAsksNothing) {
  dir_.Write("Tavo.ini", "");
  test::ScriptedOperator op;
  // With the file present, the medium path is never read.
  EXPECT_TRUE(CheckIniFile(op, dir_ / "medium/Tavo.ini"));
  EXPECT_TRUE(op.boxes().empty());
}

TEST_F(CheckIni, YesCopiesFromTheInstallationMedium) {
  dir_.Write("medium/Tavo.ini", "[Program]\nFirma=Fra medium\n");
  test::ScriptedOperator op;
  op.AnswerYes();
  // Yes copies the medium's file byte for byte to the configured path.
  EXPECT_TRUE(CheckIniFile(op, dir_ / "medium/Tavo.ini"));
  ASSERT_EQ(op.boxes().size(), 1u);
  EXPECT_EQ(op.boxes()[0].caption, Caption());
  EXPECT_EQ(op.boxes()[0].text, "Hente fra siste installasjonsdiskett ?");
  EXPECT_EQ(dir_.Read("Tavo.ini"), "[Program]\nFirma=Fra medium\n");
}

TEST_F(CheckIni, AskedAgainWhileTheCopyFailsUntilNo) {
  test::ScriptedOperator op;
  // Each Yes tries a copy from a medium that does not exist, fails and asks again; No ends it with
  // false.
  op.AnswerYes().AnswerYes().AnswerNo();
  EXPECT_FALSE(CheckIniFile(op, dir_ / "medium/Tavo.ini"));
  EXPECT_EQ(op.boxes().size(), 3u);
  EXPECT_EQ(op.pendingAnswers(), 0u);
  EXPECT_FALSE(HostFs::Exists(dir_ / "Tavo.ini"));
}

TEST_F(Startup, PersonalValuesSurviveAndDefaultWhenMissing) {
  EXPECT_EQ(ReadPersonalInt("Kol0", 120), 120);
  // Personal values live under a subkey named after the running program; a stored value that is
  // not a number reads as the caller's default.
  WritePersonalInt("Kol0", 87);
  EXPECT_EQ(ReadPersonalInt("Kol0", 120), 87);
  EXPECT_EQ(ReadPersonalInt("kol0", 120), 87);  // value names ignore case
  Registry::WriteString(Registry::Root::kCurrentUser, "Software\\Tavo\\Personal\\" + ProgramName(),
                        "Kol1", "bred");
  EXPECT_EQ(ReadPersonalInt("Kol1", 50), 50);
}

}  // namespace
}  // namespace tavo
