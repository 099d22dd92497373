// The Heidenhain line protocol on a simulated line with its real loop: the
// test plays the control, sending command blocks, lines and ESC commands
// and answering the PC's blocks, and checks the bytes both ways and what
// lands on disk.

#include "protocols/heidenhain/heidenhain.h"

#include <filesystem>
#include <thread>

#include "core/host_fs.h"
#include "core/notation.h"
#include "journal/recording_journal.h"
#include "platform/sim_line.h"
#include "protocols/heidenhain/block_codec.h"
#include "protocols/protocol_fixture.h"
#include "tools/read_back.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using heidenhain::BlockCheck;
using heidenhain::FrameBlock;

const std::string kAck = "\x06", kNak = "\x15", kEtx = "\x03", kEot = "\x04";

// A command block: SOH, type, name, letter, ETB and the check byte.
std::string Command(char type, const std::string& name, char letter) {
  std::string body = std::string("\x01") + type + name + letter + "\x17";
  return body + static_cast<char>(BlockCheck(body));
}

// A line block as the control frames it.
std::string Line(const std::string& text) {
  return FrameBlock(text, false);
}

class Heidenhain : public test::LineChannelFixture<HeidenhainChannel> {
 protected:
  void Configure(const std::string& machineKeys = "", const std::string& portKeys = "",
                 int timeOut = 5) {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nExt=.H\r\n" +
             machineKeys + "[COM3]\r\nEnhet=sim:" + lineName +
             "\r\nTimeMultiplier=100\r\nTimeOut=" + std::to_string(timeOut) + "\r\nKode=ASCII\r\n" +
             portKeys);
  }
  // Exactly n bytes from the PC, or what came within the time.
  std::string Read(size_t n, std::chrono::milliseconds limit = 3s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    unsigned char b;
    while (out.size() < n && std::chrono::steady_clock::now() < end)
      if (peer->ReadByte(b, 100ms) == SerialLine::Read::kByte) out.push_back(static_cast<char>(b));
    return out;
  }
  // The control hands over a program line by line, each acknowledged.
  void Upload(const std::string& name, const std::vector<std::string>& lines, char type = 'H') {
    PeerSend(Command(type, name, 'A'));
    ASSERT_EQ(Read(1), kAck);
    for (const std::string& l : lines) {
      PeerSend(Line(l));
      ASSERT_EQ(Read(1), kAck) << l;
    }
    PeerSend(kEtx + kEot);
  }
  // The control reads blocks, acknowledging each, until ETX; answers EOT.
  std::string Download(const std::string& reply = kAck) {
    std::string got;
    for (;;) {
      std::string b = Read(1);
      if (b.empty()) return got + "<timeout>";
      got += b;
      if (b == kEtx) break;
      if (b != "\x02") continue;
      // The rest of the block, up to ETB and its check byte.
      for (;;) {
        std::string c = Read(1);
        if (c.empty()) return got + "<timeout>";
        got += c;
        if (c == "\x17") {
          got += Read(1);
          break;
        }
      }
      PeerSend(reply);
    }
    PeerSend(kEot);
    return got;
  }
  std::string Status() { return Cell(StatusGrid::kStatus); }
  std::string Message() { return Cell(StatusGrid::kMessage); }
};

TEST_F(Heidenhain, AnUploadIsStoredUnderItsNameWithTheTypesSuffix) {
  Configure();
  StartAs();
  Upload("1234", {"0 BEGIN PGM 1234 MM", "1 L X+10", "2 END PGM 1234 MM"});
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Status() << Message();
  EXPECT_EQ(dir.Read("d/NC/1234.H"), "0 BEGIN PGM 1234 MM\r\n1 L X+10\r\n2 END PGM 1234 MM\r\n");
  EXPECT_EQ(Status(), "Overf\xF8ring avsluttet");
}

TEST_F(Heidenhain, ABadCheckByteIsAnsweredWithNakAndTheResentLineKeptOnce) {
  Configure();
  StartAs();
  PeerSend(Command('H', "77", 'A'));
  ASSERT_EQ(Read(1), kAck);
  std::string bad = Line("1 L X+1");
  bad.back() = static_cast<char>(bad.back() ^ 0x40);
  PeerSend(bad);
  EXPECT_EQ(Read(1), kNak);
  PeerSend(Line("1 L X+1"));
  EXPECT_EQ(Read(1), kAck);
  PeerSend(kEtx + kEot);
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Message();
  EXPECT_EQ(dir.Read("d/NC/77.H"), "1 L X+1\r\n");
}

TEST_F(Heidenhain, FiveBadBlocksDiscardTheProgramButKeepWhatCame) {
  Configure();
  dir.Write("d/NC/78.H", "OLD\r\n");
  StartAs();
  PeerSend(Command('H', "78", 'A'));
  ASSERT_EQ(Read(1), kAck);
  PeerSend(Line("1 L X+1"));
  ASSERT_EQ(Read(1), kAck);
  std::string bad = Line("2 L X+2");
  bad.back() = static_cast<char>(bad.back() ^ 0x40);
  for (int i = 0; i < 5; ++i) {
    PeerSend(bad);
    ASSERT_EQ(Read(1), kNak) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return Message().starts_with("Program forkastet"); })) << Message();
  EXPECT_EQ(dir.Read("d/NC/78.H"), "OLD\r\n");
  EXPECT_NE(Message().find("lagret som"), std::string::npos) << Message();
}

TEST_F(Heidenhain, WithMeldingTheControlHearsFilLagretOnlyAfterTheStore) {
  struct {
    const char* name;
    bool writable;
    const char* text;
  } cases[] = {{"stored", true, "FIL LAGRET"}, {"store failed", false, "LAGRING FEILET"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("Melding=True\r\n");
    // A directory in the program's place makes the store fail.
    HostFs::DeleteFile("D:\\NC\\55.H");
    HostFs::RemoveDirectory("D:\\NC\\55.H");
    if (!c.writable) HostFs::CreateDirectory("D:\\NC\\55.H");
    StartAs();
    Upload("55", {"1 L X+5"});
    EXPECT_EQ(Read(Line(c.text).size()), Line(c.text));
    PeerSend(kAck);
    if (c.writable) {
      ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Message();
      EXPECT_EQ(dir.Read("d/NC/55.H"), "1 L X+5\r\n");
    } else {
      ASSERT_TRUE(WaitFor([&] { return !Message().empty(); })) << Message();
      EXPECT_NE(Message(), "Program lagret");
    }
    Stop();
    HostFs::RemoveDirectory("D:\\NC\\55.H");
  }
}

TEST_F(Heidenhain, ADownloadGoesOutLineByLineWithChecksAndEndsWithEtx) {
  Configure();
  // "AA" frames with a padding space (its check would be 0x15).
  dir.Write("d/NC/12.H", "0 BEGIN PGM 12 MM\r\nAA\r\n2 END PGM 12 MM\r\n");
  StartAs();
  PeerSend(Command('H', "12", 'E'));
  ASSERT_EQ(Read(1), kAck);
  EXPECT_EQ(Download(), Line("0 BEGIN PGM 12 MM") +
                            "\x02"
                            "AA \x17\x35" +
                            Line("2 END PGM 12 MM") + kEtx);
  ASSERT_TRUE(WaitFor([&] { return Status() == "Fil sendt"; })) << Status() << Message();
}

// With a tool protocol, a file of type T is tool data: an upload is merged
// into the tool register named after it (never stored as a program), and a
// download is the table the tool protocol writes from that register (the
// start check is off: a FANUC table has no BEGIN line). Without a tool
// protocol it is a program like any other.
TEST_F(Heidenhain, ToolFilesGoThroughTheToolRegisterWhenAToolProtocolIsSet) {
  links.services.toolTableWriter = WriteToolTable;
  links.services.toolDataMerger = ReadBackToolTable;
  test::RecordingJournal journal;
  links.services.journal = &journal;
  Configure("ToolProtokoll=FANUC\r\nToolReg=D:\\NC\\\r\nStartSjekk=False\r\n");
  StartAs();
  Upload("TOOL", {"G10 G90 P03 R100250", "G10 G90 P23 R4000"}, 'T');
  ASSERT_TRUE(WaitFor([&] { return Message() == "Verkt\xF8yfil lagret"; }))
      << Status() << Message();
  MillToolRecord got;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/TOOL.TDM", 3, got));
  EXPECT_EQ(got.length, 100.25);
  EXPECT_EQ(got.radius, 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/TOOL.T"));

  PeerSend(Command('T', "TOOL", 'E'));
  ASSERT_EQ(Read(1), kAck);
  // The FANUC table of the register, a block per line.
  EXPECT_EQ(VisibleText(Download()),
            VisibleText(Line("%") + Line(":5007") + Line("G10 G90 P03 R100250") +
                        Line("G10 G90 P23 R4000") + Line("M30") + Line("%") + kEtx));
  ASSERT_TRUE(WaitFor([&] { return Status() == "Fil sendt"; })) << Status() << Message();
  Stop();

  Configure();
  StartAs();
  Upload("TOOL", {"T1 L+10"}, 'T');
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Status() << Message();
  EXPECT_EQ(dir.Read("d/NC/TOOL.T"), "T1 L+10\r\n");
  Stop();
  // Tool data in and out is no program: the journal has only the file
  // stored as one.
  std::vector<TransferRecord> records = journal.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Name(), "TOOL.T");
  EXPECT_EQ(records[0].result, TransferResult::kReceived);
}

TEST_F(Heidenhain, ASendIsBrokenOffByRefusalsAndByTheControlsStopBytes) {
  struct {
    const char* name;
    const char* keys;
    int times;  // how often the first line goes
    std::string reply;
  } cases[] = {
      {"five NAKs", "", 5, kNak},
      {"XOFF breaks off at once", "", 1, "\x13"},
      {"CR breaks off at once", "", 1, "\r"},
      // Without XoffBrudd an XOFF is no answer: NAK then still repeats.
      {"XOFF skipped without XoffBrudd", "XoffBrudd=False\r\n", 5, "\x13" + kNak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.keys);
    dir.Write("d/NC/13.H", "0 BEGIN PGM 13 MM\r\n1 L X+1\r\n2 END PGM 13 MM\r\n");
    StartAs();
    OnUi([&] { grid.SetCell(1, StatusGrid::kStatus, ""); });
    PeerSend(Command('H', "13", 'E'));
    ASSERT_EQ(Read(1), kAck);
    std::string first = Line("0 BEGIN PGM 13 MM");
    for (int i = 0; i < c.times; ++i) {
      ASSERT_EQ(Read(first.size()), first) << i;
      PeerSend(c.reply);
    }
    ASSERT_TRUE(WaitFor([&] { return Status() == "Sending avbrutt"; })) << Status();
    // Nothing more of the program went.
    EXPECT_EQ(PeerRead(300ms).find("L X+1"), std::string::npos);
    Stop();
  }
}

TEST_F(Heidenhain, AFailedStartCheckIsNotReportedAsSent) {
  Configure();
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "; " + std::to_string(i) + "\r\n";
  dir.Write("d/NC/14.H", text + "0 BEGIN PGM 14 MM\r\n");
  StartAs();
  PeerSend(Command('H', "14", 'E'));
  ASSERT_EQ(Read(1), kAck);
  // Nothing of the file goes; the control hears the end.
  EXPECT_EQ(Read(1), kEtx);
  PeerSend(kEot);
  ASSERT_TRUE(WaitFor([&] { return Status() == "Sending avbrutt"; })) << Status();
  EXPECT_EQ(Message(), "StartSjekk: Programnavn mangler i filen");
}

TEST_F(Heidenhain, TheWholeDirectoryGoesInRightAlignedOrder) {
  Configure();
  for (const char* n : {"1", "20", "3"})
    dir.Write(std::string("d/NC/") + n + ".H",
              std::string("0 BEGIN PGM ") + n + " MM\r\n1 END PGM " + n + " MM\r\n");
  // A name longer than MaxLengde is left out, never cut to another name.
  dir.Write("d/NC/" + std::string(21, '4') + ".H", "0 BEGIN PGM X MM\r\n");
  StartAs();
  PeerSend(Command('H', "", 'E'));
  ASSERT_EQ(Read(1), kAck);
  std::string order;
  for (const char* n : {"1", "3", "20"}) {
    std::string begin = Line(std::string("0 BEGIN PGM ") + n + " MM");
    ASSERT_EQ(Read(begin.size()), begin) << n;
    PeerSend(kAck);
    std::string end = Line(std::string("1 END PGM ") + n + " MM");
    ASSERT_EQ(Read(end.size()), end) << n;
    PeerSend(kAck);
    ASSERT_EQ(Read(1), kEtx) << n;
    // The control asks for the next file.
    PeerSend("\x01");
    PeerSend(Command('H', "", 'E').substr(1));
    ASSERT_EQ(Read(1), kAck) << n;
  }
  // No more files: the end.
  EXPECT_EQ(Read(1), kEtx);
  PeerSend(kEot);
}

TEST_F(Heidenhain, FileCommandsDeleteRenameAndMakeDirectories) {
  Configure("UnderKataloger=True\r\n");
  dir.Write("d/NC/OLD.H", "X\r\n");
  dir.Write("d/NC/GONE.H", "X\r\n");
  StartAs();
  PeerSend("\x1BN HOLD, NEW\r\n");
  EXPECT_EQ(Read(1), kEtx);
  PeerSend(
      "\x1B"
      "D HGONE\r\n");
  EXPECT_EQ(Read(1), kEtx);
  PeerSend(
      "\x1B"
      "F SUB\r\n");
  EXPECT_EQ(Read(1), kEtx);
  EXPECT_TRUE(HostFs::FileExists("D:\\NC\\NEW.H"));
  EXPECT_FALSE(HostFs::FileExists("D:\\NC\\OLD.H"));
  EXPECT_FALSE(HostFs::FileExists("D:\\NC\\GONE.H"));
  EXPECT_TRUE(HostFs::DirectoryExists("D:\\NC\\SUB.H"));
  // Into the directory: a program uploaded now lands there.
  PeerSend(
      "\x1B"
      "D HSUB\r\n");
  EXPECT_EQ(Read(1), kEtx);
  Upload("9", {"1 L X+9"});
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Message();
  EXPECT_EQ(dir.Read("d/NC/SUB.H/9.H"), "1 L X+9\r\n");
}

TEST_F(Heidenhain, TheDirectoryRequestSendsTheListing) {
  Configure("DirFilType=HEIDENHAIN\r\n");
  dir.Write("d/NC/1.H", "0 BEGIN PGM 1 MM\r\n");
  StartAs();
  PeerSend("\x1BO D\r\n");
  std::string got = PeerRead(600ms);
  // The listing in its Heidenhain layout: type letter, name, size.
  EXPECT_NE(got.find("FILENAME"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\nH1 "), std::string::npos) << got;
  ASSERT_TRUE(WaitFor([&] { return Status() == "Fil sendt"; })) << Status() << Message();
}

// Every name path of the control with names that try to leave the
// machine's directory: none reaches a file outside it.
TEST_F(Heidenhain, NamesFromTheControlNeverLeaveTheMachinesDirectory) {
  Configure("UnderKataloger=True\r\n");
  dir.Write("d/SECRET.H", "SECRET\r\n");
  dir.Write("d/NC/KEEP.H", "KEEP\r\n");
  // A link inside the directory that points out of it.
  std::filesystem::create_symlink(dir / "d/SECRET.H", dir / "d/NC/LINK.H");
  const char* names[] = {"..\\SECRET", "..",         "../SECRET",
                         "\\SECRET",   "D:\\SECRET", "A\\..\\..\\SECRET",
                         "*",          "KEE?",       "99999999999999999999999",
                         "LINK"};
  StartAs();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Asked for: nothing but the end goes.
    PeerSend(Command('H', name, 'E'));
    ASSERT_EQ(Read(1), kAck);
    EXPECT_EQ(Read(1), kEtx);
    PeerSend(kEot);
    ASSERT_TRUE(WaitFor([&] { return Message().starts_with("Ugyldig filnavn"); })) << Message();
    OnUi([&] { grid.SetCell(1, StatusGrid::kMessage, ""); });
    // Handed over: kept aside, never stored under the name.
    Upload(name, {"1 L X+1"});
    ASSERT_TRUE(WaitFor([&] { return Message().starts_with("Ugyldig filnavn"); })) << Message();
    OnUi([&] { grid.SetCell(1, StatusGrid::kMessage, ""); });
    // Delete, rename, make a directory, change into one.
    for (std::string esc :
         {std::string("\x1B") + "D H" + name + "\r\n", std::string("\x1BN H") + name + ", X\r\n",
          std::string("\x1BN HKEEP, ") + name + "\r\n",
          std::string("\x1B") + "F " + name + "\r\n"}) {
      PeerSend(esc);
      EXPECT_EQ(Read(1), kEtx);
    }
  }
  EXPECT_EQ(dir.Read("d/SECRET.H"), "SECRET\r\n");
  EXPECT_EQ(dir.Read("d/NC/KEEP.H"), "KEEP\r\n");
  std::vector<std::string> above;
  HostFs::FindFiles("D:\\*.*", above, false);
  EXPECT_EQ(above, (std::vector<std::string>{"NC", "SECRET.H", "TEMP"}));
  // A program uploaded now still lands in the machine's directory.
  Upload("5", {"1 L X+5"});
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Message();
  EXPECT_EQ(dir.Read("d/NC/5.H"), "1 L X+5\r\n");
}

TEST_F(Heidenhain, TheOperatorsSendIsBlockedResetsTheLinkOrGoesInMeMode) {
  struct {
    const char* name;
    const char* machineKeys;
    const char* portKeys;
    const char* message;
    std::string wire;
  } cases[] = {
      {"blocked outside ME mode", "", "XonXoff=True\r\n", "Sending blokkert (ME-modus)", ""},
      {"a line without handshake is reset", "Melding=True\r\n", "HandShake=False\r\n", "",
       "\x06\x03\x04" + Line("CNC RESATT")},
      {"ME mode sends as the standard protocol", "MEModus=True\r\nTrailer=0\r\n", "", "",
       "0 BEGIN PGM P1 MM\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.machineKeys, c.portKeys);
    dir.Write("d/NC/P1.H", "0 BEGIN PGM P1 MM\r\n");
    StartAs();
    OnUi([&] {
      grid.SetCell(1, StatusGrid::kFileName, "P1.H");
      grid.SetCell(1, StatusGrid::kMessage, "x");
      records[1].sendRequest = true;
    });
    ASSERT_TRUE(WaitFor([&] { return Message() == c.message; })) << Message();
    std::string got = PeerRead(400ms);
    if (c.wire.empty())
      EXPECT_EQ(got.find("BEGIN"), std::string::npos) << got;
    else
      EXPECT_NE(got.find(c.wire), std::string::npos) << got;
    Stop();
  }
}

TEST_F(Heidenhain, WithEndSjekkAnUploadThatStopsAfterItsEndLineIsWhole) {
  Configure("EndSjekk=True\r\n");
  StartAs();
  PeerSend(Command('H', "31", 'A'));
  ASSERT_EQ(Read(1), kAck);
  for (const char* l : {"0 BEGIN PGM 31 MM", "1 END PGM 31 MM"}) {
    PeerSend(Line(l));
    ASSERT_EQ(Read(1), kAck);
  }
  // No ETX: the line goes quiet.
  ASSERT_TRUE(WaitFor([&] { return Message() == "Program lagret"; })) << Message();
  EXPECT_EQ(dir.Read("d/NC/31.H"), "0 BEGIN PGM 31 MM\r\n1 END PGM 31 MM\r\n");
}

TEST_F(Heidenhain, OverlongBlocksAndCommandsAreRefusedWithAText) {
  Configure();
  StartAs();
  // A line block past the bound: NAK, and the row says why.
  PeerSend(Command('H', "40", 'A'));
  ASSERT_EQ(Read(1), kAck);
  PeerSend(Line(std::string(heidenhain::kMaxBlock + 100, 'X')));
  EXPECT_EQ(Read(1), kNak);
  ASSERT_TRUE(WaitFor([&] { return Message() == "Blokken fra maskinen er lengre enn 1024 tegn"; }))
      << Message();
  PeerSend(kEtx + kEot);
  // Nothing came but the refused block: nothing is stored.
  ASSERT_TRUE(WaitFor([&] { return Message() == "Tomt program - ikke lagret"; })) << Message();
  EXPECT_FALSE(HostFs::Exists("D:\\NC\\40.H"));
  // An ESC command that never ends.
  PeerSend("\x1BO" + std::string(600, 'x'));
  ASSERT_TRUE(WaitFor([&] { return Status() == "Ugyldig kommando"; })) << Status();
  EXPECT_EQ(Message(), "Kommandoen fra maskinen er lengre enn 250 tegn");
}

TEST_F(Heidenhain, AStopEndsAWaitForTheControlsAnswer) {
  // A long read time-out: only the stop can end the wait.
  Configure("", "", 200);
  dir.Write("d/NC/15.H", "0 BEGIN PGM 15 MM\r\n1 END PGM 15 MM\r\n");
  StartAs();
  PeerSend(Command('H', "15", 'E'));
  ASSERT_EQ(Read(1), kAck);
  std::string first = Line("0 BEGIN PGM 15 MM");
  ASSERT_EQ(Read(first.size()), first);
  auto before = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

}  // namespace
}  // namespace tavo
