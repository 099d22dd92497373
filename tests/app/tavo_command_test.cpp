// The tavo program as a shop uses it: config get/where, codes, bad usage and
// the headless server's start, single instance and stop.

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/char_codes.h"
#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;
using namespace std::chrono_literals;

using TavoCommand = test::ProgramFixture;

// Windows-1252 bytes, CR LF line ends, as shops' files are.
constexpr char kIni[] =
    "[Program]\r\n"
    "Firma = \"Bl\xE5 AS\"\r\n"
    "TestModus=1\r\n"
    "Maskiner= 3 \r\n"
    "Tom=\r\n"
    "Hex=$1F\r\n"
    "Bad=12abc\r\n"
    "Real=2.5\r\n"
    "Komma=2,5\r\n"
    "Ja=yes\r\n"
    "Sann=True \r\n"
    "\r\n"
    "[Maskin1]\r\n"
    "Stopp=[CR][LF]\r\n"
    "Tegn=[dc2]\r\n"
    "Lang=ab\r\n"
    "Katalog=c:\\nc\\m1\r\n"
    "NoEq\r\n"
    "[Maskin2\r\n"
    "X=1\r\n";

// Each row runs config get with section, key and --as type and compares stdout exactly. The rows
// show that section and key names ignore case; an empty value is an empty string but makes int
// fall back to --default; $1F reads as 31; 12abc and 2,5 are no numbers and fall back; yes is
// False even with default True, while a trailing space after True is accepted; charset lists codes
// in ascending order, so [CR][LF] prints [LF][CR]; a two-letter value is no char; a line without =
// is no key.
TEST_F(TavoCommand, ConfigGetPrintsWhatTheSystemReads) {
  std::string ini = dir_.Write("Tavo.ini", kIni);
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"Program", "Firma", "--as", "upper"}, "BL\xC3\x85 AS"},  // printed as UTF-8
      {{"Program", "Firma", "--as", "raw"}, "Bl\xC3\xA5 AS"},
      {{"program", "TESTMODUS", "--as", "bool"}, "True"},
      {{"Program", "Maskiner", "--as", "int"}, "3"},
      {{"Program", "Tom", "--as", "string", "--default", "x"}, ""},
      {{"Program", "Tom", "--as", "int", "--default", "5"}, "5"},
      {{"Program", "Mangler", "--as", "string", "--default", "x"}, "x"},
      {{"Program", "Hex", "--as", "int"}, "31"},
      {{"Program", "Bad", "--as", "int", "--default", "7"}, "7"},
      {{"Program", "Real", "--as", "real"}, "2.5"},
      {{"Program", "Komma", "--as", "real", "--default", "1.5"}, "1.5"},
      {{"Program", "Ja", "--as", "bool", "--default", "True"}, "False"},
      {{"Program", "Sann", "--as", "bool"}, "True"},
      {{"Program", "Mangler", "--as", "bool", "--default", "True"}, "True"},
      {{"Maskin1", "Stopp", "--as", "charset"}, "[LF][CR]"},
      {{"Maskin1", "Stopp", "--as", "string", "--notation"}, "\r\n"},
      {{"Maskin1", "Stopp", "--as", "raw"}, "[CR][LF]"},
      {{"Maskin1", "Tegn", "--as", "char"}, "\x12"},
      {{"Maskin1", "Lang", "--as", "char", "--default", "Z"}, "Z"},
      {{"Maskin1", "Katalog", "--as", "upper"}, "C:\\NC\\M1"},
      {{"Maskin1", "NoEq", "--as", "string", "--default", "d"}, "d"},
      {{"Maskin1", "X", "--as", "string"}, "1"},  // the broken header is no section
      {{"Maskin2", "X", "--as", "string", "--default", "none"}, "none"},
  };
  for (const auto& row : rows) {
    // The ini path comes first, before the subcommand and its arguments.
    std::vector<std::string> args{ini, "config", "get"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProcessResult r = Tavo(args);
    EXPECT_EQ(r.exitCode, 0) << row.args[1] << ": " << r.err;
    // The value is printed followed by exactly one newline, nothing more.
    EXPECT_EQ(r.out, row.out + "\n") << row.args[0] << " " << row.args[1] << " " << row.args[3];
  }
}

TEST_F(TavoCommand, ConfigWhereShowsTheResolvedFiles) {
  // Temp points at dir/logg; writing logg/.keep makes the directory exist.
  std::string ini = dir_.Write("Tavo.ini", "[Program]\nTemp=" + dir_.path() + "/logg\n");
  dir_.Write("logg/.keep", "");
  ProcessResult r = Tavo({ini, "config", "where"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("IniFileName=" + ini + "\n"), std::string::npos) << r.out;
  // With no tools ini named, the tools ini resolves to the same file as the main one.
  EXPECT_NE(r.out.find("ToolsIniFileName=" + ini + "\n"), std::string::npos) << r.out;
  // Temp is read upper-cased; the path layer finds the directory whatever its case.
  std::string upperLog;
  // The expected LogDir is the whole temp path plus "/logg/" upper-cased byte by byte, with a
  // trailing slash.
  for (char c : dir_.path() + "/logg/")
    upperLog += static_cast<char>(std::toupper(c));
  EXPECT_NE(r.out.find("LogDir=" + upperLog + "\n"), std::string::npos) << r.out;
}

TEST_F(TavoCommand, AMissingIniFileGivesDefaultsAndSaysSo) {
  // mangler.ini does not exist: the default is printed, exit code 0, and stderr notes the missing
  // file.
  ProcessResult r = Tavo({dir_ / "mangler.ini", "config", "get", "Program", "Maskiner", "--as",
                          "int", "--default", "1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_NE(r.err.find("finnes ikke"), std::string::npos) << r.err;
}

TEST_F(TavoCommand, BadUsageEndsWithCode2AndAMessage) {
  // Missing arguments, an unknown subcommand or type, a default that does not parse as the type,
  // extra arguments, an unknown code name and too many files are each usage errors: exit 2 with
  // the usage text on stderr.
  std::vector<std::vector<std::string>> cases = {
      {"config"},
      {"config", "show"},
      {"config", "get", "A"},
      {"config", "get", "A", "B"},
      {"config", "get", "A", "B", "--as", "nope"},
      {"config", "get", "A", "B", "--as", "int", "--default", "x"},
      {"config", "get", "A", "B", "--as", "bool", "--default", "kanskje"},
      {"config", "where", "extra"},
      {"codes"},
      {"codes", "--from", "ISO"},
      {"codes", "--from", "XYZ", "--to", "ISO"},
      {"codes", "--from", "ISO", "--to", "EIA", "a", "b", "c"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    ProcessResult r = Tavo(args);
    // args.back() names the failing case in the message.
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_NE(r.err.find("Bruk:"), std::string::npos) << args.back() << ": " << r.err;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"config", "--help"}, {"codes", "--help"}}) {
    ProcessResult r = Tavo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Bruk:"), std::string::npos);
  }
}

TEST_F(TavoCommand, CodesConvertsFilesAndStreams) {
  std::string program = "%\r\nN10 G01 X1.5 Y-2\r\nN20 M30\r\n%\r\n";
  std::string in = dir_.Write("in.nc", program);
  // File to file, ASCII to ISO; equal sizes show one output byte for each input byte.
  ASSERT_EQ(Tavo({"codes", "--from", "ASCII", "--to", "ISO", in, dir_ / "iso.nc"}).exitCode, 0);
  std::string iso = dir_.Read("iso.nc");
  ASSERT_EQ(iso.size(), program.size());
  // Each byte must equal the char_codes ISO mapping, so the command uses the same table as the
  // core.
  for (size_t i = 0; i < iso.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(iso[i]),
              ToMachine(kCodeIso, static_cast<unsigned char>(program[i])));

  // With no file names it reads stdin and writes stdout; code names are accepted in lower case as
  // well.
  ProcessResult back = Tavo({"codes", "--from", "iso", "--to", "ascii"}, iso);
  EXPECT_EQ(back.exitCode, 0);
  EXPECT_EQ(back.out, program);

  // "-" as the output file sends the EIA bytes to stdout, which are fed back in for the round
  // trip.
  ProcessResult eia = Tavo({"codes", "--from", "ASCII", "--to", "EIA", in, "-"});
  ProcessResult eiaBack = Tavo({"codes", "--from", "EIA", "--to", "ASCII"}, eia.out);
  // EIA tape has no LF: the block ends with CR alone, and LF goes out as the
  // no-code byte that reads back as "*".
  std::string expected = program;
  std::replace(expected.begin(), expected.end(), '\n', '*');
  EXPECT_EQ(eiaBack.out, expected);

  // A missing input file is a run failure, exit 1, not a usage error.
  ProcessResult missing = Tavo({"codes", "--from", "ISO", "--to", "ASCII", dir_ / "nei.nc"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Kan ikke \xC3\xA5pne"), std::string::npos) << missing.err;
}

TEST_F(TavoCommand, NameShowsWhatTheRulesFind) {
  // Ext gives the name its extension and Hent sets machine 2's fetch keyword, so machine 1 keeps
  // the default one.
  std::string ini = dir_.Write("Tavo.ini", "[Program]\r\nExt=.nc\r\n[Maskin2]\r\nHent=HENT\r\n");
  std::string program = dir_.Write("p.nc", "%\r\nO1001 (Aksel-2)\r\nN10 G00\r\nM30\r\n");
  struct Row {
    std::vector<std::string> args;
    std::string name, found, mode;
  } rows[] = {
      // M30 is the default fetch keyword: a short text holding it is a request.
      {{"--machine", "1"}, "AKSEL-2.NC", "ja", "henting"},
      // Without the fetch keyword the text is a program to store, named
      // after the store code "(".
      {{"--machine", "2"}, "AKSEL-2.NC", "ja", "lagring"},
      {{"--mode", "directory"}, "0000", "nei", "katalog"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{ini, "name", program};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProcessResult r = Tavo(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("navn: " + row.name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("funnet: " + row.found + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modus: " + row.mode + "\n"), std::string::npos) << r.out;
    // Every row reports the name as primary.
    EXPECT_NE(r.out.find("prim\xC3\xA6r: ja\n"), std::string::npos) << r.out;
  }
  // A missing file argument and machine 101 are usage errors, exit 2; a missing program file is a
  // run failure, exit 1.
  EXPECT_EQ(Tavo({ini, "name"}).exitCode, 2);
  EXPECT_EQ(Tavo({ini, "name", program, "--machine", "101"}).exitCode, 2);
  EXPECT_EQ(Tavo({ini, "name", dir_ / "mangler.nc"}).exitCode, 1);
}

TEST_F(TavoCommand, HeadlessServerRunsOnceAndStopsOnSignal) {
  std::string ini = dir_.Write(
      "Tavo.ini",
      "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n");
  // A fresh server is started for each signal, so both end the program with code 0.
  for (int sig : {SIGTERM, SIGINT}) {
    test::BackgroundProcess server(bin_, {ini, "--headless"}, env_, dir_ / "server.out");
    ASSERT_TRUE(server.WaitForOutput("kj\xC3\xB8rer uten vindu", 10s)) << server.Output();

    // A second copy on the same ini exits 1 with a message on stderr, and the running server notes
    // the attempted new start in its own output.
    ProcessResult second = Tavo({ini, "--headless"});
    EXPECT_EQ(second.exitCode, 1) << "a second copy is a failure to whoever started it";
    EXPECT_NE(second.err.find("kj\xC3\xB8rer allerede"), std::string::npos) << second.err;
    EXPECT_TRUE(server.WaitForOutput("ny start", 5s)) << server.Output();

    server.Signal(sig);
    EXPECT_EQ(server.Wait(10s), 0);
    EXPECT_NE(server.Output().find("stoppet"), std::string::npos) << server.Output();
  }
}

TEST_F(TavoCommand, HeadlessServerEndsWhenTheIniFileIsMissing) {
  // Nothing names an ini file: the default one is asked for and, with no one
  // to answer Yes, the program ends.
  ProcessResult r = Tavo({"--headless"});
  // The default ini file is named in the error, though no argument named it.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Mangler konfigurasjonsfilen"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Tavo.ini"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavo
