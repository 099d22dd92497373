// The command-line conventions a shop's IT person expects of a Linux server:
// --version, --opt=value, a clear word when the ini file is not first, exit
// codes that say what happened, a display that does not answer, and
// diagnostic commands that change nothing on disk.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;
using namespace std::chrono_literals;

using Conventions = test::ProgramFixture;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST_F(Conventions, VersionAndOptionsWithAnEqualsSign) {
  std::string ini =
      dir_.Write("Tavo.ini", "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=3\r\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // the whole of standard output; nullptr: only its start
    const char* outStart;
  } cases[] = {
      {{"--version"}, 0, nullptr, "tavo 0."},
      {{ini, "--version"}, 0, nullptr, "tavo 0."},
      {{ini, "config", "get", "Program", "Maskiner", "--as=int"}, 0, "3\n", ""},
      {{ini, "config", "get", "Program", "Mangler", "--as=int", "--default=7"}, 0, "7\n", ""},
      {{ini, "config", "get", "Program", "Mangler", "--as=string", "--default=a=b"},
       0,
       "a=b\n",
       ""},
      {{ini, "config", "get", "Program", "Maskiner", "--as", "int"}, 0, "3\n", ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = Tavo(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << r.err;
    if (c.out)
      EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    else
      EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
  }
}

TEST_F(Conventions, AnIniFileAfterOtherArgumentsIsNamedAsSuch) {
  std::string ini = dir_.Write("Tavo.ini", "[FTPServer]\r\nAktiv=False\r\n[Program]\r\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--headless", ini}, {"config", ini, "where"}}) {
    ProcessResult r = Tavo(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("ini-filen m\xC3\xA5 v\xC3\xA6re f\xC3\xB8rste argument"),
              std::string::npos)
        << r.err;
  }
  // Any other stray argument is still just unknown.
  ProcessResult r = Tavo({ini, "--headles"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("ukjent argument: --headles"), std::string::npos) << r.err;
}

TEST_F(Conventions, AMissingIniFileIsAFailureOfConfigWhereAndGet) {
  // Drive C is mapped into the test's directory, so the default ini file's
  // host path is known.
  dir_.Write("registry/machine.ini", "[Stasjoner]\r\nC=" + dir_.path() + "/c\r\n");
  std::string hostIni = dir_.path() + "/c/Tavo/Tavo.ini";
  ProcessResult where = Tavo({"config", "where"});
  EXPECT_EQ(where.exitCode, 1);
  EXPECT_NE(where.out.find("IniFileName=C:\\Tavo\\Tavo.ini\n  -> " + hostIni + " (finnes ikke)\n"),
            std::string::npos)
      << where.out;
  EXPECT_NE(where.err.find("finnes ikke"), std::string::npos) << where.err;

  ProcessResult get = Tavo({"config", "get", "Program", "Maskiner", "--as", "int"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_EQ(get.out, "") << "no made-up value";
  EXPECT_NE(get.err.find("--default"), std::string::npos) << get.err;

  ProcessResult withDefault =
      Tavo({"config", "get", "Program", "Maskiner", "--as", "int", "--default", "1"});
  EXPECT_EQ(withDefault.exitCode, 0) << withDefault.err;
  EXPECT_EQ(withDefault.out, "1\n");

  // Once the file is there, where shows it and succeeds.
  dir_.Write("c/tavo/tavo.ini", "[FTPServer]\r\nAktiv=False\r\n[Program]\r\n");
  ProcessResult found = Tavo({"config", "where"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find("/c/tavo/tavo.ini (finnes)\n"), std::string::npos) << found.out;
}

TEST_F(Conventions, ReadOnlyCommandsWriteNoRegistryKey) {
  std::string ini =
      dir_.Write("Tavo.ini", "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n");
  std::string program = dir_.Write("P1.NC", "%\r\nO1234\r\nM30\r\n%\r\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "where"},
           {ini, "config", "where"},
           {ini, "config", "get", "Program", "Maskiner", "--as", "int"},
           {ini, "name", program},
           {ini, "format", program, "--out", dir_ / "ut.nc"}}) {
    ProcessResult r = Tavo(args);
    EXPECT_NE(r.exitCode, 2) << testing::PrintToString(args) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "registry")) << testing::PrintToString(args);
  }
}

TEST_F(Conventions, AFileThatCannotBeOpenedIsReportedWithTheReason) {
  std::string ini = dir_.Write("Tavo.ini", "[FTPServer]\r\nAktiv=False\r\n[Program]\r\n");
  dir_.Write("katalog/x", "");
  struct Case {
    const char* command;
    std::string file;
    const char* reason;
  } cases[] = {
      {"name", dir_ / "nope.nc", "No such file or directory"},
      {"format", dir_ / "nope.nc", "No such file or directory"},
      {"name", dir_ / "katalog", "Is a directory"},
      {"format", dir_ / "katalog", "Is a directory"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Tavo({ini, c.command, c.file});
    EXPECT_EQ(r.exitCode, 1) << c.command << " " << c.file;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.command << ": " << r.err;
  }
}

TEST_F(Conventions, ADisplayThatDoesNotAnswerRunsTheServerWithoutAWindow) {
  // The machine's port is missing: its channel ends, and with it the program.
  std::string ini = dir_.Write(
      "Tavo.ini",
      "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nPort=COM9\r\n"
      "[COM9]\r\nEnhet=" +
          (dir_ / "mangler") + "\r\n");
  auto env = env_;
  env["DISPLAY"] = ":9876";
  env["WAYLAND_DISPLAY"] = "";
  env["QT_QPA_PLATFORM"] = "";
  ProcessResult r = test::RunProcess(bin_, {ini}, env, {}, 30s);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kj\xC3\xB8rer uten vindu"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, "svarer ikke"), 1u) << r.err;
  EXPECT_NE(r.err.find("<4>tavo: skjermen DISPLAY=:9876 svarer ikke"), std::string::npos) << r.err;
}

TEST_F(Conventions, ServerLinesCarryTheirPriorityToTheJournal) {
  // Standard output and error are pipes here, as they are under systemd
  // (JOURNAL_STREAM): every line the server prints starts with its priority.
  std::string ini = dir_.Write(
      "Tavo.ini",
      "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nPort=COM9\r\n"
      "[COM9]\r\nEnhet=" +
          (dir_ / "mangler") + "\r\n");
  auto env = env_;
  env["JOURNAL_STREAM"] = "8:12345";
  ProcessResult r = test::RunProcess(bin_, {ini, "--headless"}, env, {}, 30s);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("<6>Rul-Tavo kj\xC3\xB8rer uten vindu"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<6>Rul-Tavo stoppet."), std::string::npos) << r.out;
  // Every line of both streams has one.
  for (const std::string* text : {&r.out, &r.err}) {
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      std::string line = text->substr(start, end - start);
      EXPECT_TRUE(line.starts_with("<3>") || line.starts_with("<4>") || line.starts_with("<6>"))
          << line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // An ini file that does not exist is a failure, at error priority.
  ProcessResult missing =
      test::RunProcess(bin_, {dir_ / "mangler.ini", "--headless"}, env, {}, 30s);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("<3>tavo: ini-filen"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tavo
