// tavo FILE.ini config check: each kind of finding with its exact line and
// exit code, and the ini files the project ships or runs the server on
// passing the check (which shows the key tables complete).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;
using ConfigCheck = test::ProgramFixture;

// Searching resumes just past the inserted text (at + to.size()), so a replacement that contains
// the searched text is not replaced again. For example, Replace("ab", "a", "aa") gives "aab" and
// stops.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Two machines on lines, written as shops write them: letter case mixed,
// blanks around "=", quotes, a hexadecimal number, a directory whose letter
// case differs from the disk's, the second machine on its default port.
constexpr char kClean[] =
    "[Program]\r\n"
    "Maskiner=2\r\n"
    "\r\n"
    "[Maskin1]\r\n"
    "Protokoll=Standard\r\n"
    "Port=COM1\r\n"
    "Katalog=@DIR@/nc1/\r\n"
    "StoppKode=%\r\n"
    "\r\n"
    "[maskin2]\r\n"
    "protokoll = \"okuma\"\r\n"
    "KATALOG=@DIR@/NC2/\r\n"
    "BackupFiles=$3\r\n"
    "OkumaNavn = 0x10\r\n"
    "\r\n"
    "[COM1]\r\n"
    "; Baud=1200 for the old control\r\n"
    "Enhet=/dev/null\r\n"
    "Baud=9600\r\n"
    "XonXoff=true\r\n"
    "Paritet=Even\r\n"
    "[com4]\r\n"
    "Bit=7\r\n"
    "HandShake=0\r\n";

TEST_F(ConfigCheck, EachFindingIsOneLineWithItsSectionKeyAndLine) {
  // Both machine directories must exist, or the clean row would report a missing directory.
  ASSERT_EQ(::mkdir((dir_ / "nc1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "nc2").c_str(), 0755), 0);
  // The @DIR@ marker becomes the test directory, so the Katalog values point at the directories
  // just made.
  const std::string clean = Replace(kClean, "@DIR@", dir_.path());
  struct Row {
    const char* what;
    std::string ini;
    std::string lines;  // the findings, without the summary
    int exitCode;
  } rows[] = {
      {"clean", clean, "", 0},
      {"misspelt key", Replace(clean, "Protokoll=Standard", "Protokol=Standard"),
       "linje 5: FEIL [Maskin1] Protokol: ukjent nøkkel - mente du Protokoll?\n", 1},
      {"wrong types",
       Replace(Replace(clean, "Baud=9600", "Baud=96OO"), "XonXoff=true", "XonXoff=yes"),
       "linje 19: FEIL [COM1] Baud: verdien \"96OO\" er ikke et heltall (standardverdien "
       "brukes)\n"
       "linje 20: FEIL [COM1] XonXoff: verdien \"yes\" er ikke True, False, 1 eller 0 (leses "
       "som False)\n",
       1},
      {"out of range", Replace(Replace(clean, "Maskiner=2", "Maskiner=101"), "Bit=7", "Bit=9"),
       "linje 2: FEIL [Program] Maskiner: verdien \"101\" er større enn 100 (gyldig 1-100)\n"
       "linje 23: FEIL [com4] Bit: verdien \"9\" er større enn 8 (gyldig 5-8)\n",
       1},
      {"shared port", Replace(clean, "Port=COM1", "Port=com4"),
       "linje 10: FEIL [Maskin2] Port: standardporten COM4 (COM og maskinnummeret + 2) brukes "
       "også av Maskin1\n",
       1},
      {"shared device", Replace(clean, "HandShake=0", "HandShake=0\r\nEnhet=/dev/null"),
       "linje 25: FEIL [com4] Enhet: enheten /dev/null brukes også av porten COM1 (Maskin1)\n", 1},
      {"missing directory", Replace(clean, "/nc1/", "/finnes-ikke/"),
       "linje 7: FEIL [Maskin1] Katalog: katalogen finnes ikke: " + dir_.path() + "/finnes-ikke/\n",
       1},
      {"key of another protocol", Replace(clean, "StoppKode=%", "OkumaNavn=8"),
       "linje 8: ADVARSEL [Maskin1] OkumaNavn: nøkkelen hører til OKUMA, ikke til protokollen "
       "STANDARD; den leses ikke\n",
       0},
      {"port key in a machine section", Replace(clean, "StoppKode=%", "Baud=4800"),
       "linje 8: ADVARSEL [Maskin1] Baud: nøkkelen hører til portseksjonen [COM1] og leses ikke "
       "i maskinens seksjon\n",
       0},
      {"every finding, not only the first",
       Replace(Replace(Replace(clean, "StoppKode=%", "StopKode=%"), "Bit=7", "Bit=4"),
               "BackupFiles=$3", "BackupFiles=tre"),
       "linje 8: FEIL [Maskin1] StopKode: ukjent nøkkel - mente du StoppKode?\n"
       "linje 13: FEIL [maskin2] BackupFiles: verdien \"tre\" er ikke et heltall "
       "(standardverdien brukes)\n"
       "linje 23: FEIL [com4] Bit: verdien \"4\" er mindre enn 5 (gyldig 5-8)\n",
       1},
      {"a section or key written twice", clean + "[Maskin1]\r\nNavn=X\r\n[COM1]\r\nbaud=1200\r\n",
       "linje 25: ADVARSEL [Maskin1]: seksjonen står også på linje 4; bare den første leses\n"
       "linje 27: ADVARSEL [COM1]: seksjonen står også på linje 16; bare den første leses\n",
       0},
  };
  // Every row overwrites the same Tavo.ini, so the summary line always names one path.
  for (const Row& row : rows) {
    const std::string ini = dir_.Write("Tavo.ini", row.ini);
    const std::string before = row.ini;
    ProcessResult r = Tavo({ini, "config", "check"});
    // The expected summary counts are derived from the expected lines rather than written out.
    // ++at steps past each match. For example, the "every finding" row gives "3 feil, 0
    // advarsler".
    int errors = 0, warnings = 0;
    for (size_t at = 0; (at = row.lines.find(": FEIL ", at)) != std::string::npos; ++at)
      ++errors;
    for (size_t at = 0; (at = row.lines.find(": ADVARSEL ", at)) != std::string::npos; ++at)
      ++warnings;
    // "advarsel" is singular only for exactly one warning; zero takes the plural.
    const std::string summary = ini + ": " + std::to_string(errors) + " feil, " +
                                std::to_string(warnings) +
                                (warnings == 1 ? " advarsel" : " advarsler") + "\n";
    // stdout must be exactly the findings in file order, then the summary, with nothing else.
    EXPECT_EQ(r.out, row.lines + summary) << row.what;
    EXPECT_EQ(r.exitCode, row.exitCode) << row.what << ": " << r.err;
    // A check only reads: the file must be byte for byte as written.
    EXPECT_EQ(test::ReadFileBytes(ini), before) << row.what << ": the file was changed";
  }
}

// The Katalog directory exists but is read-only, which is expected as a warning only, with exit
// code 0. The mode is restored afterwards so the directory can be removed.
TEST_F(ConfigCheck, ADirectoryTheUserCannotWriteIsAWarning) {
  // Root ignores the directory's write bits, so the warning would never appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ASSERT_EQ(::mkdir((dir_ / "nc1").c_str(), 0555), 0);
  const std::string ini = dir_.Write(
      "Tavo.ini", "[Program]\nMaskiner=1\n[Maskin1]\nKatalog=" + dir_.path() + "/nc1/\n");
  ProcessResult r = Tavo({ini, "config", "check"});
  EXPECT_EQ(r.out,
            "linje 4: ADVARSEL [Maskin1] Katalog: brukeren som kjører tavo kan ikke skrive i "
            "katalogen: " +
                dir_.path() + "/nc1/\n" + ini + ": 0 feil, 1 advarsel\n");
  EXPECT_EQ(r.exitCode, 0);
  ::chmod((dir_ / "nc1").c_str(), 0755);
}

// An ini that does not exist is a failure (exit code 1) with the reason on stderr, not an empty
// set of findings.
TEST_F(ConfigCheck, AFileThatIsNotThereIsAFailure) {
  ProcessResult r = Tavo({dir_ / "Mangler.ini", "config", "check"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("finnes ikke"), std::string::npos) << r.err;
}

// The sample the package installs, with its machine directories made.
TEST_F(ConfigCheck, ThePackagedSampleHasNoErrors) {
  // TAVO_SOURCE_DIR comes from the build. The empty check stops a missing sample from passing as
  // zero findings.
  std::string text = test::ReadFileBytes(std::string(TAVO_SOURCE_DIR) + "/packaging/Tavo.ini");
  ASSERT_FALSE(text.empty());
  // The sample's directories are the package's; here they lie in the test's
  // directory.
  text = Replace(text, "/var/lib/tavo/", dir_.path() + "/");
  // The sample's directories are made under the test directory, so Katalog checks find them.
  for (const char* d : {"nc", "nc/Maskin1", "nc/Maskin2"})
    ASSERT_EQ(::mkdir((dir_ / d).c_str(), 0755), 0);
  const std::string ini = dir_.Write("Tavo.ini", text);
  ProcessResult r = Tavo({ini, "config", "check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, ini + ": 0 feil, 0 advarsler\n");
}

// The ini file scripts/demo writes, taken from the script itself.
TEST_F(ConfigCheck, TheDemoIniHasNoErrors) {
  const std::string script = test::ReadFileBytes(std::string(TAVO_SOURCE_DIR) + "/scripts/demo");
  // The ini is taken from the heredoc between "<<INI" and the line "INI". begin + 6 skips "<<INI"
  // and its newline, and end + 1 keeps the last line's newline.
  const size_t begin = script.find("<<INI\n"), end = script.find("\nINI\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string text = script.substr(begin + 6, end + 1 - (begin + 6));
  // The script's $demo variable is replaced by the test directory, whose subdirectories are made
  // next.
  text = Replace(text, "$demo", dir_.path());
  for (const char* d : {"nc", "nc/Maskin1", "nc/Maskin2", "nc/Maskin3", "log"})
    ASSERT_EQ(::mkdir((dir_ / d).c_str(), 0755), 0);
  const std::string ini = dir_.Write("Tavo.ini", text);
  ProcessResult r = Tavo({ini, "config", "check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, ini + ": 0 feil, 0 advarsler\n");
}

TEST_F(ConfigCheck, TheServerWarnsOfTheFindingsAtStartAndRunsAllTheSame) {
  ASSERT_EQ(::mkdir((dir_ / "nc1").c_str(), 0755), 0);
  // A pseudo-terminal serves as COM3's device so the port opens and the server keeps running until
  // the time-out.
  const std::string pty = Pty();
  ASSERT_FALSE(pty.empty());
  const std::string ini = dir_.Write(
      "Tavo.ini", "[FTPServer]\nAktiv=False\n[Program]\nMaskiner=1\nTemp=" + dir_.path() +
                      "/\n[Maskin1]\nKatalog=" + dir_.path() +
                      "/nc1/\nProtokol=Standard\nPort=COM3\n[COM3]\nEnhet=" + pty +
                      "\nTimeMultiplier=50\n");
  // The server runs until it is stopped; the time-out ends it here.
  ProcessResult r = Tavo({ini, "--headless"}, {}, std::chrono::seconds(3));
  // The finding has the same text as "config check" prints, after the ini path.
  EXPECT_NE(r.err.find(ini + ": linje 8: FEIL [Maskin1] Protokol: ukjent nøkkel - mente du "
                             "Protokoll?"),
            std::string::npos)
      << r.err;
  // The startup message on stdout shows the server ran despite the error.
  EXPECT_NE(r.out.find("Rul-Tavo kjører uten vindu"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavo
