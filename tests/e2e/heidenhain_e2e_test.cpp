// The Heidenhain line protocol end to end: the real tavo with tavo-sim
// playing the control over a pseudo-terminal, checking the bytes on the
// wire both ways and what lands on disk.

#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "protocols/heidenhain/block_codec.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::ReadFile;
using heidenhain::FrameBlock;

const std::string kAck = "\x06", kNak = "\x15", kEtx = "\x03";

std::string Block(const std::string& text) {
  return FrameBlock(text, false);
}

class HeidenhainE2e : public e2e::TavoE2e {
 protected:
  // A Heidenhain machine whose programs have the type letter H as suffix.
  // The waits between blocks allow for a loaded machine.
  static e2e::Machine Control(const std::string& script, const std::string& keys = "") {
    return {"Protokoll=HEIDENHAIN\r\nExt=.H\r\n" + keys,
            "XonXoff=False\r\nTimeMultiplier=200\r\nTimeOut=5\r\n",
            {},
            script};
  }
};

// The control hands a program over: each line in a block with its check
// byte ("AA" goes with a padding space, its check would be 0x15), the third
// first with a wrong check byte, answered with NAK and sent again. The PC
// stores the program and then tells the control "FIL LAGRET".
TEST_F(HeidenhainE2e, AnUploadIsStoredAndAcknowledgedBlockByBlock) {
  dir_.Write("up.h", "0 BEGIN PGM 1234 MM\r\nAA\r\n2 L X+10\r\n3 END PGM 1234 MM\r\n");
  const std::string wire = dir_ / "wire.bin";
  Start({Control("heidenhain upload " + (dir_ / "up.h") +
                     " 1234 --bad-check 3 --message \"FIL "
                     "LAGRET\" --wire " +
                     wire + "\n",
                 "Melding=True\r\n")});
  ASSERT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_EQ(ReadFile(Nc(1) + "1234.H"),
            "0 BEGIN PGM 1234 MM\r\nAA\r\n2 L X+10\r\n3 END PGM 1234 MM\r\n");
  // ACK for the command and each line, NAK for the bad block, then the
  // message.
  EXPECT_EQ(ReadFile(wire), kAck + kAck + kAck + kNak + kAck + kAck + Block("FIL LAGRET"));
  EXPECT_TRUE(Saw(1, "melding", "Program lagret")) << Out();
}

// The control asks for a program: one block per line, ETX at the end; a
// line the control refuses with NAK goes again.
TEST_F(HeidenhainE2e, ADownloadGoesOutInBlocksAndARefusedLineAgain) {
  dir_.Write("nc1/12.H", "0 BEGIN PGM 12 MM\r\nAA\r\n2 END PGM 12 MM\r\n");
  const std::string wire = dir_ / "wire.bin", got = dir_ / "got.h";
  Start({Control("heidenhain download 12 " + got + " --nak 2 --wire " + wire + "\n")});
  ASSERT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_EQ(ReadFile(wire), kAck + Block("0 BEGIN PGM 12 MM") +
                                "\x02"
                                "AA \x17\x35" +
                                "\x02"
                                "AA \x17\x35" +
                                Block("2 END PGM 12 MM") + kEtx);
  EXPECT_EQ(ReadFile(got), "0 BEGIN PGM 12 MM\r\nAA\r\n2 END PGM 12 MM\r\n");
  EXPECT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
}

// Without a name the control reads the whole directory, in the order of
// the names right-aligned.
TEST_F(HeidenhainE2e, TheWholeDirectoryGoesInRightAlignedOrder) {
  for (const char* n : {"1", "20", "3"})
    dir_.Write(std::string("nc1/") + n + ".H", std::string("0 BEGIN PGM ") + n + " MM\r\n");
  const std::string got = dir_ / "all.h";
  Start({Control("heidenhain download --all " + got + "\n")});
  ASSERT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_EQ(ReadFile(got), "0 BEGIN PGM 1 MM\r\n0 BEGIN PGM 3 MM\r\n0 BEGIN PGM 20 MM\r\n");
}

// A name that climbs out of the machine's directory gets nothing but the
// end, though the file it names exists.
TEST_F(HeidenhainE2e, ANameOutsideTheDirectoryGetsNothing) {
  dir_.Write("SECRET.H", "0 BEGIN PGM SECRET MM\r\n");
  const std::string wire = dir_ / "wire.bin", got = dir_ / "got.h";
  Start({Control("heidenhain download ..\\SECRET " + got + " --wire " + wire + "\n")});
  ASSERT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_EQ(ReadFile(wire), kAck + kEtx);
  EXPECT_EQ(ReadFile(got), "");
}

// ESC O D: the listing of the machine's directory in the Heidenhain layout.
TEST_F(HeidenhainE2e, TheDirectoryRequestIsAnsweredWithTheListing) {
  dir_.Write("nc1/1.H", "0 BEGIN PGM 1 MM\r\n");
  const std::string got = dir_ / "list.txt";
  Start({Control("heidenhain list " + got + "\n", "DirFilType=HEIDENHAIN\r\nMaxNull=0\r\n")});
  ASSERT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  // The second line names the directory in its short form (the test's
  // directory differs from run to run).
  const std::string list = ReadFile(got);
  const size_t second = list.find("\r\n\f"), third = list.find("\r\n", second + 2);
  ASSERT_NE(third, std::string::npos) << list;
  EXPECT_EQ(list.substr(0, second + 3), "O D\r\n\f");
  EXPECT_NE(list.find("NC1", second), std::string::npos) << list;
  EXPECT_EQ(list.substr(third),
            "\r\nFILENAME             SECTORS   START\r\n"
            "H1                           1      0\r\n"
            "FREE:   999\r\nUSED:     1\r\n");
  EXPECT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
}

// Text that does not begin with a command is a program punched line by
// line; two sent one after the other are stored both.
TEST_F(HeidenhainE2e, PlainLinesAreReceivedProgramByProgram) {
  dir_.Write("two.nc", e2e::kProgram + "%\r\n(O5678)\r\nG0 X0\r\nG1 X5\r\nG1 X6\r\nM30\r\n%\r\n");
  Start({Control("punch " + (dir_ / "two.nc") + "\n" + e2e::kStay, "StoppKode=%\r\n")});
  ASSERT_TRUE(
      WaitForFile(Nc(1) + "O5678.H", "%\r\n(O5678)\r\nG0 X0\r\nG1 X5\r\nG1 X6\r\nM30\r\n%\r\n"))
      << Out();
  EXPECT_EQ(ReadFile(Nc(1) + "O1234.H"), e2e::kProgram);
}

// A program far larger than the rest goes out line by line from the file:
// tavo's memory after it is about what it is after a small one.
TEST_F(HeidenhainE2e, ALargeProgramGoesOutInConstantMemory) {
  const std::string line = "L X+12.345 Y+67.890 Z-1.000 F1200\r\n";
  std::string small = "0 BEGIN PGM 1 MM\r\n", large = small;
  while (large.size() < 1024 * 1024)
    large += line;
  dir_.Write("nc1/1.H", small);
  dir_.Write("nc1/2.H", large);
  long peak[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string got = dir_ / ("got" + std::to_string(i) + ".h");
    const auto started = Clock::now();
    Start({Control("heidenhain download " + std::to_string(i + 1) + " " + got + "\n")});
    ASSERT_EQ(SimDone(1, 300s), 0) << SimLog(1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
    peak[i] = tavo_->PeakRssKb();
    EXPECT_EQ(ReadFile(got), i == 0 ? small : large);
    RecordProperty(i == 0 ? "small_ms" : "large_ms", std::to_string(took.count()));
    ASSERT_EQ(Stop(), 0);
    StopSims();
  }
  EXPECT_LT(peak[1], peak[0] + 1536) << "peak kB small: " << peak[0] << ", large: " << peak[1];
  RecordProperty("peak_kb_small", std::to_string(peak[0]));
  RecordProperty("peak_kb_large", std::to_string(peak[1]));
}

}  // namespace
}  // namespace tavo
