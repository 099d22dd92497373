// The presetter channel on a simulated line: a measured tool arrives as text,
// is stored in the system's register and the system's tool table is written.

#include "protocols/presetter/for_inst.h"

#include "db/database.h"
#include "protocols/presetter/for_inst_fd.h"
#include "protocols/presetter/for_inst_kartotek.h"
#include "protocols/presetter/for_inst_term.h"
#include "tools/record_fields.h"

#include <thread>

#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class ForInst : public test::LineChannelFixture<TapeChannel> {
 protected:
  enum class Kind { kPlain, kKartotek, kMilling, kTurning, kTerminal };
  // Protokoll=FORINST and Forinnstiller=MICROSET are added only when the keys do not set them.
  // extra is appended after the COM3 section to carry further sections. kind then selects the
  // channel class that is started.
  void Start(const std::string& keys, const std::string& extra = "", Kind kind = Kind::kPlain) {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\n" +
        std::string(keys.find("Protokoll=") == std::string::npos ? "Protokoll=FORINST\r\n" : "") +
        std::string(keys.find("Forinnstiller=") == std::string::npos ? "Forinnstiller=MICROSET\r\n"
                                                                     : "") +
        keys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n" + extra);
    switch (kind) {
      case Kind::kPlain:
        return StartAs<PresetterChannel>();
      case Kind::kKartotek:
        return StartAs<DatabasePresetterChannel>();
      case Kind::kMilling:
        return StartAs<MillPresetterChannel>();
      case Kind::kTurning:
        return StartAs<LathePresetterChannel>();
      case Kind::kTerminal:
        return StartAs<TerminalPresetterChannel>();
    }
  }
};

// The reading is taken as tool 12, system 1, diameter 20 and length 150.5, and under DIAMETER the
// radius field is stored as 20. The FANUC table gives the length in thousandths (150.5 → 150500)
// and the radius field as 20000 under P32.
TEST_F(ForInst, AMeasuredToolIsStoredAndTheSystemsTableWritten) {
  Start("System1=DIAMETER\r\nToolReg=D:\\NC\\P1.TDM\r\n",
        "[System1]\r\nToolProtokoll=FANUC\r\nToolNavn=D:\\NC\\FANUC.NC\r\n");
  PeerSend("T:12 SY:1 X(D):20.000 Z(L):150.5\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  MillToolRecord r;
  // GetToolRecord finds the record in the register file by its tool number.
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 12, r));
  EXPECT_EQ(r.length, 150.5);
  EXPECT_EQ(r.radius, 20);
  EXPECT_EQ(dir.Read("d/NC/FANUC.NC"),
            "%\r\n:5007\r\nG10 G90 P12 R150500\r\nG10 G90 P32 R20000\r\nM30\r\n%\r\n");
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Verkt\xF8ydata for verkt\xF8y 12 mottatt");
}

// A RADIUS system refuses a diameter reading, MaxTool1=50 refuses tool 51, and text without tool
// data is refused. With NomSjekk1=3 the nominal register P1.MIL, named after P1.TDM, must exist.
// P1.TDM must never be created in any case.
TEST_F(ForInst, ReadingsTheSystemDoesNotAcceptAreNotStored) {
  struct Case {
    const char* keys;
    const char* text;
    int column;
    const char* shown;
  } cases[] = {
      {"System1=RADIUS\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n", StatusGrid::kStatus,
       "Ugyldige data for system 1"},
      {"System1=DIAMETER\r\nMaxTool1=50\r\n", "T:51 SY:1 X(D):20 Z(L):150.5\r\n",
       StatusGrid::kMessage, "Ugyldig verkt\xF8ynummer"},
      {"System1=DIAMETER\r\n", "NOTHING HERE\r\n", StatusGrid::kMessage,
       "Fikk ikke tak i verkt\xF8ydataene"},
      {"System1=DIAMETER\r\nNomSjekk1=3\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n",
       StatusGrid::kMessage, "Mangler nominelle data: D:\\NC\\P1.MIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Start(std::string(c.keys) + "ToolReg=D:\\NC\\P1.TDM\r\n");
    PeerSend(c.text);
    EXPECT_TRUE(WaitFor([&] { return Cell(c.column) == c.shown; })) << Cell(c.column);
    EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDM"));
    // The channel is stopped and then reset on the UI thread, so the next case starts from a fresh
    // channel.
    channel.Stop();
    OnUi([&] { channel.Reset(); });
  }
}

// System 99 carries a file name rather than a tool. Tool 7 becomes the 20-digit name
// 00000000000000000007, and the next reading goes to a register of that name with .TDM in the
// ToolReg directory. DIV2 halves the diameter, so 20 gives radius 10.
TEST_F(ForInst, DiametersHalvedByDiv2AndTheSpecialSystemsFileNumber) {
  Start("System1=DIV2\r\nToolReg=D:\\NC\\\r\n");
  PeerSend("T:7 SY:99 X(R):0 Z(L):0\r\n");  // system 99: a file number
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Filnavn mottatt"; }));
  EXPECT_EQ(Cell(StatusGrid::kFileName), "00000000000000000007");
  PeerSend("T:3 SY:1 X(D):20 Z(L):100\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/00000000000000000007.TDM", 3, r));
  EXPECT_EQ(r.radius, 10);
}

// With MICROSETUNO the "T:1 X(D)=20" form gives no usable tool number, so nothing is stored until
// the operator asks for a tool. After request number 7, both readings go to tool 7 and the second
// overwrites the first. The file stays one 52-byte record holding radius 22 and length 101.
TEST_F(ForInst, AReadingWithoutToolNumberIsForTheToolTheOperatorAskedFor) {
  Start("Forinnstiller=MICROSETUNO\r\nSystem1=DIAMETER\r\nToolReg=D:\\NC\\P1.TDM\r\n");
  PeerSend("T:1 X(D)=20 Z=100\r\n");
  ASSERT_TRUE(
      WaitFor([&] { return Cell(StatusGrid::kMessage) == "Fikk ikke tak i verkt\xF8ydataene"; }));
  EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDM"));

  OnUi([&] { records[1].requestNumber = 7; });
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Venter p\xE5 verkt\xF8y 7"; }));
  // The number stays for every reading until another request replaces it.
  for (const char* text : {"T:1 X(D)=20 Z=100\r\n", "T:1 X(D)=22 Z=101\r\n"}) {
    // The message cell is blanked so each wait matches only this reading's result.
    OnUi([&] { grid.SetCell(1, StatusGrid::kMessage, ""); });
    PeerSend(text);
    ASSERT_TRUE(
        WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  }
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 7, r));
  EXPECT_EQ(r.radius, 22);
  EXPECT_EQ(r.length, 101);
  EXPECT_EQ(dir.Read("d/NC/P1.TDM").size(), 52u);
}

// The tool database of the installation: one machine whose operation lists
// tools 12 (milling, read twice) and 14.
class ForInstKartotek : public ForInst {
 protected:
  // The SQLite database gets two machines and three tools. Tools 12 and 14 sit in M1's operation 5
  // and tool 13 in M2's operation 6. The ini's [ADO] section points at the database, and the
  // connection is checked before any test runs.
  void SetUp() override {
    ForInst::SetUp();
    dbFile = dir / "tools.db";
    WriteIni(Ado());
    DbConnection c = OpenConnection(Conf().iniFileName, "ADO");
    ASSERT_TRUE(c.IsOpen()) << c.LastError();
    DbCommand cmd = PrepareCommand(c);
    for (const char* sql :
         {"create table Maskiner (Nummer text, ToolOperasjon integer)",
          "create table Tools (Kode integer, Nummer integer, Navn text, Operasjon integer, "
          "L real, LMin real, LMax real, D real, DMin real, DMax real, Les2 integer)",
          "insert into Maskiner values ('M1', 5)", "insert into Maskiner values ('M2', 6)",
          "insert into Tools values (1, 14, 'BOR 8', 5, 80, 79.5, 80.5, 8, 7.9, 8.1, 0)",
          "insert into Tools values (2, 12, 'FRES 20', 5, 150, 149.5, 151, 20, 19.9, 20.1, 1)",
          "insert into Tools values (3, 13, 'ANNEN', 6, 90, 89, 91, 10, 9, 11, 0)"})
      ASSERT_TRUE(cmd.Execute(sql)) << sql << ": " << cmd.LastError();
  }
  // The same section is passed to Start as extra, because Start rewrites the whole ini.
  std::string Ado() const {
    return "[ADO]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" + dbFile + "\r\n";
  }
  void StartKartotek(const std::string& keys) {
    Start("Protokoll=FORINSTKARTOTEK\r\nToolReg=D:\\NC\\P1.TDM\r\nDBMaskin1=M1\r\n" + keys, Ado(),
          Kind::kKartotek);
  }
  std::string dbFile;
};

// With NomSjekk, P1.MIL is rebuilt from the database before the reading is checked. It holds one
// 136-byte record per tool of M1's operation: name, length band, diameter band as radius limits,
// and the read-twice flag. The reading of 20.05 lies inside 19.9 to 20.1 and is stored.
TEST_F(ForInstKartotek, TheNominalRegisterIsBuiltFromTheDatabaseBeforeTheCheck) {
  StartKartotek("System1=DIAMETER\r\nNomSjekk1=3\r\n");
  PeerSend("T:12 SY:1 X(D):20.05 Z(L):150.5\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }))
      << Cell(StatusGrid::kMessage);
  MillNominalRecord n;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.MIL", 12, n));
  EXPECT_EQ(n.name, "FRES 20");
  EXPECT_EQ(n.lengthMin, 149.5);
  EXPECT_EQ(n.lengthMax, 151);
  EXPECT_NEAR(n.radiusMin, 19.9, 1e-9);  // as near as a 48-bit real holds it
  EXPECT_NEAR(n.radiusMax, 20.1, 1e-9);
  EXPECT_EQ(n.readTwice, 1);
  EXPECT_EQ(n.flag117, MillNominalRecord{}.flag117);  // a new record's defaults
  // Only the machine's own operation, one record a tool, in key order.
  const std::string bytes = dir.Read("d/NC/P1.MIL");
  ASSERT_EQ(bytes.size(), 2 * 136u);
  // The first byte of each record holds its tool number, so 12 comes before 14.
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[136], 14);

  // Out of the band the database gives: not stored.
  PeerSend("T:14 SY:1 X(D):8.5 Z(L):80\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Utenfor toleranser"; }));
  MillToolRecord r;
  EXPECT_FALSE(GetToolRecord(dir / "d/NC/P1.TDM", 14, r));
}

// For DREI the lathe nominal record takes x from D and z from L, with half the larger of the two
// bands as its tolerance.
TEST_F(ForInstKartotek, LatheRecordsTakeTheLargerToleranceHalved) {
  StartKartotek("System1=DREI\r\n");
  PeerSend("T:14 SY:1 X(R):8 Z(L):80\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  LatheNominalRecord n;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TRN", 14, n));
  EXPECT_EQ(n.name, "BOR 8");
  EXPECT_EQ(n.x, 8);
  EXPECT_EQ(n.z, 80);
  EXPECT_NEAR(n.tolerance, 0.5, 1e-9);  // (80.5 - 79.5) / 2 against (8.1 - 7.9) / 2
}

// The old register is stored first and the Tools table is then dropped, so the rebuild cannot
// read. P1.MIL is left byte for byte, and length 150.5 is checked against the old band of 100 to
// 200.
TEST_F(ForInstKartotek, ADatabaseItCannotReadLeavesTheRegisterAsItWas) {
  MillNominalRecord old;
  old.number = 12;
  old.name = "GAMMEL";
  old.lengthMin = 100;
  old.lengthMax = 200;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/P1.MIL", old));
  const std::string before = dir.Read("d/NC/P1.MIL");
  DbConnection c = OpenConnection(Conf().iniFileName, "ADO");
  DbCommand cmd = PrepareCommand(c);
  ASSERT_TRUE(cmd.Execute("drop table Tools"));
  StartKartotek("System1=DIAMETER\r\nNomSjekk1=3\r\n");
  PeerSend("T:12 SY:1 X(D):20 Z(L):150.5\r\n");
  // Checked against the register as it stood.
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }))
      << Cell(StatusGrid::kMessage);
  EXPECT_EQ(dir.Read("d/NC/P1.MIL"), before);
}

// The channels of one kind of tool each, with the machine's own registers.
class ForInstFD : public ForInst {
 protected:
  // The milling channel keeps its register in .TDM and the turning channel in .TDT.
  void StartF(const std::string& keys) {
    Start("Protokoll=FFORINST\r\nToolReg=D:\\NC\\P1.TDM\r\n" + keys, "", Kind::kMilling);
  }
  void StartD(const std::string& keys) {
    Start("Protokoll=DFORINST\r\nToolReg=D:\\NC\\P1.TDT\r\n" + keys, "", Kind::kTurning);
  }
  bool SawMessage(const std::string& text) {
    return WaitFor([&] { return Cell(StatusGrid::kMessage) == text; });
  }
};

// Offset1=100 is added to the tool number, so tool 12 is stored and reported as 112.
TEST_F(ForInstFD, AMillingToolWithoutNominalDataIsStoredUnderItsOffsetNumber) {
  StartF("System1=DIAMETER\r\nOffset1=100\r\n");
  PeerSend("T:12 SY:1 X(D):20 Z(L):150.5\r\n");
  ASSERT_TRUE(SawMessage("Verkt\xF8ydata ble lagret i D:\\NC\\P1.TDM"))
      << Cell(StatusGrid::kMessage);
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 112, r));
  EXPECT_EQ(r.radius, 20);
  EXPECT_EQ(r.length, 150.5);
  EXPECT_TRUE(WaitFor(
      [&] { return Cell(StatusGrid::kStatus) == "Verkt\xF8ydata for verkt\xF8y 112 mottatt"; }));
}

// The milling channel refuses a DREI system and the turning channel refuses DIAMETER. A line
// without "T:" is refused, as is an offset that pushes 12 past a register key's range. No register
// file may be created.
TEST_F(ForInstFD, ReadingsOfTheWrongKindOrWithoutToolAreRefused) {
  struct Case {
    bool milling;
    const char* keys;
    const char* text;
    const char* shown;
  } cases[] = {
      {true, "System1=DREI\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n", "Ugyldige data for system"},
      {false, "System1=DIAMETER\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n",
       "Ugyldige data for system"},
      {true, "System1=DIAMETER\r\n", "SY:1 X(D):20 Z(L):150.5\r\n",
       "Fikk ikke tak i verkt\xF8ynummeret"},
      // An offset that takes the number past what a register key holds.
      {true, "System1=DIAMETER\r\nOffset1=2147483647\r\n", "T:12 SY:1 X(D):20 Z(L):150.5\r\n",
       "Ugyldig verkt\xF8ynummer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.milling)
      StartF(c.keys);
    else
      StartD(c.keys);
    PeerSend(c.text);
    EXPECT_TRUE(SawMessage(c.shown)) << Cell(StatusGrid::kMessage);
    EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDM"));
    EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDT"));
    channel.Stop();
    OnUi([&] { channel.Reset(); });
  }
}

// With readTwice the first reading waits for a second one. Its length 30 lies outside 150 to 151,
// while the second's 150.5 lies inside, so 150.5 is stored.
TEST_F(ForInstFD, AToolReadTwiceTakesTheLengthFromTheReadingInItsBand) {
  MillNominalRecord n;
  n.number = 12;
  n.lengthMin = 150;
  n.lengthMax = 151;
  n.radiusMin = 9.9;
  n.radiusMax = 10.1;
  n.readTwice = 1;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/P1.MIL", n));
  StartF("System1=DIV2\r\n");
  PeerSend("T:12 SY:1 X(D):20 Z(L):30\r\n");
  ASSERT_TRUE(SawMessage("Venter p\xE5 2. record"));
  PeerSend("T:12 SY:1 X(D):40 Z(L):150.5\r\n");
  ASSERT_TRUE(SawMessage("Verkt\xF8yet er innenfor tolleransene")) << Cell(StatusGrid::kMessage);
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 12, r));
  EXPECT_EQ(r.length, 150.5);
  EXPECT_EQ(r.radius, 10);  // the first reading's, halved
}

// Only one reading of a read-twice tool arrives. The channel waits, up to 30 s here, then reports
// the second record missing and stores nothing.
TEST_F(ForInstFD, AMissingSecondReadingStoresNothing) {
  MillNominalRecord n;
  n.number = 12;
  n.lengthMin = 150;
  n.lengthMax = 151;
  n.readTwice = 1;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/P1.MIL", n));
  StartF("System1=DIAMETER\r\n");
  PeerSend("T:12 SY:1 X(D):20 Z(L):150.5\r\n");
  ASSERT_TRUE(WaitFor(
      [&] { return Cell(StatusGrid::kMessage) == "2. verkt\xF8yrecord ikke mottatt"; }, 30s))
      << Cell(StatusGrid::kMessage);
  EXPECT_FALSE(HostFs::Exists(dir / "d/NC/P1.TDM"));
}

// The first reading must match x 20 and z 80, and the second x2 30 and z2 90, each within 0.5.
// Both sets replace their fields in P1.TDT, with the second set's z and x at offsets 16 and 22,
// while group and nose radius come from the old record.
TEST_F(ForInstFD, ATurningToolKeepsItsOtherFieldsAndTakesItsSecondDataSet) {
  LatheNominalRecord n;
  n.number = 7;
  n.x = 20;
  n.z = 80;
  n.x2 = 30;
  n.z2 = 90;
  n.tolerance = 0.5;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/P1.TRN", n));
  LatheToolRecord old;
  old.number = 7;
  old.group = 12;
  old.noseRadius = 0.8;
  ASSERT_TRUE(StoreToolRecord(dir / "d/NC/P1.TDT", old));
  StartD("System1=DREI\r\n");
  PeerSend("T:7 SY:1 X(R):20.2 Z(L):79.9\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Venter p\xE5 datasett 2"; }));
  PeerSend("T:7 SY:1 X(R):30.1 Z(L):90.3\r\n");
  ASSERT_TRUE(SawMessage("Verkt\xF8yet er innenfor tolleransene")) << Cell(StatusGrid::kMessage);
  const std::string bytes = dir.Read("d/NC/P1.TDT");
  ASSERT_EQ(bytes.size(), 52u);
  RegisterRecord raw(bytes.begin(), bytes.end());
  LatheToolRecord r = LatheToolRecord::Decode(raw);
  EXPECT_NEAR(r.x, 20.2, 1e-9);
  EXPECT_NEAR(r.z, 79.9, 1e-9);
  EXPECT_EQ(r.group, 12);
  EXPECT_NEAR(r.noseRadius, 0.8, 1e-9);
  EXPECT_NEAR(GetReal48(raw, 16), 90.3, 1e-9);
  EXPECT_NEAR(GetReal48(raw, 22), 30.1, 1e-9);

  // A second set outside the second lengths: nothing changes.
  PeerSend("T:7 SY:1 X(R):20 Z(L):80\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Venter p\xE5 datasett 2"; }));
  // x 35 misses x2 30 by more than the tolerance of 0.5, so the register file must stay unchanged.
  PeerSend("T:7 SY:1 X(R):35 Z(L):90\r\n");
  ASSERT_TRUE(SawMessage("Utenfor toleranser"));
  EXPECT_EQ(dir.Read("d/NC/P1.TDT"), bytes);
}

// The operator's terminal on a second line.
class ForInstTerm : public ForInst {
 protected:
  // A second simulated pair serves as the terminal on COM9. The test writes on its peer end, and
  // TearDown removes both names after the base tear-down.
  void SetUp() override {
    ForInst::SetUp();
    termName = lineName + "-term";
    termPair = SimLine::CreatePair(termName, termName + "-peer");
    ASSERT_NE(termPair, nullptr);
    terminal = termPair->b();
  }
  void TearDown() override {
    ForInst::TearDown();
    SimLine::Unregister(termName);
    SimLine::Unregister(termName + "-peer");
  }
  // The COM9 section goes in through extra, ahead of the caller's own extra sections.
  void StartTerm(const std::string& keys, const std::string& extra = "") {
    Start(
        "Protokoll=FORINSTTERM\r\nForinnstiller=MICROSETUNO\r\nSystem1=DIAMETER\r\n"
        "ToolReg=D:\\NC\\P1.TDM\r\n" +
            keys,
        "[COM9]\r\nEnhet=sim:" + termName + "\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n" +
            extra,
        Kind::kTerminal);
  }
  // The assertion fails unless every byte is written within one second.
  void Type(std::string_view keys) {
    ASSERT_EQ(terminal->Write(reinterpret_cast<const unsigned char*>(keys.data()), keys.size(), 1s),
              static_cast<long>(keys.size()));
  }
  // What the terminal was sent until it shows `want` (everything so far).
  std::string ScreenUntil(const std::string& want) {
    // Reads in 50 ms slices for up to 5 s and appends to screen, which keeps everything received
    // during the test. It returns even if want never shows, so callers search the result
    // themselves.
    auto end = std::chrono::steady_clock::now() + 5s;
    while (screen.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      unsigned char buf[256];
      size_t got = 0;
      terminal->ReadSome(buf, sizeof buf, got, 50ms);
      screen.append(reinterpret_cast<const char*>(buf), got);
    }
    return screen;
  }
  std::string termName, screen;
  std::shared_ptr<SimLine> termPair;
  std::shared_ptr<SimLineEnd> terminal;
};

TEST_F(ForInstTerm, TheOperatorKeysInTheToolNumberForReadingsWithoutOne) {
  StartTerm("Display=0\r\nTermPort=COM9\r\n");
  const std::string idle =
      "\x1BL\x1BJF1:Filnavn:\r\n" + Cell(StatusGrid::kFileName) + "\r\nVerktoy:\r\n";
  EXPECT_NE(ScreenUntil(idle).find(idle), std::string::npos) << screen;
  // F2 and then 1, 2 as the letters of a keypad without digits; a slip
  // taken back with BS.
  Type(
      "\x12"
      "HI"
      "\x08"
      "I\r");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Venter p\xE5 verkt\xF8y 12"; }))
      << screen;
  // The line is cleared with ESC K and Verktoy: redrawn before the number 12 appears.
  EXPECT_NE(ScreenUntil("\r\x1BK12").find("\r\x1BKVerktoy:"), std::string::npos) << screen;
  EXPECT_NE(ScreenUntil("Verktoy:\r\n12").find("Verktoy:\r\n12"), std::string::npos) << screen;

  PeerSend("T:1 X(D)=20 Z=100\r\n");
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Verkt\xF8ydataene er lagret"; }));
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(dir / "d/NC/P1.TDM", 12, r));
  // The channel's messages go to the terminal's screen, second line first.
  EXPECT_NE(ScreenUntil("Verktoy 12 OK").find("\x1BL\x1BJVerktoy 12 OK\r\n\r\n"), std::string::npos)
      << screen;

  // F1: a file name for the next tools.
  Type("\x11P7\r");
  // F1 (0x11) makes P7 the file name for the next tools.
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kFileName) == "P7"; }));
}

// COM8 names a line that was never registered, so the terminal port cannot open and the message
// names COM8.
TEST_F(ForInstTerm, ATerminalPortThatCannotBeOpenedIsShown) {
  StartTerm("TermPort=COM8\r\n", "[COM8]\r\nEnhet=sim:" + lineName + "-nowhere\r\n");
  EXPECT_TRUE(WaitFor([&] {
    return Cell(StatusGrid::kMessage) == "Kan ikke \xE5pne terminalport: COM8";
  })) << Cell(StatusGrid::kMessage);
}

// Text of 64 characters is too short. A diameter needs the D at position 65, while a reading that
// is not a diameter fits without it. A letter in place of the space at position 3 or 63 makes the
// text not fit, but position 49 may hold one.
TEST(SiteLayout, PositionsOfTheSitesPresetterText) {
  // 1-based positions: 32 "M", 45 and 60 ".", 65 "D" for a diameter.
  std::string fits(70, ' ');
  fits[31] = 'M';
  fits[44] = '.';
  fits[59] = '.';
  std::string diameter = fits;
  diameter[64] = 'D';
  struct Case {
    std::string text;
    bool diameter;
    bool ok;
  } cases[] = {
      {fits, false, true},
      {diameter, true, true},
      {fits, true, false},                 // no D for a diameter
      {fits.substr(0, 64), false, false},  // too short
      {std::string(fits).replace(31, 1, "X"), false, false},
      {std::string(fits).replace(2, 1, "A"), false, false},   // position 3
      {std::string(fits).replace(62, 1, "A"), false, false},  // position 63
      {std::string(fits).replace(48, 1, "A"), false, true},   // 49 is free
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SiteLayoutFits(c.text, c.diameter), c.ok);
  }
}

}  // namespace
}  // namespace tavo
