// An Okuma control on LSV2 as a shop runs it: tavo headless with the
// machine's channel on a pseudo-terminal, and tavo-sim playing the control
// that drives the exchange (start sequence, listings, programs fetched and
// offered). Every byte tavo puts on the line is checked, and so is what
// each side keeps.

#include <sys/time.h>

#include <cctype>
#include <thread>

#include "core/notation.h"

#include "e2e_fixture.h"
#include "lsv2_wire.h"

namespace tavo::e2e {
namespace {

using namespace std::chrono_literals;

using namespace lsv2_wire;

class OkumaLsv2E2e : public TavoE2e {
 protected:
  // One Okuma machine; the control plays the steps (tavo-sim words).
  void StartControl(const std::string& steps, const std::string& keys = "",
                    const std::string& portKeys = "TimeMultiplier=200\r\n") {
    env_["TZ"] = "UTC";
    memory_ = dir_ / "memory";
    dir_.Write("memory/.keep", "");
    wire_ = dir_ / "wire.bin";
    log_ = dir_ / "control.log";
    listing_ = dir_ / "listing.txt";
    Machine m;
    m.keys = "Protokoll=OKUMALSV2\r\n" + keys;
    m.portKeys = "XonXoff=False\r\nTimeOut=3\r\n" + portKeys;
    m.script = "okuma --dir " + memory_ + " --log " + log_ + " --wire " + wire_ + " --listing " +
               listing_ + " " + steps + "\n";
    Start({m});
  }
  // A file of the machine's directory with its modification time, seconds
  // after 2026-03-05 07:00 UTC.
  void File(const std::string& name, const std::string& content, int seconds) {
    std::string path = dir_.Write("nc1/" + name, content);
    timeval times[2] = {{1772694000 + seconds, 0}, {1772694000 + seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  std::string memory_, wire_, log_, listing_;
};

TEST_F(OkumaLsv2E2e, StartSequenceAndFileNames) {
  StartControl("start names");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Oppstartssekvens slutt")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Filnavnsekvens")) << Out();
  // The machine directory as the settings give it (upper-cased).
  std::string directory = Nc(1);
  for (char& c : directory)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ReadFile(log_), "> PTCM\n< M RT\n> T NB\n< R CM00" + directory +
                                "\n> T NB\n< T FD\n> M OK\n> MCPM\n< M OK\n");
  EXPECT_EQ(ReadFile(wire_), kTaken + Sent("M RT") + kTaken + Sent("R CM00" + directory) + kTaken +
                                 Sent("T FD") + kTaken + kTaken + Sent("M OK"));
}

TEST_F(OkumaLsv2E2e, Listings) {
  for (int i = 0; i < 10; ++i)
    File("o100" + std::to_string(i) + ".min", std::string(static_cast<size_t>(10 * i), 'x'), i);
  File("A1.SUB", "12345", 60);
  File("A2.SUB", "", 3600);
  File("A3.SUB", "1", 86400);
  File("O2000.NC", "1", 0);
  StartControl(
      "list *.MIN,1,5 list *.SUB,1,5 list O1234.MIN,1,2 list \"..\\..\\*.MIN,1,5\" list "
      "O1003.MIN,1,5");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(SimDone(1, 40s), 0) << SimLog(1) << Out();
  const std::string minLines =
      "O1000.MIN        0 2026.03.05 07:00:00 00\n"
      "O1001.MIN       10 2026.03.05 07:00:01 00\n"
      "O1002.MIN       20 2026.03.05 07:00:02 00\n"
      "O1003.MIN       30 2026.03.05 07:00:03 00\n";
  const std::string subLines =
      "A1.SUB        5 2026.03.05 07:01:00 00\n"
      "A2.SUB        0 2026.03.05 08:00:00 00\n"
      "A3.SUB        1 2026.03.06 07:00:00 00\n";
  const std::string oneLine = "O1003.MIN       30 2026.03.05 07:00:03 00\n";
  EXPECT_EQ(ReadFile(listing_), minLines + subLines + oneLine);
  auto listed = [&](const std::string& lines) {
    return kTaken + Sent("M RT") + kTaken + Sent("DIPM" + lines) + kTaken + Sent("T FD") + kTaken;
  };
  EXPECT_EQ(ReadFile(wire_), listed(minLines) + listed(subLines) + kTaken + Sent("M NP") + kTaken +
                                 Sent("M NP") + listed(oneLine));
  EXPECT_TRUE(Saw(1, "melding", "Kataloginnhold sendt")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Filsjekk, filen eksisterer ikke")) << Out();
  EXPECT_TRUE(
      Saw(1, "melding", "Ugyldig filnavn fra maskinen: ..\\..\\*.MIN (peker ut av katalogen)"))
      << Out();
}

TEST_F(OkumaLsv2E2e, ProgramFetchedByTheControl) {
  const std::string program = "O1234\r\nG0 X0 Y0\r\nG1 X10 F100\r\nM30\r\n";
  File("O1234.MIN", program, 0);
  dir_.Write("SECRET", "secret\r\n");
  dir_.Write("SECRET.MIN", "secret\r\n");
  StartControl("fetch O1234.MIN fetch ..\\..\\SECRET fetch NONE.MIN");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_EQ(ReadFile(memory_ + "/O1234.MIN"), program);
  // The program in "R PM" blocks, then the refusals: nothing of SECRET.
  EXPECT_EQ(ReadFile(wire_), kTaken + Sent("M RT") + kTaken + Sent("R PM" + program) + kTaken +
                                 Sent("T FD") + kTaken + kTaken + Sent("M NR") + kTaken +
                                 Sent("M NR"));
  EXPECT_TRUE(
      Saw(1, "melding", "Ugyldig filnavn fra maskinen: ..\\..\\SECRET (peker ut av katalogen)"))
      << Out();
  EXPECT_TRUE(Saw(1, "melding", "Filen eksisterer ikke")) << Out();
  EXPECT_FALSE(Exists(memory_ + "/SECRET"));
}

TEST_F(OkumaLsv2E2e, ProgramOfferedByTheControl) {
  std::string program;
  for (int i = 0; i < 8; ++i)
    program += "N" + std::to_string(10 * i) + " G1 X" + std::to_string(i) + " Y20 Z-5 F300\r\n";
  dir_.Write("memory/O5555.MIN", program);
  StartControl("offer O5555.MIN");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_TRUE(WaitForFile(Nc(1) + "O5555.MIN", program)) << Out();
  // Eight lines of 23 and 24 characters: four to a block below 120.
  EXPECT_EQ(ReadFile(wire_), kTaken + Sent("M RR") + kTaken + Sent("T NB") + kTaken + Sent("T NB") +
                                 kTaken + Sent("M OK"));
  size_t half = program.find("N40");
  EXPECT_EQ(ReadFile(log_), "> PRPMO5555.MIN\n< M RR\n> R PM" +
                                VisibleText(program.substr(0, half)) + "\n< T NB\n> R PM" +
                                VisibleText(program.substr(half)) + "\n< T NB\n> T FD\n< M OK\n");
  EXPECT_TRUE(Saw(1, "status", "Overf\xF8ring OK")) << Out();
}

// Reset on: tavo contacts the control once at the start (ENQ, answered
// EOT); a telegram outside the Okuma set goes to the plain LSV2 dispatch.
TEST_F(OkumaLsv2E2e, ContactAtStartAndOtherTelegrams) {
  StartControl("contact send \"R ST I1002\"", "Reset=True\r\n", "TimeMultiplier=1000\r\n");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(SimDone(1, 30s), 0) << SimLog(1) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Reset OK")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Ingen Okuma kommando")) << Out();
  EXPECT_TRUE(Saw(1, "melding", "Status mottatt: 1002")) << Out();
  EXPECT_EQ(ReadFile(wire_), kEnq + kTaken);
}

// A control that never answers the contact: tavo waits 17 seconds between
// its ENQs, and a stop ends that wait at once.
TEST_F(OkumaLsv2E2e, StopEndsAWaitForTheControl) {
  Machine m;
  m.keys = "Protokoll=OKUMALSV2\r\nReset=True\r\n";
  m.portKeys = "XonXoff=False\r\nTimeOut=3\r\nTimeMultiplier=50\r\n";
  m.script = kStay;
  Start({m});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Saw(1, "melding", "Kontakter NC")) << Out();
  std::this_thread::sleep_for(1s);
  auto begin = Clock::now();
  EXPECT_EQ(Stop(), 0);
  EXPECT_LT(Clock::now() - begin, 5s);
}

}  // namespace
}  // namespace tavo::e2e
