// The standard protocol on a simulated line with its real loop: a machine
// punching programs and requests, reading programs, acknowledgements, the
// operator's requests, and what the row says at each step.

#include "protocols/standard/standard.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "core/host_fs.h"
#include "core/win1252.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "tools/read_back.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class Tavo : public test::LineChannelFixture<TapeChannel> {
 protected:
  // Machine 1 on COM3 with software handshake and short time-outs.
  void Configure(const std::string& machineKeys, const std::string& portKeys = "XonXoff=True\r\n") {
    // ASCII: the bytes on the wire are the bytes of the files.
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\nHendelser=True\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\n" +
             machineKeys + "[COM3]\r\nEnhet=sim:" + lineName + "\r\n" + portKeys +
             "TimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n");
  }
  void Start() { StartAs(); }

  // Records every text the message column shows from now on.
  void RecordMessages() {
    OnUi([&] {
      grid.SetCellListener([this](int row, int column, const std::string& text) {
        if (row == 1 && column == StatusGrid::kMessage) messages.push_back(text);
      });
    });
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> copy;
    OnUi([&] { copy = messages; });
    return copy;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  std::vector<std::string> messages;  // UI thread
};

const std::string kProgram = "%\r\n(O1234)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\nM30\r\n%\r\n";

TEST_F(Tavo, APunchedProgramIsStoredUnderItsNameWithABackup) {
  Configure("");
  dir.Write("d/NC/O1234.NC", "OLD\r\n");
  Start();
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  EXPECT_EQ(dir.Read("d/NC/O1234.NC"), kProgram);
  EXPECT_EQ(dir.Read("d/NC/O1234.Bak"), "OLD\r\n");
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O1234.NC");
  EXPECT_EQ(Cell(StatusGrid::kMessage), "");
}

TEST_F(Tavo, ARequestIsAnsweredWithTheProgramWhenTheMachineReads) {
  Configure("Leader=10\r\nStartStoppKodeUt=True\r\nStoppKode=M\r\nTrailer=3\r\n");
  dir.Write("d/NC/O55.NC", "G1 X1\r\nG1 X2\r\n");
  Start();
  PeerSend("%\r\n(O55)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Filnavn mottatt"; }));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O55.NC");
  PeerSend("\x11");  // XON: the machine is ready to read
  std::string got = PeerRead();
  EXPECT_EQ(got, std::string(10, '\0') + "%G1 X1\r\nG1 X2\r\nM" + std::string(3, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
}

TEST_F(Tavo, AMissingProgramSendsTheNoFileText) {
  Configure("IngenFil=(INGEN FIL)\r\nTrailer=0\r\n");
  Start();
  PeerSend("%\r\n(O404)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Filnavn mottatt"; }));
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "(INGEN FIL)");
}

TEST_F(Tavo, ARequestForAFileOutsideTheDirectoryGetsNoFile) {
  Configure("IngenFil=(INGEN FIL)\r\nTrailer=0\r\n");
  dir.Write("d/SECRET.NC", "SECRET");
  Start();
  PeerSend("%\r\n(../SECRET)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Filnavn mottatt"; }));
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "(INGEN FIL)");
}

TEST_F(Tavo, AnIncompleteReceptionIsStoredOnlyWithLagreAlt) {
  struct Case {
    bool storeAll;
    const char* status;
    bool stored;
  } cases[] = {{true, "Henting avbrutt", true}, {false, "Lagring avbrutt", false}};
  for (const auto& c : cases) {
    Configure(std::string("StoppKode=M\r\nLagreAlt=") + (c.storeAll ? "True" : "False") + "\r\n");
    std::filesystem::remove(dir / "d/NC/O77.NC");
    Start();
    PeerSend("%\r\n(O77)\r\nG0 X0\r\nG1 X1\r\nG1 X2\r\n");  // no end code
    ASSERT_TRUE(WaitFor([&] {
      std::string m = Cell(StatusGrid::kMessage);
      return m == "Lagret med timeout" || m == "Datamottak ikke komplett";
    })) << c.storeAll;
    EXPECT_EQ(std::filesystem::exists(dir / "d/NC/O77.NC"), c.stored);
    Stop();
  }
}

// A program that cannot be stored under its name (here: its subdirectory
// does not exist): the row shows the short texts, the event log which file,
// why, and where the received program was kept instead.
TEST_F(Tavo, AFailedStoreShowsTheShortTextsAndLogsTheFileAndTheReason) {
  Configure("");
  Start();
  PeerSend("%\r\n(NEI/O9)\r\nG0 X0\r\nG1 X1\r\nG1 X2\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Henting avsluttet"; }))
      << Cell(StatusGrid::kStatus);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Klarer ikke \xE5 lukke/rename filen");
  const std::string events = dir.Read("d/NC/MASKIN1.TXT");
  EXPECT_NE(
      events.find("Lagring av " + (dir / "d/NC/NEI/O9.NC") + " feilet - kan ikke opprette filen: "),
      std::string::npos)
      << events;
  EXPECT_NE(events.find("ligger i "), std::string::npos) << events;
}

TEST_F(Tavo, LineNoiseIsReportedAndNothingStored) {
  Configure("Noise=5\r\n");
  Start();
  PeerSend("%AB");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Linjest\xF8y"; }));
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Data mottatt");
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/0000.NC"));
}

TEST_F(Tavo, AnAcknowledgementGoesOutWhenTheMachineReadsInTime) {
  Configure("KvitteringsTid=5\r\nKvittering=(LAGRET #N)\r\nTrailer=0\r\n");
  Start();
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "(LAGRET O1234.NC)");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
}

TEST_F(Tavo, TheOperatorsSendRequestSendsTheProgramInTheField) {
  Configure("Trailer=2\r\n");
  dir.Write("d/NC/P1.NC", "%\r\nG1\r\n%\r\n");
  Start();
  OnUi([&] {
    grid.SetCell(1, StatusGrid::kFileName, "P1.NC");
    records[1].sendRequest = true;
  });
  // The PC tells the machine with XON that data comes.
  EXPECT_EQ(PeerRead(), std::string("\x11%\r\nG1\r\n%\r\n") + std::string(2, '\0'));
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
  OnUi([&] { EXPECT_FALSE(records[1].sendRequest); });
}

TEST_F(Tavo, HardwareStartWaitsForTheMachineToBeReady) {
  Configure("Trailer=0\r\n", "HardwareStart=True\r\nRtsCts=True\r\nDtrDsr=False\r\n");
  dir.Write("d/NC/P2.NC", "G2\r\n");
  peer->SetRts(false);
  Start();
  OnUi([&] {
    grid.SetCell(1, StatusGrid::kFileName, "P2.NC");
    records[1].sendRequest = true;
  });
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Venter p\xE5 start"; }));
  EXPECT_EQ(PeerRead(200ms), "");
  peer->SetRts(true);
  EXPECT_EQ(PeerRead(), "G2\r\n");
}

TEST_F(Tavo, XoffFromTheMachineHoldsASend) {
  // A write waits up to a second for the machine before the send is given up.
  Configure("Trailer=0\r\n", "XonXoff=True\r\nTimeMultiplier=1000\r\n");
  dir.Write("d/NC/P3.NC", std::string(2000, 'A'));
  pair->SetPacing(19200);  // about 2 ms a byte: the machine's XOFF comes in time
  Start();
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "P3.NC"); });
  PeerSend("\x11");
  std::string got;
  unsigned char b;
  while (got.size() < 100 && peer->ReadByte(b, 1s) == SerialLine::Read::kByte)
    got.push_back(static_cast<char>(b));
  PeerSend("\x13");
  got += PeerRead(300ms);
  size_t held = got.size();
  EXPECT_LT(held, 2000u);
  EXPECT_EQ(PeerRead(300ms), "") << "nothing while XOFF holds";
  PeerSend("\x11");
  got += PeerRead();
  EXPECT_EQ(got, std::string(2000, 'A'));
}

TEST_F(Tavo, ThePcStartsTheAcknowledgementItselfTwoPassesBeforeTheEnd) {
  // One second at 50 ms a pass is 20 passes, one more for VenteTid; at two
  // passes left the PC sends without waiting for the machine.
  Configure("KvitteringsTid=1\r\nVenteTid=1\r\nKvittering=(OK)\r\nTrailer=0\r\n");
  Start();
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  auto stored = std::chrono::steady_clock::now();
  std::string got;
  unsigned char b;
  while (got.find("(OK)") == std::string::npos && peer->ReadByte(b, 5s) == SerialLine::Read::kByte)
    got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "\x11(OK)");
  EXPECT_GE(std::chrono::steady_clock::now() - stored, 700ms);
}

TEST_F(Tavo, WithHenteKommandoTheMachineMustAskBeforeItReads) {
  Configure("HenteKommando=True\r\nTrailer=0\r\n");
  dir.Write("d/NC/O66.NC", "G66\r\n");
  Start();
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "O66.NC"); });
  PeerSend("\x11");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Sending blokkert"; }));
  EXPECT_EQ(PeerRead(200ms), "");
  PeerSend("%\r\n(O66)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Filnavn mottatt"; }));
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "G66\r\n");
}

TEST_F(Tavo, TheOperatorsFetchRequestIsTakenWithoutSending) {
  Configure("");
  dir.Write("d/NC/P4.NC", "G4\r\n");
  Start();
  OnUi([&] {
    grid.SetCell(1, StatusGrid::kFileName, "P4.NC");
    records[1].fetchRequest = true;
  });
  ASSERT_TRUE(WaitFor([&] {
    bool pending = true;
    OnUi([&] { pending = records[1].fetchRequest; });
    return !pending;
  }));
  EXPECT_EQ(PeerRead(200ms), "");
  // The machine then punches as usual.
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
}

TEST_F(Tavo, AMachineThatStopsReadingMidProgramIsNotReportedAsSent) {
  // Start and end code are both "%": the first "%" must not count as the
  // end, or the cut-off send would pass for a complete one.
  Configure("StartKode=%\r\nStoppKode=%\r\nTrailer=0\r\n");
  dir.Write("d/NC/P5.NC", "%" + std::string(2000, 'A') + "%");
  pair->SetPacing(19200);
  Start();
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "P5.NC"); });
  PeerSend("\x11");
  std::string got;
  unsigned char b;
  while (got.size() < 100 && peer->ReadByte(b, 1s) == SerialLine::Read::kByte)
    got.push_back(static_cast<char>(b));
  PeerSend("\x13");  // and never XON again
  ASSERT_TRUE(WaitFor(
      [&] { return Cell(StatusGrid::kMessage) == "CNC-maskinen har avbrutt overf\xF8ringen"; }));
  EXPECT_NE(Cell(StatusGrid::kStatus), "Fil sendt");
}

TEST_F(Tavo, AMissingPortEndsTheChannel) {
  WriteIni("[Maskin1]\r\nPort=COM9\r\n[COM9]\r\nEnhet=sim:nowhere\r\n");
  OnUi([&] { channel = std::make_unique<TapeChannel>(1, links); });
  channel.Start();
  channel.Join();
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Kj\xF8rer ikke");
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Startet ikke - kunne ikke \xE5pne COM9");
}

// A send the PC stops (a restart, SIGTERM) is neither counted as sent nor
// blamed on the machine.
TEST_F(Tavo, ASendStoppedByThePcIsNotBlamedOnTheMachine) {
  Configure("Trailer=0\r\n");
  dir.Write("d/NC/P6.NC", std::string(4000, 'A'));
  pair->SetPacing(19200);
  Start();
  RecordMessages();
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "P6.NC"); });
  PeerSend("\x11");
  std::string got;
  unsigned char b;
  while (got.size() < 100 && peer->ReadByte(b, 1s) == SerialLine::Read::kByte)
    got.push_back(static_cast<char>(b));
  Stop();  // as a restart or SIGTERM does
  std::vector<std::string> shown = Messages();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Sending stoppet av PC-en"), shown.end())
      << testing::PrintToString(shown);
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "CNC-maskinen har avbrutt overf\xF8ringen"),
            shown.end());
  // Not counted as sent either.
  EXPECT_EQ(dir.Read("d/NC/MASKIN1.TXT").find("Fil sendt"), std::string::npos);
}

// The line goes away (an adapter unplugged) and comes back under the same
// name: the channel says so once, tries again with growing pauses, and then
// serves the machine as before.
TEST_F(Tavo, ALostLineIsOpenedAgainWhenItComesBack) {
  Configure("StatusLogg=True\r\n");
  Start();
  RecordMessages();
  // Unplugged: the device name goes with the line.
  SimLine::Unregister(lineName);
  SimLine::Unregister(lineName + "-peer");
  pair->Drop();
  const std::string gone = "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM3 igjen";
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == gone; }));
  // Minutes pass on the channel's clock while the line stays away.
  std::int64_t lost = clock->TickMs();
  ASSERT_TRUE(WaitFor([&] { return clock->TickMs() - lost > 5 * 60 * 1000; }));

  std::int64_t replugged = clock->TickMs();
  pair = SimLine::CreatePair(lineName, lineName + "-peer");
  ASSERT_NE(pair, nullptr);
  peer = pair->b();
  const std::string back = "Linjen er tilbake - COM3 er \xE5pnet igjen";
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == back; }));
  // The longest pause between two tries is half a minute.
  EXPECT_LE(clock->TickMs() - replugged, 32000);
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  EXPECT_EQ(dir.Read("d/NC/O1234.NC"), kProgram);

  // Each change once: in the row, the status log and the event log.
  std::vector<std::string> shown = Messages();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), gone), 1) << testing::PrintToString(shown);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), back), 1);
  std::string statusLog = dir.Read("log/Maskin1.Txt");
  EXPECT_EQ(Count(statusLog, "Linjen er borte"), 1u) << statusLog;
  EXPECT_EQ(Count(statusLog, "Linjen er tilbake"), 1u) << statusLog;
  std::string events = dir.Read("d/NC/MASKIN1.TXT");
  EXPECT_EQ(Count(events, "Linjen er borte: COM3 (sim:" + lineName + ")"), 1u) << events;
  EXPECT_EQ(Count(events, "Linjen er tilbake: COM3 (sim:" + lineName + ")"), 1u) << events;
}

TEST_F(Tavo, ALostLineStillLetsTheChannelStop) {
  Configure("");
  Start();
  SimLine::Unregister(lineName);
  pair->Drop();
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage).starts_with("Linjen er borte"); }));
  Stop();
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Kj\xF8rer ikke");
  EXPECT_TRUE(op->boxes().empty()) << testing::PrintToString(op->boxes());
}

// Temporary files of stores that a killed program left behind are moved to
// the backup directory when the channel starts; nothing else is touched,
// least of all the temporary file of a store under way.
TEST_F(Tavo, LeftoversOfAnInterruptedStoreGoToTheBackupDirectory) {
  Configure("Katalog2=D:\\NC2\\\r\n");
  dir.Write("d/NC/.tavo-Ab12Cd", "%\r\n(O1)\r\nHALV");
  dir.Write("d/NC2/.tavo-ZZ9zz9", "%\r\n(O2)\r\n");
  const char* others[] = {"d/NC/.tavo-kort", "d/NC/.TAVO-AB12CD", "d/NC/.tavo-Ab12Cd.NC",
                          "d/NC/Tavo.ini.Xy12Zq", "d/NC/tavo-Ab12Cd"};
  for (const char* name : others)
    dir.Write(name, "annet");
  AtomicFile live;  // a store in progress
  ASSERT_TRUE(live.Open(HostFs::ToHost("D:\\NC\\LIVE.NC")));
  ASSERT_TRUE(live.Write("LIVE"));

  Start();
  // Messages name the files as they lie on disk, not as settings spell them.
  const std::string backup = dir / "BACKUP";
  EXPECT_EQ(dir.Read("BACKUP/Maskin1.001"), "%\r\n(O1)\r\nHALV");
  EXPECT_EQ(dir.Read("BACKUP/Maskin1.002"), "%\r\n(O2)\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC/.tavo-Ab12Cd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d/NC2/.tavo-ZZ9zz9"));
  for (const char* name : others)
    EXPECT_EQ(dir.Read(name), "annet") << name;
  EXPECT_FALSE(std::filesystem::exists(dir / "BACKUP/Maskin1.003"));
  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(dir.Read("d/NC/LIVE.NC"), "LIVE");

  std::string events = dir.Read("d/NC/MASKIN1.TXT");
  EXPECT_NE(events.find("Rest etter avbrutt lagring: " + (dir / "d/NC/.tavo-Ab12Cd") +
                        " (13 byte) - flyttet til " + backup + "/Maskin1.001"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find((dir / "d/NC2/.tavo-ZZ9zz9") + " (9 byte) - flyttet til " + backup +
                        "/Maskin1.002"),
            std::string::npos)
      << events;
}

// A store killed after its new version took the program's name leaves the
// previous version held under a hidden name: at the next start it becomes
// the .Bak and the older generations move on, as the store would have done.
// A held name of a program the store never replaced is only a second name of
// it and goes; nothing reaches the backup directory.
TEST_F(Tavo, AHeldPreviousVersionBecomesTheBackupAtTheNextStart) {
  Configure("BackupFiles=2\r\n");
  dir.Write("d/NC/O1.NC", "ny");
  dir.Write("d/NC/O1.Bak", "forrige-1");
  dir.Write("d/NC/O1.001", "forrige-2");
  dir.Write("d/NC/.tavo-held-Ab12Cd.O1.NC", "forrige");
  dir.Write("d/NC/O2.NC", "uendret");
  ASSERT_EQ(::link((dir / "d/NC/O2.NC").c_str(), (dir / "d/NC/.tavo-held-Xy34Zq.O2.NC").c_str()),
            0);

  Start();
  EXPECT_EQ(dir.Read("d/NC/O1.NC"), "ny");
  EXPECT_EQ(dir.Read("d/NC/O1.Bak"), "forrige");
  EXPECT_EQ(dir.Read("d/NC/O1.001"), "forrige-1");
  EXPECT_EQ(dir.Read("d/NC/O1.002"), "forrige-2");
  EXPECT_EQ(dir.Read("d/NC/O2.NC"), "uendret");
  for (const char* gone :
       {"d/NC/.tavo-held-Ab12Cd.O1.NC", "d/NC/.tavo-held-Xy34Zq.O2.NC", "BACKUP/Maskin1.001"})
    EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;

  std::string events = dir.Read("d/NC/MASKIN1.TXT");
  EXPECT_NE(events.find((dir / "d/NC/.tavo-held-Ab12Cd.O1.NC") + " (7 byte) - forrige versjon av " +
                        (dir / "d/NC/O1.NC") + ", lagt i backupene"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find((dir / "d/NC/.tavo-held-Xy34Zq.O2.NC") + " (7 byte) - samme fil som " +
                        (dir / "d/NC/O2.NC") + ", fjernet"),
            std::string::npos)
      << events;
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// A machine punches its tool table (ToolLagre): the values are merged into
// its register, and the table it then reads carries them, written by its
// tool protocol. With SlettToolReg the register goes once the table was sent.
TEST_F(Tavo, PunchedToolDataIsMergedAndTheNextToolTableCarriesIt) {
  links.services.toolTableWriter = WriteToolTable;
  links.services.toolDataMerger = ReadBackToolTable;
  Configure(
      "ToolProtokoll=FANUC\r\nToolLagre=G10\r\nToolReg=D:\\NC\\\r\nSlettToolReg=True\r\n"
      "Trailer=0\r\n");
  MillToolRecord old;
  old.number = 7;
  old.length = 80;
  old.radius = 2;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/0000.TDM", old));
  Start();
  PeerSend("%\r\n:5007\r\nG10 G90 P03 R100250\r\nG10 G90 P23 R4000\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydata mottatt"; }));
  MillToolRecord got;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/0000.TDM", 3, got));
  EXPECT_EQ(got.length, 100.25);
  EXPECT_EQ(got.radius, 4);

  OnUi([&] {
    grid.SetCell(1, StatusGrid::kFileName, "0000.TDM");
    records[1].sendRequest = true;
  });
  const std::string sent = PeerRead();
  EXPECT_NE(sent.find("G10 G90 P03 R100250\r\nG10 G90 P23 R4000\r\n"
                      "G10 G90 P07 R80000\r\nG10 G90 P27 R2000\r\n"),
            std::string::npos)
      << sent;
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
  EXPECT_TRUE(WaitFor([&] { return !HostFs::Exists(dir / "d/NC/0000.TDM"); }))
      << "every record went out: the register is deleted";
}

// A punched table with a value the register cannot hold says so in the row;
// what came before it is stored.
TEST_F(Tavo, PunchedToolDataThatCannotBeStoredSaysSo) {
  links.services.toolDataMerger = ReadBackToolTable;
  Configure("ToolProtokoll=MANDELLITCASE\r\nToolLagre=T0\r\nToolReg=D:\\NC\\\r\nTrailer=0\r\n");
  Start();
  RecordMessages();
  PeerSend("%\r\nT0001L+1D+1\r\nT0002L+" + std::string(50, '9') + "D+1\r\n%\r\n");
  EXPECT_TRUE(WaitFor([&] {
    std::vector<std::string> shown = Messages();
    return std::find(shown.begin(), shown.end(), kToolStoreFailed) != shown.end();
  }));
  MillToolRecord got;
  EXPECT_TRUE(GetToolRecord(dir / "d/NC/0000.TDM", 1, got));
  EXPECT_FALSE(GetToolRecord(dir / "d/NC/0000.TDM", 2, got));
}

TEST_F(Tavo, ADirectoryRequestIsAnsweredWithTheListing) {
  Configure("DirFilType=FANUC\r\nTrailer=0\r\n");
  dir.Write("d/NC/B.NC", "B");
  dir.Write("d/NC/A.NC", "A");
  dir.Write("d/NC/C.TXT", "C");
  HostFs::DeleteFile("D:\\NC\\.keep");
  Start();
  PeerSend("%\r\n(D)(*)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Katalog klar for sending"; }));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "*.*");
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "%\r\n:5006\r\n(A)\r\n(B)\r\n(C)\r\nM30\r\n%");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Fil sendt"; }));
}

TEST_F(Tavo, ADirectoryRequestOutsideTheMachinesDirectoriesIsRefused) {
  Configure("DirFilType=FANUC\r\nTrailer=0\r\n");
  dir.Write("d/SECRET.NC", "SECRET");
  Start();
  RecordMessages();
  PeerSend("%\r\n(D)(..\\*)\r\nM30\r\n%\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Katalog klar for sending"; }));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "..\\*.*");
  PeerSend("\x11");
  EXPECT_EQ(PeerRead(), "");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Sending feilet"; }));
  auto seen = Messages();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Ugyldig filnavn fra maskinen: ..\\*.*"),
            seen.end());
}

}  // namespace
}  // namespace tavo
