// The line protocol on a simulated line with its real loop: programs sent
// one after another are split at their start lines, the stop character
// ends a program, lines are bounded, and a stop never stores a cut-off
// reception over a program.

#include "protocols/heidenhain/linje.h"

#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class Linje : public test::LineChannelFixture<LineProtocolChannel> {
 protected:
  void Configure(const std::string& machineKeys, int timeOut = 2) {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\n" + machineKeys +
             "[COM3]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=" +
             std::to_string(timeOut) + "\r\nKode=ASCII\r\nXonXoff=False\r\n");
  }
};

TEST_F(Linje, ProgramsOneAfterAnotherAreSplitAtTheNextStartLine) {
  struct {
    const char* name;
    const char* keys;
    const char* sent;
    const char* first;
    const char* second;
  } cases[] = {
      // Start and end code alike: the first program is complete at its
      // second "%", and the line "% (O2)" begins the next.
      {"same codes", "StoppKode=%\r\n", "%\r\n(O1)\r\nG1\r\n%\r\n% (O2)\r\nG2\r\n%\r\n",
       "%\r\n(O1)\r\nG1\r\n%\r\n", "% (O2)\r\nG2\r\n%\r\n"},
      // Different codes: a start line ends the program even without its end.
      {"different codes", "StartKode=:\r\nStoppKode=M30\r\n",
       ":\r\n(O1)\r\nG1\r\nG1 X1\r\nG1 X2\r\n:\r\n(O2)\r\nG2\r\nG2 X1\r\nM30\r\n",
       ":\r\n(O1)\r\nG1\r\nG1 X1\r\nG1 X2\r\n", ":\r\n(O2)\r\nG2\r\nG2 X1\r\nM30\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.keys);
    HostFs::DeleteFile("D:\\NC\\O1.NC");
    HostFs::DeleteFile("D:\\NC\\O2.NC");
    StartAs();
    PeerSend(c.sent);
    ASSERT_TRUE(WaitFor([&] { return HostFs::FileExists("D:\\NC\\O2.NC"); }))
        << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Mottar linjedata - 2"; }) ||
                Cell(StatusGrid::kStatus) == "Data lagret");
    EXPECT_EQ(dir.Read("d/NC/O1.NC"), c.first);
    EXPECT_EQ(dir.Read("d/NC/O2.NC"), c.second);
    Stop();
  }
}

TEST_F(Linje, TheStopCharacterEndsTheProgramAndLongLinesAreKeptWhole) {
  Configure("StoppKode=%\r\nStoppTegn=[EOT]\r\n");
  StartAs();
  const std::string longLine(2 * LineProtocolChannel::kMaxLine + 10, 'X');
  PeerSend("%\r\n(O3)\r\n" + longLine + "\r\n\x04");
  ASSERT_TRUE(WaitFor([&] { return HostFs::FileExists("D:\\NC\\O3.NC"); }))
      << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }))
      << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
  EXPECT_EQ(dir.Read("d/NC/O3.NC"), "%\r\n(O3)\r\n" + longLine + "\r\n\x04\r\n");
}

TEST_F(Linje, AStopInTheMiddleOfAProgramStoresNothingOverIt) {
  // Long read time-outs: only the stop can end the reception.
  Configure("StoppKode=%\r\n", 200);
  dir.Write("d/NC/O7.NC", "OLD\r\n");
  StartAs();
  PeerSend("%\r\n(O7)\r\nG1 X1\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus).starts_with("Mottar linjedata"); }));
  std::this_thread::sleep_for(200ms);
  auto before = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(dir.Read("d/NC/O7.NC"), "OLD\r\n");
}

}  // namespace
}  // namespace tavo
