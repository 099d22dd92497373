// tavo tools: a register shown, the table a machine would get, the nominal
// import, through the real program.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host_fs.h"
#include "support/program_fixture.h"

namespace tavo {
namespace {

using test::ProcessResult;

// A mill register with tool 3: L = 100.25 (Real48 87 00 00 00 80 48),
// R = 4 (83 00 00 00 00 00), and tool 7 expired with L = R = 0.
std::string MillRegister() {
  // 104 zero bytes holding two records, one starting at offset 0 and one at offset 52.
  std::string r(104, '\0');
  const unsigned char tool3[] = {3, 0, 0, 0, 0x87, 0, 0, 0, 0x80, 0x48, 0x83, 0, 0, 0, 0, 0};
  // The tool 3 bytes overwrite the start of the first record.
  r.replace(0, sizeof tool3, reinterpret_cast<const char*>(tool3), sizeof tool3);
  r[52] = 7;
  // Only the number and one byte of the second record are set; the show test reads this as tool 7
  // expired with L and R still zero.
  r[52 + 28] = 1;
  return r;
}

class ToolsCommand : public test::ProgramFixture {
 protected:
  // Machine 1 uses FANUC and names the register; machine 2 uses PHILIPSFRES and names none, so
  // tables for machine 2 need --register.
  void SetUp() override {
    ProgramFixture::SetUp();
    reg_ = dir_.Write("M1.TDM", MillRegister());
    ini_ = dir_.Write("Tavo.ini", "[Maskin1]\r\nToolProtokoll=FANUC\r\nToolReg=" + reg_ +
                                      "\r\n[Maskin2]\r\nToolProtokoll=PHILIPSFRES\r\n");
  }
  // Puts the ini path and "tools" in front of the given arguments.
  ProcessResult Tools(const std::vector<std::string>& args) {
    std::vector<std::string> all{ini_, "tools"};
    all.insert(all.end(), args.begin(), args.end());
    return Tavo(all);
  }
  std::string ini_, reg_;
};

TEST_F(ToolsCommand, ShowsARegisterOneRecordALine) {
  ProcessResult r = Tools({"show", reg_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "3 L=100.25 R=4 L2=0 R2=0 utgått=0 plass=0 N1=0 N2=0\n"
            "7 L=0 R=0 L2=0 R2=0 utgått=1 plass=0 N1=0 N2=0\n");
}

TEST_F(ToolsCommand, WritesTheTableTheMachineWouldGet) {
  ProcessResult r = Tools({"table", "--machine", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The FANUC table lists tool 3 as P03 and P23 and tool 7 as P07 and P27, with values in
  // thousandths: 100.25 becomes R100250 and 4 becomes R4000; the expired tool still gets lines
  // with R0.
  EXPECT_EQ(r.out,
            "%\r\n:5007\r\nG10 G90 P03 R100250\r\nG10 G90 P23 R4000\r\nG10 G90 P07 R0\r\n"
            "G10 G90 P27 R0\r\nM30\r\n%\r\n");

  r = Tools({"table", "--machine", "2", "--register", reg_, "--out", dir_ / "T.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The PHILIPSFRES output lists tool 3 only; the expired tool 7 is left out.
  EXPECT_EQ(dir_.Read("T.TXT"), "%TM\r\nT3 L100.250 R4.000 R1=0 G0\r\n");
}

TEST_F(ToolsCommand, ImportsTheNominalList) {
  dir_.Write("M1.SDV", "1;3;FRES;0;0;0;0;0;0;0\r\n");
  // The import takes M1.SDV, deletes it, and writes the register M1.MIL, which show then reads.
  ProcessResult r = Tools({"import", "--machine", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(HostFs::Exists(dir_ / "M1.SDV"));
  r = Tools({"show", dir_ / "M1.MIL"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the first 12 bytes are compared: tool 3 with its name.
  EXPECT_EQ(r.out.substr(0, 12), "3 navn=\"FRES");
}

TEST_F(ToolsCommand, ReportsWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    // 1 marks a command that could not be done, 2 an unknown subcommand; every case must leave a
    // message on stderr.
    int exitCode;
  } cases[] = {
      {{"show", dir_ / "X.TXT"}, 1},  // no register kind
      {{"show", dir_ / "NONE.TDM"}, 1},
      {{"table", "--machine", "2"}, 1},   // no register named
      {{"import", "--machine", "1"}, 1},  // no list
      {{"frobnicate"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProcessResult r = Tools(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
}  // namespace tavo
