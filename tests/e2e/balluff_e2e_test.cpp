// A Balluff chip station as a shop checks one: the tavo chip command on a
// pseudo-terminal with tavo-sim playing the head and its chip image. A tool
// of the register goes onto the chip and comes back the same; the head's
// refusals, a damaged answer and a value that does not fit end the command
// with the text the row shows and status 1, the chip left as it was. The
// server's station tests the head on an operator's send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/win1252.h"
#include "e2e_fixture.h"
#include "support/free_port.h"
#include "support/process.h"
#include "tools/chip_tool_data.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

std::string ChipText(const ChipToolData& d) {
  std::string text, error;
  EXPECT_TRUE(ToolDataToChipText(d, text, error)) << error;
  return text;
}

// The holder in front of the head: its own life, description and base
// length, and an old measurement of tool 12.
ChipToolData Holder() {
  ChipToolData d;
  d.toolNumber = 12;
  d.holderLife = 77;
  d.description = "HOLDER 7";
  d.edge[0].toolType = 120;
  d.edge[0].values[0] = 99.0;
  d.edge[0].values[9] = 42.5;  // BaseLength1
  return d;
}

class BalluffE2e : public e2e::TavoE2e {
 protected:
  void SetUp() override {
    TavoE2e::SetUp();
    if (IsSkipped()) return;
    dir_.Write("nc1/.keep", "");
    dir_.Write("temp/.keep", "");
    iniPath_ = dir_.Write(
        "Tavo.ini",
        "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\nTemp=" + (dir_ / "temp") +
            "/\r\n[Maskin1]\r\nProtokoll=BALLUFF\r\nPort=COM3\r\n" + "Katalog=" + Nc(1) +
            "\r\nToolReg=" + Register() + "\r\n[COM3]\r\nEnhet=" + Link(1) +
            "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ISO\r\n");
    image_ = dir_ / "chip.img";
  }
  std::string Register() const { return Nc(1) + "VERKTOY.TDM"; }
  // The chip image: address 0 unused, the tool data from address 1.
  void WriteChip(const ChipToolData& d) {
    std::string image = " " + ChipText(d) + std::string(13, ' ');
    dir_.Write("chip.img", image);
  }
  std::string Chip() const { return e2e::ReadFile(image_).substr(1, kChipToolTextSize); }
  // The head on the line, for one command.
  void Head(const std::string& options = "") {
    e2e::Machine m;
    m.script = "balluff --image " + image_ + " --idle 1500 " + options + "\n";
    StartSim(1, m);
  }
  test::ProcessResult Command(std::vector<std::string> args) {
    args.insert(args.begin(), {iniPath_, "chip"});
    return test::RunProcess(tavoBin_, args, env_, "", 60s);
  }

  std::string image_;
};

TEST_F(BalluffE2e, ARegisterToolWrittenToTheChipReadsBackTheSame) {
  MillToolRecord tool;
  tool.number = 12;
  tool.length = 101.25;
  tool.radius = 6;
  tool.length2 = 50.5;
  tool.radius2 = 3;
  ASSERT_TRUE(StoreToolRecord(Register(), tool));
  WriteChip(Holder());

  Head();
  test::ProcessResult w = Command({"write", "--tool", "12", "--machine", "1"});
  EXPECT_EQ(w.exitCode, 0) << w.err;
  EXPECT_EQ(w.out, AnsiToUtf8("Verkt\xF8y 12 skrevet til brikken\n"));
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
  // On the chip: the register's lengths and radii over the holder's own data.
  ChipToolData expected = Holder();
  expected.edges = 2;
  expected.edge[0].values[0] = 101.25;
  expected.edge[0].values[3] = 6;
  expected.edge[1].values[0] = 50.5;
  expected.edge[1].values[3] = 3;
  EXPECT_EQ(Chip(), ChipText(expected));

  Head();
  test::ProcessResult r = Command({"read"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* line :
       {"TNo=12\n", "Edges=2\n", "NominalHolderLifeTime=77\n", "Description=\"HOLDER 7\"\n",
        "Edge1.ToolType=120\n", "Edge1.Length1=101.250\n", "Edge1.Radius1=6.000\n",
        "Edge1.BaseLength1=42.500\n", "Edge2.Length1=50.500\n", "Edge2.Radius1=3.000\n",
        "Time=ingen\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
}

TEST_F(BalluffE2e, AFailedReadEndsWithTheHeadsText) {
  WriteChip(Holder());
  struct Case {
    std::string options, error;
  } cases[] = {
      {"--nak 1", "No code tag present"},
      {"--nak A", "New command not possible, since a read command is already in process"},
      {"--bad-bcc", "Feil BCC fra Balluff"},
  };
  for (const Case& c : cases) {
    Head(c.options);
    test::ProcessResult r = Command({"read"});
    EXPECT_EQ(r.exitCode, 1) << c.options;
    EXPECT_EQ(r.out, "") << c.options;
    EXPECT_NE(r.err.find("tavo: " + c.error + "\n"), std::string::npos) << r.err;
  }
  StopSims();  // the last head writes its image back
  EXPECT_EQ(Chip(), ChipText(Holder()));
}

TEST_F(BalluffE2e, AToolThatDoesNotFitTheChipIsRefusedAndNothingIsWritten) {
  MillToolRecord tool;
  tool.number = 1234567;
  tool.length = 10;
  ASSERT_TRUE(StoreToolRecord(Register(), tool));
  WriteChip(Holder());
  Head();
  test::ProcessResult w = Command({"write", "--tool", "1234567"});
  EXPECT_EQ(w.exitCode, 1);
  EXPECT_NE(w.err.find(AnsiToUtf8("tavo: TNo 1234567 f\xE5r ikke plass p\xE5 brikken\n")),
            std::string::npos)
      << w.err;
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
  EXPECT_EQ(Chip(), ChipText(Holder()));
}

// One line to the command server and its answer line ("" when there is none).
std::string AskCommandServer(int port, const std::string& line) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    std::string out = line + "\r\n";
    if (::send(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size())) {
      char c = 0;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
        answer.push_back(c);
    }
  }
  ::close(fd);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

// The server runs the station: an operator's send tests the head, and the
// chip's own bytes where the test writes are put back.
TEST_F(BalluffE2e, TheServersStationTestsTheHeadAndLeavesTheChipAsItWas) {
  WriteChip(Holder());
  const int tcp = test::FreeLoopbackPort();
  e2e::Machine m;
  m.keys = "Protokoll=BALLUFF\r\n";
  m.portKeys = "XonXoff=False\r\nKode=ISO\r\n";
  m.script = "balluff --image " + image_ + " --idle 2000\n";
  Start({m}, "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=" + std::to_string(tcp) + "\r\n");
  ASSERT_FALSE(HasFatalFailure());
  // The head is there once the simulator's opening wait is over.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(AskCommandServer(tcp, "SEND;1"), "OK");
  EXPECT_TRUE(Saw(1, "status", "Tester Balluff")) << Out();
  EXPECT_TRUE(Saw(1, "status", "12345")) << Out() << SimLog(1);
  EXPECT_EQ(SimDone(1, 20s), 0) << SimLog(1);
  EXPECT_EQ(Chip(), ChipText(Holder()));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace tavo
