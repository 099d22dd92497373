// tavo format: a program as a machine would receive it, through the real
// program.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;

// Machine 1 sends unconverted through COM7, whose blocks end in "*" CR LF.
// Machine 2 is a Fanuc control on its default port COM4, padding its blocks
// to an even length.
constexpr char kIni[] =
    "[Program]\r\n"
    "SysExt=.SPR\r\n"
    "[Maskin1]\r\n"
    "FilFormat=Standard\r\n"
    "Port=com7\r\n"
    "[COM7]\r\n"
    "EOB=*[CR][LF]\r\n"
    "[Maskin2]\r\n"
    "FilFormat=fanuc\r\n"
    "[COM4]\r\n"
    "TVCheck=True\r\n";

class FormatCommand : public test::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    ini_ = dir_.Write("Tavo.ini", kIni);
  }

  ProcessResult Format(const std::vector<std::string>& args) {
    std::vector<std::string> all{ini_, "format"};
    all.insert(all.end(), args.begin(), args.end());
    return Tavo(all);
  }

  // Temporary files the command left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    HostFs::FindFiles(dir_ / "tavo-*", names, true);
    return names;
  }

  std::string ini_;
};

TEST_F(FormatCommand, AppliesTheFormatAndThePortsLineEnds) {
  // Windows-1252 text goes out byte for byte.
  std::string program = "%\r\nO1234 (R\xC5)\r\n\r\nN10 G00\nM30\r\n";
  struct Case {
    const char* name;
    std::string file, machine, out;
  } cases[] = {
      {"custom EOB, one per run of line ends", "p.nc", "1",
       "%*\r\nO1234 (R\xC5)*\r\nN10 G00*\r\nM30*\r\n"},
      // ":1234 (R\xC5)" has 10 bytes and needs no blank; the odd blocks get one.
      {"Fanuc format and even blocks", "p.nc", "2", "% \r\n:1234 (R\xC5)\r\nN10 G00 \r\nM30 \r\n"},
      // A system program is sent as binary: neither format nor line ends.
      {"system program unchanged", "p.spr", "2", program},
  };
  for (const auto& c : cases) {
    std::string path = dir_.Write(c.file, program);
    ProcessResult r = Format({path, "--machine", c.machine});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(dir_.Read(c.file), program) << c.name << ": the stored file is never changed";
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(FormatCommand, StreamsLargeProgramsToAFile) {
  // Runs of CR and LF fall across every read boundary.
  std::string program, expected;
  for (int i = 0; i < 100000; ++i) {
    std::string block = "N" + std::to_string(i) + " X1";
    program += block + (i % 3 == 0 ? "\r\n\r\n" : "\r\n");
    expected += block + "*\r\n";
  }
  std::string path = dir_.Write("big.nc", program);
  ProcessResult r = Format({path, "--out", dir_ / "ut.nc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir_.Read("ut.nc") == expected);
}

TEST_F(FormatCommand, FailuresAndBadUsage) {
  std::string path = dir_.Write("p.nc", "O1\r\n");
  ProcessResult missing = Format({dir_ / "mangler.nc", "--machine", "2"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("tavo: Kan ikke \xC3\xA5pne"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // The output would truncate the program before it is read.
  ProcessResult same = Format({path, "--out", path});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_EQ(dir_.Read("p.nc"), "O1\r\n");

  // The converted copy cannot be made.
  env_["TMPDIR"] = dir_ / "mangler";
  ProcessResult noTemp = Format({path, "--machine", "2"});
  EXPECT_EQ(noTemp.exitCode, 1);
  EXPECT_NE(noTemp.err.find("tavo: "), std::string::npos);
  env_["TMPDIR"] = dir_.path();

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {path, "--machine", "0"},
           {path, "--machine", "x"},
           {path, "--machine"},
           {path, "--out"},
           {path, "--bogus"},
           {path, path},
       }) {
    ProcessResult r = Format(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("Bruk: tavo"), std::string::npos) << r.err;
  }
  ProcessResult help = Format({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("format PROGRAM"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace tavo
