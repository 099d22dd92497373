// The headless server with its machine channels: rows shown for machines
// without a channel, the shutdown that waits for running channels, and the
// end of the program when the last channel ends on its own.

#include <signal.h>

#include <gtest/gtest.h>

#include "support/program_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

using Server = test::ProgramFixture;

// Machine 1 has protocol INGEN and still gets a file row; machine 2's unknown protocol gets a
// status row and an error. Neither stops the server, which runs until a signal.
TEST_F(Server, MachinesWithoutAChannelKeepTheServerUpUntilASignal) {
  std::string ini = dir_.Write("Tavo.ini",
                               "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=2\r\n"
                               "[Maskin1]\r\nProtokoll=INGEN\r\n"
                               "[Maskin2]\r\nProtokoll=Ukjent\r\n");
  // Output goes to server.out so that WaitForOutput can poll it while the process is still
  // running.
  test::BackgroundProcess server(bin_, {ini, "--headless"}, env_, dir_ / "server.out");
  // Asserting here keeps the later checks from running against a server that never printed its
  // rows.
  ASSERT_TRUE(server.WaitForOutput("Maskin2 | status | Maskin ikke aktiv", 10s)) << server.Output();
  EXPECT_NE(server.Output().find("Maskin1 | fil | 0000.NC"), std::string::npos) << server.Output();
  // The ini writes the protocol as Ukjent; the message shows it upper-cased.
  EXPECT_NE(server.Output().find("Ugyldig protokoll: UKJENT"), std::string::npos)
      << server.Output();
  server.Signal(SIGTERM);
  // A stop by SIGTERM is a normal end, exit code 0, and the stop line names the signal.
  EXPECT_EQ(server.Wait(10s), 0);
  EXPECT_NE(server.Output().find("stoppet (SIGTERM)"), std::string::npos) << server.Output();
}

// A machine with a name of its own is printed under it; one without keeps
// its section's name.
TEST_F(Server, MachinesArePrintedUnderTheirNames) {
  std::string ini = dir_.Write("Tavo.ini",
                               "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=2\r\n"
                               "[Maskin1]\r\nProtokoll=INGEN\r\nNavn=Fres1\r\n"
                               "[Maskin2]\r\nProtokoll=INGEN\r\n");
  test::BackgroundProcess server(bin_, {ini, "--headless"}, env_, dir_ / "server.out");
  ASSERT_TRUE(server.WaitForOutput("Maskin2 | fil | 0000.NC", 10s)) << server.Output();
  // Navn=Fres1 is printed upper-cased, and no row starts with the section name Maskin1 any longer.
  EXPECT_NE(server.Output().find("FRES1 | fil | 0000.NC"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Output().find("Maskin1 |"), std::string::npos) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10s), 0);
}

TEST_F(Server, AStopSignalEndsTheRunningChannelsFirst) {
  // Pty yields a terminal device for COM3's Enhet, so the channel can open and keep running; an
  // empty string means none could be made.
  std::string line = Pty();
  ASSERT_FALSE(line.empty());
  std::string ini = dir_.Write("Tavo.ini",
                               "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n"
                               "[Maskin1]\r\nPort=COM3\r\n"
                               "[COM3]\r\nEnhet=" +
                                   line + "\r\n");
  test::BackgroundProcess server(bin_, {ini, "--headless"}, env_, dir_ / "server.out");
  ASSERT_TRUE(server.WaitForOutput("Maskin1 | status | Kj\xC3\xB8rer kommunikasjon", 10s))
      << server.Output();
  // SIGINT here, where the other tests use SIGTERM; the longer wait leaves time for the running
  // channel to end first.
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(20s), 0);
  std::string out = server.Output();
  size_t stopping = out.find("stopper 1 kanal");
  size_t stopped = out.find("stoppet (SIGINT)");
  ASSERT_NE(stopping, std::string::npos) << out;
  ASSERT_NE(stopped, std::string::npos) << out;
  // The line announcing one channel being stopped must come before the final stopped line.
  EXPECT_LT(stopping, stopped);
}

TEST_F(Server, TheLastChannelEndingEndsTheProgram) {
  // COM9's device is a path in the temp dir that does not exist, so the only channel fails to
  // start and, with no channel left, the program ends by itself with code 0 and no signal.
  std::string ini = dir_.Write("Tavo.ini",
                               "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\n"
                               "[Maskin1]\r\nPort=COM9\r\n"
                               "[COM9]\r\nEnhet=" +
                                   (dir_ / "mangler") + "\r\n");
  test::ProcessResult r = Tavo({ini, "--headless"}, {}, 30s);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Maskin1 | melding | Startet ikke"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ingen maskinkanal kj\xC3\xB8rer lenger"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rul-Tavo stoppet."), std::string::npos) << r.out;
}

// With no machine to run, the server says so and ends with an error instead
// of idling.
TEST_F(Server, NoMachinesToRunEndsWithAnError) {
  // Both zero and a negative count are rejected: exit code 1, a warning and then the reason on
  // stderr, and still the stop line on stdout.
  for (const char* count : {"0", "-5"}) {
    SCOPED_TRACE(count);
    std::string ini =
        dir_.Write("Tavo.ini", std::string("[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=") +
                                   count + "\r\n");
    test::ProcessResult r = test::RunProcess(bin_, {ini, "--headless"}, env_, {}, 30s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The warning, then why the program ends.
    EXPECT_NE(r.err.find(std::string("Maskiner=") + count + " i [Program]: ingen maskiner"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tavo: ingen maskiner \xC3\xA5 kj\xC3\xB8re"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Rul-Tavo stoppet."), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tavo
