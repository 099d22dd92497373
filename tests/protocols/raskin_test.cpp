// The Raskin line dialog on a simulated line with its real loop: the send
// line by line on DLE "7", the fetch by name with its first answer naming
// the program, and what happens when the control is silent, answers wrong
// or stops in the middle.

#include "protocols/raskin/raskin.h"

#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The control acknowledges each line the PC sends with DLE "7", and the PC answers each line the
// control sends with the same two bytes.
const std::string kAck =
    "\x10"
    "7";
// EOT closes a send from the PC and ends a fetch from the control.
const std::string kEot = "\x04";

class Raskin : public test::LineChannelFixture<RaskinChannel> {
 protected:
  void SetUp() override {
    LineChannelFixture::SetUp();
    Configure("");
  }
  // Rewrites the whole ini each time, so a test that calls it again drops the default settings.
  // The extra keys land in [Maskin1], and COM3 is bound to this test's simulated line. The short
  // time settings let the silent-control cases end within the tests' waits.
  void Configure(const std::string& keys) {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=RASKIN\r\nKatalog=D:\\NC\\\r\n"
        "Ext=.NC\r\n" +
        keys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nXonXoff=False\r\nHandShake=False\r\nTimeMultiplier=50\r\nTimeOut=2\r\n"
        "Kode=ASCII\r\n");
  }
  // Sets the file name and the request flag together on the UI thread, so the channel's loop sees
  // both at once.
  void Request(const std::string& field, bool send) {
    OnUi([&] {
      grid.SetCell(1, StatusGrid::kFileName, field);
      (send ? records[1].sendRequest : records[1].fetchRequest) = true;
    });
  }
  // Both cells must match on the same poll, so a status with a leftover message from an earlier
  // step does not count.
  bool RowIs(const std::string& status, const std::string& message) {
    return WaitFor([&] {
      return Cell(StatusGrid::kStatus) == status && Cell(StatusGrid::kMessage) == message;
    });
  }
  std::string Row() { return Cell(StatusGrid::kStatus) + " / " + Cell(StatusGrid::kMessage); }
};

// The cases show the directory and extension being dropped. "1234" and "77" get "PC," in front,
// while "0", "ABC" and "12A" go out bare. A reply's name comes after "$" and its last path
// separator, with spaces, parentheses and dots removed, so "$O1234 (PART)" gives "O1234PART". A
// line with no "$", or nothing after it, gives "".
TEST(RaskinText, FetchRequestAndNameInReply) {
  struct {
    const char* field;
    const char* request;
  } requests[] = {
      {"1234.NC", "PC,1234\r"},     {"ABC.NC", "ABC\r"}, {"0.NC", "0\r"},
      {"D:\\NC\\77.NC", "PC,77\r"}, {"12A.NC", "12A\r"}, {"O1", "O1\r"},
  };
  for (const auto& r : requests)
    EXPECT_EQ(RaskinChannel::FetchRequest(r.field), r.request) << r.field;
  struct {
    const char* line;
    const char* name;
  } names[] = {
      {"$O1234 (PART)", "O1234PART"},
      {"%", ""},
      {"N10 $..\\X_1", "X_1"},
      {"$abc/../9", "9"},
      {"$", ""},
  };
  for (const auto& n : names)
    EXPECT_EQ(RaskinChannel::NameInReply(n.line), n.name) << n.line;
}

// The file's CRLF line ends go out as a lone CR. The exact wire check proves nothing is sent
// before an acknowledgement arrives.
TEST_F(Raskin, ASendGoesLineByLineOnEachAcknowledgementAndEndsWithEot) {
  dir.Write("d/NC/P1.NC", "%\r\nG1 X1\r\nM30\r\n");
  StartAs();
  Request("P1.NC", true);
  ASSERT_TRUE(Expect("R\r"));
  PeerSend(kAck);
  for (const char* line : {"%\r", "G1 X1\r", "M30\r"}) {
    ASSERT_TRUE(Expect(line)) << line;
    PeerSend(kAck);
  }
  ASSERT_TRUE(Expect(kEot));
  EXPECT_EQ(wire, "R\r%\rG1 X1\rM30\r" + kEot);
  EXPECT_TRUE(RowIs("Sending slutt", "")) << Row();
}

TEST_F(Raskin, ASendStopsWhereTheControlFailsToAnswer) {
  struct {
    const char* what;
    std::string handshake;  // the control's answer to "R"
    int acknowledged;       // program lines answered after it
    std::string message;
    std::string wire;
  } cases[] = {
      {"silent", "", 0, "Fikk ikke kontakt med CNC", "R\r"},
      {"extra bytes before the answer", "X" + kAck, 0, "Fikk ikke kontakt med CNC", "R\r"},
      {"quiet after the first line", kAck, 1, "Overf\xF8ring avbrutt", "R\rG1\rG2\r" + kEot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Expect appends to wire and moves mark, so both are reset before each case's fresh channel.
    wire.clear();
    mark = 0;
    dir.Write("d/NC/P2.NC", "G1\r\nG2\r\nG3\r\n");
    StartAs();
    Request("P2.NC", true);
    ASSERT_TRUE(Expect("R\r"));
    if (!c.handshake.empty()) PeerSend(c.handshake);
    for (int i = 0; i < c.acknowledged; ++i) {
      ASSERT_TRUE(Expect("\r"));
      PeerSend(kAck);
    }
    const std::string status = c.acknowledged ? "Sending slutt" : "Sending avbrutt";
    ASSERT_TRUE(RowIs(status, c.message)) << Row();
    // PeerRead picks up whatever the PC sent after the last Expect, so the two together make the
    // whole transmission. In the third case that is G2 and the closing EOT.
    EXPECT_EQ(wire + PeerRead(), c.wire);
    // Each case starts a new channel with StartAs, so the previous one must be stopped first.
    Stop();
  }
}

TEST_F(Raskin, AMissingProgramIsSaidBeforeTheControlIsAsked) {
  StartAs();
  Request("NONE.NC", true);
  ASSERT_TRUE(RowIs("Sending avbrutt", "Umulig \xE5 \xE5pne filen NONE.NC")) << Row();
  // A missing file is reported before anything goes out, not even the "R".
  EXPECT_EQ(PeerRead(), "");
}

TEST_F(Raskin, AFetchStoresTheLinesUnderTheNameInTheFirstAnswer) {
  dir.Write("d/NC/O1234PART.NC", "OLD\r\n");
  StartAs();
  Request("1234.NC", false);
  // The PC sends its first acknowledgement right after the request, without waiting for a line.
  ASSERT_TRUE(Expect("PC,1234\r" + kAck));
  PeerSend("$O1234 (PART)\r");
  ASSERT_TRUE(Expect(kAck));
  PeerSend("G1 X1\r");
  ASSERT_TRUE(Expect(kAck));
  PeerSend("M30\r");
  ASSERT_TRUE(Expect(kAck));
  PeerSend(kEot);
  ASSERT_TRUE(RowIs("Data lagret", "")) << Row();
  // Lines that came with a CR are stored with CRLF, and the old file under the reply's name is
  // replaced.
  EXPECT_EQ(dir.Read("d/NC/O1234PART.NC"), "$O1234 (PART)\r\nG1 X1\r\nM30\r\n");
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O1234PART.NC");
  // There are four acknowledgements: one after the request and one for each of the three lines.
  // None follows the EOT.
  EXPECT_EQ(wire, "PC,1234\r" + kAck + kAck + kAck + kAck);
}

TEST_F(Raskin, WithFilNavnProgramAFetchKeepsTheRequestedName) {
  Configure("FilNavnProgram=True\r\n");
  StartAs();
  Request("ABC.NC", false);
  ASSERT_TRUE(Expect("ABC\r" + kAck));
  PeerSend("$O9 (X)\r");
  ASSERT_TRUE(Expect(kAck));
  PeerSend(kEot);
  ASSERT_TRUE(RowIs("Data lagret", "")) << Row();
  EXPECT_EQ(dir.Read("d/NC/ABC.NC"), "$O9 (X)\r\n");
  EXPECT_FALSE(HostFs::Exists("D:\\NC\\O9X.NC"));
}

TEST_F(Raskin, AFetchCutOffIsKeptAsideAndNeverStoredOverTheProgram) {
  dir.Write("d/NC/O5.NC", "OLD\r\n");
  StartAs();
  Request("O5.NC", false);
  ASSERT_TRUE(Expect("O5\r" + kAck));
  PeerSend("$O5\r");
  ASSERT_TRUE(Expect(kAck));
  PeerSend("G1\r");
  // The control goes quiet: no EOT.
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Henting avbrutt"; }, 10s))
      << Row();
  EXPECT_EQ(dir.Read("d/NC/O5.NC"), "OLD\r\n");
  // What came is in the file the row names, whole.
  const std::string message = Cell(StatusGrid::kMessage);
  const std::string prefix = "Overf\xF8ring avbrutt - lagret som ";
  // rfind with position 0 checks that the message starts with the prefix. The rest of the message
  // is the path of the kept file.
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_EQ(test::ReadFileBytes(message.substr(prefix.size())), "$O5\r\nG1\r\n");
}

TEST_F(Raskin, AFetchThatBringsOnlyTheEndChangesNothing) {
  dir.Write("d/NC/O6.NC", "OLD\r\n");
  StartAs();
  Request("O6.NC", false);
  ASSERT_TRUE(Expect("O6\r" + kAck));
  PeerSend(kEot);
  ASSERT_TRUE(RowIs("Ingen data mottatt", "O6.NC er ikke endret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O6.NC"), "OLD\r\n");
}

TEST_F(Raskin, ASilentControlIsNoContactOnAFetch) {
  StartAs();
  Request("O7.NC", false);
  ASSERT_TRUE(RowIs("Sending avbrutt", "Fikk ikke kontakt med CNC")) << Row();
  // A fetch also counts as a send here: the request and the first acknowledgement go out before
  // the control's silence is reported.
  EXPECT_EQ(PeerRead(), "O7\r" + kAck);
}

}  // namespace
}  // namespace tavo
