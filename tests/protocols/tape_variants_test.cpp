// The tape-reader variants on a simulated line with their real loop: the
// Okuma header and printouts, the DC2 handshake both ways, and the echo
// check with lost and wrong echoes and the echoed RCC reception.

#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "protocols/tape/dc2.h"
#include "protocols/tape/echo.h"
#include "protocols/tape/okuma.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Builds a string of n NUL bytes; a string literal would end at its first NUL, so the padding and
// feed-hole expectations need this.
std::string Nuls(size_t n) {
  return std::string(n, '\0');
}

// Fixture for one tape channel type on the simulated line; the helpers write the INI, act as the
// operator and wait for grid cells.
template <class Channel>
class Variant : public test::LineChannelFixture<Channel> {
 protected:
  void Configure(const std::string& machineKeys, const std::string& portKeys = "XonXoff=True\r\n") {
    this->WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nStoppKode=%\r\n" +
        machineKeys + "[COM3]\r\nEnhet=sim:" + this->lineName + "\r\n" + portKeys +
        "TimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n");
  }
  // Sets row 1's file name and raises record 1's send request on the UI thread, as an operator
  // starting a send would.
  void OperatorSends(const std::string& name) {
    this->OnUi([&] {
      this->grid.SetCell(1, StatusGrid::kFileName, name);
      this->records[1].sendRequest = true;
    });
  }
  // Returns WaitFor's result, so a status that never appears gives false, and the caller prints
  // Row().
  bool StatusIs(const std::string& text) {
    return this->WaitFor([&] { return this->Cell(StatusGrid::kStatus) == text; });
  }
  bool MessageIs(const std::string& text) {
    return this->WaitFor([&] { return this->Cell(StatusGrid::kMessage) == text; });
  }
  // Status and message joined for failure output.
  std::string Row() {
    return this->Cell(StatusGrid::kStatus) + " / " + this->Cell(StatusGrid::kMessage);
  }
};

// ---------------------------------------------------------------- Okuma

TEST(OkumaHeader, NameKindAndPaddingMakeTheHeader) {
  // Each case: settings, send kind and name field against the exact header bytes. By default the
  // header ends in four spaces; with nullSpace it ends in three NULs instead; with feed holes the
  // NULs come first and nothing follows.
  struct {
    const char* what;
    OkumaHeaderSettings s;
    OkumaSendKind kind;
    const char* field;
    std::string header;
  } cases[] = {
      {"digit name gets the prefix, Ext becomes MIN",
       {.ext = ".NC"},
       OkumaSendKind::kProgram,
       "C:\\PROG\\1234.NC",
       "$P1234.MIN    "},
      {"NUL end code pads with NULs",
       {.nullSpace = true, .ext = ".NC"},
       OkumaSendKind::kProgram,
       "1234.NC",
       "$P1234.MIN" + Nuls(3)},
      {"feed holes go in front, no padding after",
       {.feedHoles = 10, .ext = ".NC"},
       OkumaSendKind::kProgram,
       "O7.NC",
       Nuls(3) + "$O7.MIN"},
      {"long base is cut before the dot",
       {.ext = ".NC"},
       OkumaSendKind::kProgram,
       "ABCDEFGHIJKLMNOPQRS.MIN",
       "$ABCDEFGHIJKLMNOP.MIN    "},
      {"long name without a dot is cut",
       {.maxBase = 4, .ext = ".NC"},
       OkumaSendKind::kProgram,
       "abcdefg",
       "$ABCD.MIN    "},
      {"other prefix",
       {.prefix = "Q", .ext = ".NC"},
       OkumaSendKind::kProgram,
       "12.NC",
       "$Q12.MIN    "},
      {"empty name", {.ext = ".NC"}, OkumaSendKind::kProgram, "", "$A.MIN    "},
      {"no name sent", {.withName = false, .ext = ".NC"}, OkumaSendKind::kProgram, "O1.NC", "    "},
      {"acknowledgement", {.ext = ".NC"}, OkumaSendKind::kAcknowledgement, "O1.NC", "$OK.MIN    "},
      {"error acknowledgement",
       {.ext = ".NC"},
       OkumaSendKind::kErrorAcknowledgement,
       "",
       "$FEIL.MIN    "},
      {"tool data", {.ext = ".NC"}, OkumaSendKind::kTool, "", "$TOOL.MIN    "},
      {"listing", {.ext = ".NC"}, OkumaSendKind::kListing, "*.NC", "$DIR.MIN    "},
  };
  // SCOPED_TRACE tags any failure with the case's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OkumaHeader(c.s, c.kind, c.field), c.header);
  }
}

using Okuma = Variant<OkumaTapeChannel>;

// Expected wire: XON, the header, start code, the file as stored, end code, then MaxNull=2 NULs.
TEST_F(Okuma, ASendIsAnnouncedWithTheHeader) {
  Configure("Ext=.NC\r\nMaxNull=2\r\n");
  dir.Write("d/NC/1234.NC", "G1 X1\r\nM30\r\n");
  StartAs();
  OperatorSends("1234.NC");
  EXPECT_EQ(PeerRead(), "\x11$P1234.MIN    %G1 X1\r\nM30\r\n%" + Nuls(2));
  ASSERT_TRUE(StatusIs("Fil sendt")) << Row();
}

// A stream starting with ESC is a printout: it goes to Temp\Maskin1.Utskrift.txt up to the form
// feed; the program after it is stored with LF turned into CR LF.
TEST_F(Okuma, APrintoutIsKeptUpToItsFormFeedAndAProgramAfterItIsStored) {
  Configure("Ext=.NC\r\n");
  StartAs();
  PeerSend(
      "\x1B"
      "E LIST\r\nLINE 2\r\n\x0C");
  ASSERT_TRUE(MessageIs("Utskrift lagret i " + HostFs::ShownPath("D:\\TEMP\\Maskin1.Utskrift.txt")))
      << Row();
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Skriving avsluttet");
  EXPECT_EQ(dir.Read("d/TEMP/Maskin1.Utskrift.txt"),
            "\x1B"
            "E LIST\r\nLINE 2\r\n\x0C");
  // The end code inside a comment does not end the program.
  PeerSend("%\n(O5)\nG1 X1 (50% FART)\nG1 X2\n%\n");
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O5.NC"), "(O5)\r\nG1 X1 (50% FART)\r\nG1 X2\r\n");
}

// ---------------------------------------------------------------- DC2

using Dc2 = Variant<Dc2TapeChannel>;

// A single DC2 from the control gets a single XON back; the program is then stored under the name
// in its first comment.
TEST_F(Dc2, TheControlsDc2IsAnsweredWithXonAndItsProgramStored) {
  Configure("");
  StartAs();
  PeerSend("\x12");
  EXPECT_EQ(PeerRead(), "\x11");
  PeerSend("%\n(O12)\nG1 X1\n%\n");
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O12.NC"), "(O12)\r\nG1 X1\r\n");
}

// Repeter=3 bounds the DC2 tries: a silent control gets three, after which the file is sent anyway
// with a message.
TEST_F(Dc2, ASendAsksWithDc2UntilTheControlAnswersXon) {
  struct {
    const char* what;
    const char* port;
    int answerAfter;  // DC2 bytes before the control answers; 0 = never
    std::string wire;
    const char* message;
  } cases[] = {
      // Without XonXoff on the port the PC sends no XON of its own: the
      // port's setting stays what the section says.
      {"answered at once", "XonXoff=False\r\n", 1, "\x12%G1\r\n%", ""},
      {"answered at the second", "XonXoff=False\r\n", 2, "\x12\x12%G1\r\n%", ""},
      {"silent control", "XonXoff=False\r\n", 0, "\x12\x12\x12%G1\r\n%",
       "Xon startet ikke overf\xF8ringen"},
      // With XonXoff the PC says so with XON once the control answered.
      {"software handshake", "XonXoff=True\r\n", 1, "\x11\x12\x11%G1\r\n%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configure("Repeter=3\r\nMaxNull=0\r\nHandShake=False\r\n", c.port);
    dir.Write("d/NC/P1.NC", "G1\r\n");
    StartAs();
    std::string wire;
    // Plays the control: records every byte and answers XON after the answerAfter-th DC2; with 0,
    // ++dc2 never equals it. The loop ends after 600 ms of silence, so join returns once the send
    // is over.
    std::thread control([&] {
      int dc2 = 0;
      unsigned char b;
      while (peer->ReadByte(b, 600ms) == SerialLine::Read::kByte) {
        wire.push_back(static_cast<char>(b));
        if (b == 0x12 && ++dc2 == c.answerAfter) PeerSend("\x11");
      }
    });
    OperatorSends("P1.NC");
    control.join();
    EXPECT_EQ(wire, c.wire);
    ASSERT_TRUE(StatusIs("Fil sendt")) << Row();
    if (*c.message) {
      EXPECT_TRUE(MessageIs(c.message)) << Row();
    } else {
      EXPECT_EQ(Cell(StatusGrid::kMessage), "");
    }
    // Each case stops its channel so the next starts from a fresh StartAs.
    Stop();
  }
}

// ---------------------------------------------------------------- echo

// A control that echoes what it reads, with one fault at a given byte.
class EchoPeer {
 public:
  // kLose drops the echo of the chosen byte; kWrong echoes it with its lowest bit flipped.
  enum class Fault { kNone, kLose, kWrong };
  // The reading thread starts in the constructor; at counts data bytes only, from zero.
  EchoPeer(std::shared_ptr<SimLineEnd> line, Fault fault = Fault::kNone, size_t at = 0)
      : line_(std::move(line)), fault_(fault), at_(at) {
    thread_ = std::thread([this] { Run(); });
  }
  // Joins so the thread never outlives line_ or got_.
  ~EchoPeer() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins first, so got_ is read only after the thread is done; that is after 800 ms without a
  // byte.
  std::string Got() {
    Join();
    return got_;
  }

 private:
  void Run() {
    unsigned char b;
    size_t n = 0;
    while (line_->ReadByte(b, 800ms) == SerialLine::Read::kByte) {
      got_.push_back(static_cast<char>(b));
      if (b == 0x11 || b == 0x13) continue;  // flow control is not data
      // n counts data bytes, XON and XOFF excluded; at=2 hits the third one, '1' in "%G1".
      bool faulty = n++ == at_;
      if (faulty && fault_ == Fault::kLose) continue;
      // b ^ 1 turns '1' (0x31) into '0' (0x30).
      unsigned char echo =
          faulty && fault_ == Fault::kWrong ? static_cast<unsigned char>(b ^ 1) : b;
      line_->Write(&echo, 1, 1s);
    }
  }
  std::shared_ptr<SimLineEnd> line_;
  Fault fault_;
  size_t at_;
  std::string got_;
  std::thread thread_;
};

using Echo = Variant<EchoCheckChannel>;

// A wrong echo ends the send even with Repeter=3; a lost echo with Repeter=1 sends that byte
// again, so '1' appears twice on the wire.
TEST_F(Echo, EveryByteIsSentWithItsEchoChecked) {
  struct {
    const char* what;
    const char* keys;
    EchoPeer::Fault fault;
    size_t at;
    std::string wire;  // what the control read
    bool sent;
  } cases[] = {
      // The file's bare LF goes out as the port's CR LF; each byte of it is
      // echoed and checked.
      {"all echoed", "", EchoPeer::Fault::kNone, 0, "%G1\r\nG2\r\n%", true},
      {"wrong echo ends at once", "Repeter=3\r\n", EchoPeer::Fault::kWrong, 2, "%G1", false},
      {"lost echo without repeats", "", EchoPeer::Fault::kLose, 2, "%G1", false},
      {"lost echo is sent again", "Repeter=1\r\n", EchoPeer::Fault::kLose, 2, "%G11\r\nG2\r\n%",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.keys, "XonXoff=False\r\nHandShake=False\r\n");
    // Bare LFs, so the wire shows the port's CR LF.
    dir.Write("d/NC/P1.NC", "G1\nG2\n");
    StartAs();
    // Started after StartAs on the peer end; it is joined by Got and again, harmlessly, at the end
    // of the iteration.
    EchoPeer control(peer, c.fault, c.at);
    OperatorSends("P1.NC");
    EXPECT_EQ(control.Got(), c.wire);
    if (c.sent) {
      ASSERT_TRUE(StatusIs("Fil sendt")) << Row();
    } else {
      ASSERT_TRUE(StatusIs("Sending avbrutt")) << Row();
      EXPECT_EQ(Cell(StatusGrid::kMessage), "Klarer ikke \xE5 sende ut tegn");
    }
    Stop();
  }
}

// The tape is a NUL, then two programs, each between % lines; O1 already exists and must be
// replaced by the received one.
TEST_F(Echo, AnRccReceptionIsEchoedAndEachProgramStoredUnderItsOwnName) {
  Configure("RCC=True\r\n", "XonXoff=False\r\nHandShake=False\r\n");
  dir.Write("d/NC/O1.NC", "OLD\r\n");
  StartAs();
  // The two-argument constructor keeps the leading NUL, which a plain literal would drop.
  const std::string tape = std::string("\0", 1) + "%\n(O1)\nG1 X1\n%\n\n%\n(O2)\nG1 X2\n%\n\n";
  PeerSend(tape);
  // Both complete: stored as programs, not as receptions cut by time-out.
  ASSERT_TRUE(WaitFor([&] { return HostFs::FileExists("D:\\NC\\O2.NC"); })) << Row();
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O1.NC"), "(O1)\r\nG1 X1\r\n");
  EXPECT_EQ(dir.Read("d/NC/O2.NC"), "(O2)\r\nG1 X2\r\n");
  EXPECT_EQ(Cell(StatusGrid::kMessage), "");
  // Every byte came back.
  EXPECT_EQ(PeerRead(), tape);
}

// About 3000 bytes in lock-step, each one waiting up to 2 s for its echo, must finish in under 10
// s.
TEST_F(Echo, AnRccControlWaitingForEachEchoIsNotHeldUp) {
  // The control sends a byte only once the echo of the one before came:
  // a reception that paused between reads would take seconds per hundred
  // bytes.
  Configure("RCC=True\r\n", "XonXoff=False\r\nHandShake=False\r\n");
  StartAs();
  std::string program = "%\n(O3)\n";
  // Lines are added until the program reaches at least 3000 bytes.
  while (program.size() < 3000)
    program += "G1 X1.234 Y5.678\n";
  program += "%\n";
  const std::string tape = std::string(1, '\0') + program;
  auto begin = std::chrono::steady_clock::now();
  for (char c : tape) {
    PeerSend(std::string(1, c));
    unsigned char echo;
    ASSERT_EQ(peer->ReadByte(echo, 2s), SerialLine::Read::kByte);
    // Each echo must be the byte just sent, not only arrive.
    ASSERT_EQ(echo, static_cast<unsigned char>(c));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
}

// With RCC on, a first byte 'R' instead of NUL starts a send of the file named in row 1.
TEST_F(Echo, AnRccFirstByteOtherThanNulAsksForASend) {
  Configure("RCC=True\r\nMaxNull=0\r\n", "XonXoff=False\r\nHandShake=False\r\n");
  dir.Write("d/NC/P1.NC", "G1\r\n");
  StartAs();
  // Only the name is set, not sendRequest, so the send can only come from the 'R'.
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "P1.NC"); });
  std::string wire;
  // A control that echoes every byte it reads; it stops after 600 ms of silence.
  std::thread control([&] {
    unsigned char b;
    while (peer->ReadByte(b, 600ms) == SerialLine::Read::kByte) {
      wire.push_back(static_cast<char>(b));
      peer->Write(&b, 1, 1s);
    }
  });
  PeerSend("R");
  control.join();
  // The last byte of the end code goes without an echo check.
  EXPECT_EQ(wire, "%G1\r\n%");
  ASSERT_TRUE(StatusIs("Fil sendt")) << Row();
}

}  // namespace
}  // namespace tavo
