// The hybrid part-number dialog on a simulated line with its real loop: the
// control's commands, prompts and part numbers, uploads paced by ">",
// downloads line by line, the overwrite question, and part numbers that try
// to leave the machine's directory.

#include "protocols/hybrid/hybrid.h"

#include <filesystem>
#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Each prompt from the PC ends with ETX, and tests compare prompts byte for byte against the wire,
// so any change in spacing or line ends here breaks every Expect that uses them.
const std::string kEtx = "\x03";
const std::string kUploadPrompt = "\r\nUpload Part # " + kEtx;
const std::string kDownloadPrompt = "\r\nDownload Part # " + kEtx;
const std::string kNewPart = "\r\nNEW PART # " + kEtx;
// The ready text ends in ">" with no ETX; that is the same ">" the PC repeats after each line it
// takes.
const std::string kUploadReady = "\r\nReady To Receive*>";

class Hybrid : public test::LineChannelFixture<PartNumberDialogChannel> {
 protected:
  // The configuration is written before any test starts the channel; Ext=.NC is the suffix a plain
  // part number gets, so 13 is stored as 13.NC.
  void SetUp() override {
    LineChannelFixture::SetUp();
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nExt=.NC\r\nStoppKode="
        "%\r\n[COM3]\r\nEnhet=sim:" +
        lineName +
        "\r\nXonXoff=False\r\nHandShake=False\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n");
  }
  // Uploads lines, each after the PC's ">", and ends with SUB.
  void Upload(const std::vector<std::string>& lines) {
    // The control's pacing: no line goes until the PC's ">" for the one before has come.
    for (const std::string& l : lines) {
      PeerSend(l + "\r\n");
      ASSERT_TRUE(Expect(">")) << l;
    }
    // SUB ends the upload, and the store follows it, so tests wait on the status row rather than
    // reading the file at once.
    PeerSend("\x1A");
  }
  // The status is polled because the channel runs on its own loop; false means WaitFor's time ran
  // out first.
  bool StatusIs(const std::string& text) {
    return WaitFor([&] { return Cell(StatusGrid::kStatus) == text; });
  }
  // This joins status and message only for failure output.
  std::string Row() { return Cell(StatusGrid::kStatus) + " / " + Cell(StatusGrid::kMessage); }
};

TEST_F(Hybrid, AnUploadIsPromptedPacedAndStoredUnderThePartNumber) {
  StartAs();
  PeerSend("!R");
  ASSERT_TRUE(Expect(kUploadPrompt));
  // The backspace removes the "2", so the part number is 13.
  PeerSend(
      "12\x08"
      "3\r");  // a typing error mended with BS
  ASSERT_TRUE(Expect(kUploadReady));
  Upload({"G1 X1", "", "G1 X2"});
  ASSERT_TRUE(StatusIs("Fil lagret")) << Row();
  // The empty middle line got its ">" (three ">" on the wire for three lines) but is not written.
  EXPECT_EQ(dir.Read("d/NC/13.NC"), "G1 X1\r\nG1 X2\r\n");
  EXPECT_EQ(wire, kUploadPrompt + kUploadReady + ">>>");
  EXPECT_EQ(Cell(StatusGrid::kFileName), "13.NC");
}

TEST_F(Hybrid, AnUploadIsNotHeldUpBetweenLines) {
  // The control sends a line only after the ">" for the one before: a
  // reception that paused between reads would stall every line.
  StartAs();
  PeerSend("!R");
  ASSERT_TRUE(Expect(kUploadPrompt));
  PeerSend("21\r");
  ASSERT_TRUE(Expect(kUploadReady));
  // There are 1000 lines of 16 characters; each is stored with CR LF as 18 bytes, hence 1000 * 18
  // below.
  std::vector<std::string> lines(1000, "G1 X1.234 Y5.678");
  auto begin = std::chrono::steady_clock::now();
  Upload(lines);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_TRUE(StatusIs("Fil lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/21.NC").size(), 1000u * 18);
}

TEST_F(Hybrid, TheOverwriteQuestionNeedsAYes) {
  struct {
    const char* what;
    std::string answer;  // "" = silence
    std::string stored13;
    bool stored14;
  } cases[] = {
      {"yes overwrites", "Y\r", "NEW\r\n", false},
      {"no asks for another number", "N\r", "OLD\r\n", true},
      {"seven is no too", "7\r", "OLD\r\n", true},
      {"silence is no yes", "", "OLD\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same disk, 13.NC holding OLD and no 14.NC, and with the wire
    // record cleared.
    dir.Write("d/NC/13.NC", "OLD\r\n");
    HostFs::DeleteFile("D:\\NC\\14.NC");
    wire.clear();
    mark = 0;
    StartAs();
    PeerSend("!R");
    ASSERT_TRUE(Expect(kUploadPrompt));
    PeerSend("13\r");
    ASSERT_TRUE(Expect("\r\n13.NC Exists, Overwrite?, Y OR N " + kEtx));
    // Only "Y" overwrites. "N" and "7" both lead to NEW PART #, where 14 is given. Silence leads
    // to the same prompt and then, with no number, to Mottak avbrutt, hence the longer waits.
    if (c.answer.empty()) {
      // No answer: the PC asks for another number, and with no number the
      // dialog ends.
      ASSERT_TRUE(Expect(kNewPart, 8s));
      ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Mottak avbrutt"; }, 10s))
          << Row();
    } else {
      PeerSend(c.answer);
      if (c.stored14) {
        ASSERT_TRUE(Expect(kNewPart));
        PeerSend("14\r");
      }
      ASSERT_TRUE(Expect("Ready To Receive*>"));
      Upload({"NEW"});
      ASSERT_TRUE(StatusIs("Fil lagret")) << Row();
    }
    EXPECT_EQ(dir.Read("d/NC/13.NC"), c.stored13);
    EXPECT_EQ(HostFs::FileExists("D:\\NC\\14.NC"), c.stored14);
    Stop();
  }
}

TEST_F(Hybrid, AnEmptyUploadLeavesTheProgramAsItIs) {
  dir.Write("d/NC/5.NC", "OLD\r\n");
  StartAs();
  PeerSend("!R");
  ASSERT_TRUE(Expect(kUploadPrompt));
  PeerSend("5\r");
  ASSERT_TRUE(Expect("Y OR N " + kEtx));
  PeerSend("Y\r");
  ASSERT_TRUE(Expect("Ready To Receive*>"));
  // Only an empty line comes: even after the overwrite was accepted, 5.NC keeps OLD.
  PeerSend("\r\n\x1A");
  ASSERT_TRUE(StatusIs("Ingen data mottatt")) << Row();
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Tom overf\xF8ring - 5.NC er ikke endret");
  EXPECT_EQ(dir.Read("d/NC/5.NC"), "OLD\r\n");
}

TEST_F(Hybrid, ALongLineIsStoredInPiecesOf250) {
  StartAs();
  PeerSend("!R");
  ASSERT_TRUE(Expect(kUploadPrompt));
  // An empty answer names the file 0000.NC.
  PeerSend("\r");  // no number: 0000
  ASSERT_TRUE(Expect(kUploadReady));
  const std::string longLine(260, 'X');
  PeerSend(longLine + "\r\n\x1A");
  ASSERT_TRUE(StatusIs("Fil lagret")) << Row();
  // The 260 characters split into 250 and 10, each piece with its own CR LF.
  EXPECT_EQ(dir.Read("d/NC/0000.NC"),
            std::string(250, 'X') + "\r\n" + std::string(10, 'X') + "\r\n");
}

TEST_F(Hybrid, ADownloadGoesLineByLineOnTheControlsPrompt) {
  // A number with a dot keeps its own suffix: "1/2.5" reads d/NC/1/2.5 and the row shows it with a
  // backslash, while 9 becomes 9.NC.
  dir.Write("d/NC/1/2.5", "G1 X1\r\n\r\nG1 X2\r\n");
  StartAs();
  PeerSend("!S");
  ASSERT_TRUE(Expect(kDownloadPrompt));
  PeerSend("9\r");  // missing: asked again
  ASSERT_TRUE(Expect("\r\n9.NC FILE NOT FOUND, PART # " + kEtx));
  PeerSend("1/2.5\r");
  ASSERT_TRUE(Expect("\r\nReady To Send*"));
  PeerSend(">");
  // Lines go out ending in LF alone, and the blank line in the file is not sent.
  ASSERT_TRUE(Expect("G1 X1\n"));
  PeerSend(">");
  ASSERT_TRUE(Expect("G1 X2\n"));
  ASSERT_TRUE(StatusIs("Fil sendt")) << Row();
  EXPECT_EQ(Cell(StatusGrid::kFileName), "1\\2.5");
}

TEST_F(Hybrid, ADownloadEndsWhenTheControlStopsPrompting) {
  dir.Write("d/NC/7.NC", "G1 X1\r\nG1 X2\r\n");
  StartAs();
  PeerSend("!S");
  ASSERT_TRUE(Expect(kDownloadPrompt));
  PeerSend("7\r");
  ASSERT_TRUE(Expect("Ready To Send*"));
  PeerSend(">");
  ASSERT_TRUE(Expect("G1 X1\n"));
  // After the first line no ">" comes, so the send is broken off and the second line never goes.
  ASSERT_TRUE(StatusIs("Sending avbrutt")) << Row();
}

TEST_F(Hybrid, PartNumbersStayInTheMachinesDirectory) {
  // Only digits, "-", "." and "\" (or "/") make a part number, so a way
  // out can only climb or start at the root.
  dir.Write("d/1.NC", "SECRET\r\n");
  dir.Write("d/NC/X/.keep", "");
  // This name is one digit past kMaxPartNumber and must be refused like the climbing names.
  const std::string tooLong(PartNumberDialogChannel::kMaxPartNumber + 1, '1');
  const char* names[] = {"..\\1",     "../1",         "\\1",          "/1",
                         "..\\..\\1", "0\\..\\..\\1", tooLong.c_str()};
  for (bool download : {true, false}) {
    StartAs();
    for (const char* name : names) {
      SCOPED_TRACE(std::string(download ? "download " : "upload ") + name);
      PeerSend(download ? "!S" : "!R");
      ASSERT_TRUE(Expect(download ? kDownloadPrompt : kUploadPrompt));
      PeerSend(std::string(name) + "\r");
      // A refused name is answered as a missing file on a download and as a request for a new
      // number on an upload, so neither touches a file.
      ASSERT_TRUE(Expect(download ? std::string("FILE NOT FOUND, PART # ") + kEtx : kNewPart))
          << wire;
      // The control gives up: the dialog ends without a transfer.
      PeerSend("\x04");
      std::this_thread::sleep_for(300ms);
    }
    Stop();
  }
  EXPECT_EQ(wire.find("SECRET"), std::string::npos);
  EXPECT_EQ(dir.Read("d/1.NC"), "SECRET\r\n");
  // Nothing was written anywhere but the machine's own directories.
  size_t files = 0;
  // .keep is skipped, so the one file counted is d/1.NC, written above.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir / "d"))
    if (e.is_regular_file() && e.path().filename() != ".keep") ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Hybrid, OtherCommandsOnlyNameThePart) {
  struct {
    const char* command;
    std::string prompt;
  } cases[] = {{"!T", "\r\nFilnavn # " + kEtx}, {"!X", "\r\nError # " + kEtx}};
  StartAs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    PeerSend(c.command);
    ASSERT_TRUE(Expect(c.prompt));
    PeerSend("31\r");
    ASSERT_TRUE(Expect(kUploadReady));
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kFileName) == "31.NC"; })) << Row();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(HostFs::FileExists("D:\\NC\\31.NC"));
}

TEST_F(Hybrid, ATapeWithoutTheDialogIsAnOrdinaryReception) {
  StartAs();
  // Without "!" the bytes are taken as a tape: the program is named from (O3), and the % lines are
  // not stored.
  PeerSend("%\n(O3)\nG1 X1\nG1 X2\n%\n");
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O3.NC"), "(O3)\r\nG1 X1\r\nG1 X2\r\n");
}

TEST_F(Hybrid, ADc2AtThePromptSwitchesToTheTapeReception) {
  StartAs();
  PeerSend("!R");
  ASSERT_TRUE(Expect(kUploadPrompt));
  // A DC2 at the prompt leaves the dialog for tape reception, so the name comes from (O4) and not
  // from a part number.
  PeerSend("\x12%\n(O4)\nG1 X1\nG1 X2\n%\n");
  ASSERT_TRUE(StatusIs("Data lagret")) << Row();
  EXPECT_EQ(dir.Read("d/NC/O4.NC"), "(O4)\r\nG1 X1\r\nG1 X2\r\n");
}

}  // namespace
}  // namespace tavo
