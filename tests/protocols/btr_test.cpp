// The tape-reader protocol on a simulated line with its real loop: leader,
// start and end codes, trailers, programs back to back, requests and stops.

#include "protocols/btr/btr.h"

#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The reception as a control with comments in its programs has it.
class TBtrWithComments : public TapeReaderChannel {
 public:
  // The channel is the same as the base, with comment tracking switched on in the constructor
  // before any reception starts.
  TBtrWithComments(int machine, ChannelLinks links) : TapeReaderChannel(machine, std::move(links)) {
    commentTracking_ = true;
  }
};

class Btr : public test::LineChannelFixture<TapeReaderChannel> {
 protected:
  // The ini sets % as the stop code and adds the case's machine keys. COM3 gets XON/XOFF and ASCII
  // code, and the timeOut argument becomes TimeOut.
  void Configure(const std::string& machineKeys, int timeOut = 2) {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nStoppKode=%\r\n" +
             machineKeys + "[COM3]\r\nEnhet=sim:" + lineName +
             "\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=" + std::to_string(timeOut) +
             "\r\nKode=ASCII\r\n");
  }
  // The comments flag selects the subclass, so it must be set before Start is called.
  void Start() {
    if (comments)
      StartAs<TBtrWithComments>();
    else
      StartAs();
  }

  bool comments = false;
};

// The stream holds leader line feeds, the % start, the program, the % end and trailer line feeds.
// Stored lines end in CRLF, the file is named after the program's first comment, and the % codes
// are kept only with LagreKoder=True.
TEST_F(Btr, LeaderStartAndTrailerAreSkippedAndTheCodesKeptOnlyWhenAsked) {
  struct {
    const char* keys;
    const char* stored;
  } cases[] = {
      {"", "(O1234)\r\nG1 X1\r\nM30\r\n"},
      {"LagreKoder=True\r\n", "%(O1234)\r\nG1 X1\r\nM30\r\n%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Configure(c.keys);
    // Each case restarts the channel, so the first case's file is deleted to stop the second case
    // from finding it.
    HostFs::DeleteFile("D:\\NC\\O1234.NC");
    Start();
    PeerSend("\n\n%\n(O1234)\nG1 X1\nM30\n%\n\n");
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }))
        << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
    EXPECT_EQ(dir.Read("d/NC/O1234.NC"), c.stored);
    Stop();
  }
}

// After the first program's end code and trailer, a new % opens the next program. Each program is
// stored under its own name, and neither file keeps the end codes.
TEST_F(Btr, TwoProgramsBackToBackAreStoredBoth) {
  Configure("");
  Start();
  PeerSend("%\n(O1)\nG1 X1\n%\n\n%\n(O2)\nG1 X2\n%\n\n");
  // O2 is written after O1, so once O2 exists both files can be read.
  ASSERT_TRUE(WaitFor([&] { return HostFs::FileExists("D:\\NC\\O2.NC"); }));
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  EXPECT_EQ(dir.Read("d/NC/O1.NC"), "(O1)\r\nG1 X1\r\n");
  EXPECT_EQ(dir.Read("d/NC/O2.NC"), "(O2)\r\nG1 X2\r\n");
}

// The program received here names O55, and the channel answers by sending the stored O55 once the
// peer sends XON (0x11). Leader=5 gives five zero bytes before the start code and MaxNull=4 gives
// four after the end code.
TEST_F(Btr, ARequestIsAnsweredWithStartCodeDataEndCodeAndTrailer) {
  Configure("Leader=5\r\nMaxNull=4\r\nTrailer=0\r\n");
  dir.Write("d/NC/O55.NC", "G1 X1\r\nG1 X2\r\n");
  Start();
  PeerSend("%\n(O55)\nM30\n%\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Filnavn mottatt"; }));
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), std::string(5, '\0') + "%G1 X1\r\nG1 X2\r\n%" + std::string(4, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
}

// A DC3 stop arrives before any start code. The half-second sleep gives the channel time to act on
// the bytes, after which no status of a stored program and no .NC file may exist.
TEST_F(Btr, AStopCharacterBeforeTheStartIsNoProgram) {
  Configure("StoppTegn=[DC3]\r\n");
  Start();
  PeerSend("\n\n\x13");
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(Cell(StatusGrid::kStatus), "Data lagret");
  std::vector<std::string> names;
  HostFs::FindFiles("D:\\NC\\*.NC", names, true);
  EXPECT_TRUE(names.empty());
}

TEST_F(Btr, AStopInTheMiddleOfAProgramEndsAtOnceAndStoresNothing) {
  // Long read time-outs: only the stop can end the reception.
  Configure("", 200);
  dir.Write("d/NC/O7.NC", "OLD\n");
  Start();
  PeerSend("%\n(O7)\nG1 X1\n");
  // The status shows the reception under way, so Stop lands in the middle of the program.
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus).starts_with("Mottar BTR-data"); }));
  std::this_thread::sleep_for(200ms);
  auto before = std::chrono::steady_clock::now();
  Stop();
  // Stop must finish within 3 s even though the read time-out is 200. The earlier O7.NC must be
  // left exactly as it was.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(dir.Read("d/NC/O7.NC"), "OLD\n");
}

// An empty StartKode raises one message box at start, captioned with the machine and protocol.
// Line feed then serves as the start code: the first line feed opens the program and the % ends
// it.
TEST_F(Btr, AMissingStartCodeBecomesLineFeedWithAWarning) {
  Configure("StartKode=\r\n");
  Start();
  auto boxes = op->boxes(test::Box::Kind::kMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Maskin1 (BTR-protokoll)");
  EXPECT_EQ(boxes[0].text, "Mangler startkode");
  PeerSend("\n(O9)\nG1 X1\nG1 X2\n%\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }))
      << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
  EXPECT_EQ(dir.Read("d/NC/O9.NC"), "(O9)\r\nG1 X1\r\nG1 X2\r\n");
}

// With tracking on, the % inside the parentheses of "(50% FART)" is part of the data. Only the %
// after G1 X2 ends the program, and the comment is stored whole.
TEST_F(Btr, WithCommentTrackingAnEndCodeInsideACommentDoesNotEndTheProgram) {
  Configure("");
  comments = true;
  Start();
  PeerSend("%\n(O5)\nG1 X1 (50% FART)\nG1 X2\n%\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  EXPECT_EQ(dir.Read("d/NC/O5.NC"), "(O5)\r\nG1 X1 (50% FART)\r\nG1 X2\r\n");
}

}  // namespace
}  // namespace tavo
