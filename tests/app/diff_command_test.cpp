// tavo diff: two versions of a program compared as NC code, through the
// real program: what it prints, its options and its exit codes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/version_store.h"
#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;

// Unlike the other commands, diff takes no ini file here, so Diff puts only "diff" before the
// arguments.
class DiffCommand : public test::ProgramFixture {
 protected:
  // Passes the arguments through unchanged after the subcommand name.
  ProcessResult Diff(const std::vector<std::string>& args) {
    std::vector<std::string> all{"diff"};
    all.insert(all.end(), args.begin(), args.end());
    return Tavo(all);
  }
};

TEST_F(DiffCommand, PrintsTheChangedBlocksAndASummary) {
  const std::string sent =
      dir_.Write("O1234.NC", "%\r\nN10 G0 X1.0\r\nN20 G1 Z-1. F200.\r\nN30 M30\r\n%\r\n");
  const std::string back =
      dir_.Write("O1234.MOT", "%\nN1 G0 X1.000\nN2 G1 Z-1. F150. (\xC3\x98KT)\nN3 M30\n%\n");
  ProcessResult r = Diff({sent, back});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "--- " + sent + "\n+++ " + back +
                       "\n"
                       "@@ -2,3 +2,3 @@\n"
                       " N10 G0 X1.0\n"
                       "-N20 G1 Z-1. F200.\n"
                       "+N2 G1 Z-1. F150. (\xC3\x98KT)\n"
                       " N30 M30\n"
                       "1 blokk endret p\xC3\xA5 maskinen\n");
  EXPECT_EQ(r.err, "");
}

// A and B differ in block numbers, in X by 0.0002 and in comments. By default one block differs
// (X); the M30 blocks do not. A tolerance of 0.001 absorbs the X difference. --med-nummer makes
// both blocks differ by their numbers. --med-kommentarer makes the comment difference count.
TEST_F(DiffCommand, OptionsDecideWhatCounts) {
  const std::string a = dir_.Write("A.NC", "N10 G0 X1.0004 (A)\nN20 M30\n");
  const std::string b = dir_.Write("B.NC", "N100 G0 X1.0006 (B)\nN110 M30\n");
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::string summary;
  } cases[] = {
      {{}, 1, "1 blokk endret p\xC3\xA5 maskinen\n"},
      {{"--toleranse", "0.001"}, 0, "Ingen endringer\n"},
      {{"--toleranse=0.001", "--med-nummer"}, 1, "2 blokker endret p\xC3\xA5 maskinen\n"},
      {{"--toleranse", "0.001", "--med-kommentarer"}, 1, "1 blokk endret p\xC3\xA5 maskinen\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{a, b};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = Diff(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.options) << r.err;
    EXPECT_TRUE(r.out.ends_with(c.summary)) << testing::PrintToString(c.options) << "\n" << r.out;
    // With no changes, the output is the summary alone, with no file header or hunk.
    if (c.exitCode == 0) {
      EXPECT_EQ(r.out, c.summary);
    }
  }
}

// Usage errors and unreadable inputs both end with code 2, and nothing is printed on stdout. A
// directory is refused as "no file". A negative tolerance and one with a decimal comma are both
// rejected.
TEST_F(DiffCommand, AFaultEndsWithCode2AndANorwegianMessage) {
  const std::string a = dir_.Write("A.NC", "G0\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what stderr says
  } cases[] = {
      {{a, dir_ / "MANGLER.NC"}, "tavo: " + dir_ / "MANGLER.NC" + " finnes ikke\n"},
      {{dir_.path(), a}, "tavo: " + dir_.path() + " er ingen fil\n"},
      {{a}, "diff trenger to filer"},
      {{a, a, a}, "ukjent argument"},
      {{a, a, "--toleranse", "-1"}, "--toleranse må være et tall"},
      {{a, a, "--toleranse", "0,5"}, "--toleranse må være et tall"},
      {{a, a, "--bogus"}, "ukjent argument: --bogus"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Diff(c.args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }
  ProcessResult help = Diff({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Bruk: tavo [FIL.ini] diff A B"), std::string::npos);
}

// A version in the store is named by its hash or the first digits of it.
TEST_F(DiffCommand, ComparesAVersionFromTheStore) {
  const std::string storeDir = dir_ / "versjoner";
  const std::string ini = dir_.Write("Tavo.ini", "[Versjoner]\nKatalog=" + storeDir + "\n");
  VersionStore store(storeDir);
  std::string error, hash;
  ASSERT_TRUE(store.Start(error)) << error;
  ASSERT_TRUE(store.Put(dir_.Write("SENDT.NC", "G0 X1.\nM30\n"), hash, error)) << error;
  const std::string now = dir_.Write("O1.NC", "G0 X2.\nM30\n");

  ProcessResult r = Tavo({ini, "diff", hash.substr(0, 8), now});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "--- " + hash + "\n+++ " + now +
                       "\n@@ -1,2 +1,2 @@\n-G0 X1.\n+G0 X2.\n M30\n"
                       "1 blokk endret p\xC3\xA5 maskinen\n");
  // X1. and X1.0 are equal as numbers, so this comparison finds no change and gives exit code 0.
  r = Tavo({ini, "diff", hash, dir_.Write("O2.NC", "G0 X1.0\nM30\n")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Digits that match no version are a missing file.
  r = Tavo({ini, "diff", "abcdef12", now});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("abcdef12 finnes ikke"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavo
