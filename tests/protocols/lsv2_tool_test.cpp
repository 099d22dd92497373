// The LSV2 magazine channel with its real loop on a simulated line, against
// tavo-sim's magazine control and its Bilz station at the loading place on
// a second simulated line: the pocket list read into the machine table, a
// tool put in (its chip read, its data sent back), a tool without life
// refused, a tool taken out (its chip written with the control's life) and
// the operator's unload.

#include "protocols/lsv2/lsv2_tool.h"
#include "protocols/lsv2/lsv2_tpal.h"

#include <optional>
#include <thread>

#include "core/text_format.h"
#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "sim/lsv2_magazine_control.h"
#include "support/temp_dir.h"
#include "tools/bilz_chip_text.h"
#include "tools/pocket_table.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// A chip in the magazine's layout: the data block of tool with life, the
// name block blank.
std::string ChipOf(int tool, int life, double length, double radius, bool large = false,
                   BilzFormat format = BilzFormat::kXcase) {
  MillToolRecord t;
  t.number = tool;
  t.length = length;
  t.radius = radius;
  MillNominalRecord n;
  n.number = tool;
  n.lifeTime = static_cast<std::uint16_t>(life);
  n.flag116 = large ? 1 : 0;
  std::string text, error;
  EXPECT_TRUE(BilzChipText(format, t, n, life, 1, text, error)) << error;
  text.resize(64, ' ');
  return text + std::string(62, ' ');
}

template <class Channel>
class MagazineChannel : public test::LineChannelFixture<Channel> {
 protected:
  using Base = test::LineChannelFixture<Channel>;
  void SetUp() override {
    Base::SetUp();
    static int serial = 0;
    bilzName = "lsv2-magazine-bilz-" + std::to_string(++serial);
    bilzPair = SimLine::CreatePair(bilzName, bilzName + "-peer");
    ASSERT_NE(bilzPair, nullptr);
    log = this->dir / "control.log";
    this->WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nExt=.NC\r\n"
        "Lommer=20\r\nBilzPort=COM9\r\nStatusLogg=True\r\nIPGKatalog=" +
        this->dir.path() + "/ipg/\r\n[COM3]\r\nEnhet=sim:" + this->lineName +
        "\r\nXonXoff=False\r\nTimeMultiplier=50\r\nTimeOut=3\r\n[COM9]\r\nEnhet=sim:" + bilzName +
        "\r\nTimeMultiplier=100\r\nTimeOut=5\r\n");
    this->OnUi([&] { this->records[1].AllocateMagazine(); });
  }
  void TearDown() override {
    this->Stop();
    if (control.joinable()) control.join();
    reader.reset();
    SimLine::Unregister(bilzName);
    SimLine::Unregister(bilzName + "-peer");
    Base::TearDown();
  }

  // Starts the channel and the control with its pockets and the chip at the
  // loading place (without a chip the station does not answer at all); the
  // control plays events first, then serves until the PC has been quiet for
  // 3 s.
  void Play(std::map<int, sim::SimPocket> pockets, std::optional<std::string> chip,
            std::vector<std::string> events = {}, sim::Lsv2MagazineOptions options = {}) {
    if (chip) reader = std::make_unique<sim::SimChipReader>(*bilzPair->b(), *chip, nullptr);
    options.link.logFile = log;
    options.events = std::move(events);
    options.reader = reader.get();
    control = std::thread([this, pockets = std::move(pockets), options] {
      sim::SimLsv2Magazine magazine(*this->peer, pockets, options, nullptr);
      result = magazine.Run(3000ms, 10000ms);
      left = magazine.Pockets();
      placeChips = magazine.PlaceChips();
    });
    this->StartAs();
  }
  // Waits for the control to finish; its telegram log.
  std::string Finish() {
    control.join();
    EXPECT_TRUE(result.ok()) << result.message;
    return test::ReadFileBytes(log);
  }
  bool StatusLogHas(const std::string& line) {
    return this->WaitFor(
        [&] {
          return test::ReadFileBytes(this->dir / "log/Maskin1.Txt").find(line) != std::string::npos;
        },
        10s);
  }
  bool StatusBecomes(const std::string& good, const std::string& bad) {
    return this->WaitFor(
               [&] {
                 std::string s = this->Cell(StatusGrid::kStatus);
                 return s == good || s == bad;
               },
               20s) &&
           this->Cell(StatusGrid::kStatus) == good;
  }
  PocketTable Table() {
    std::vector<PocketBytes> blocks;
    this->OnUi([&] { blocks = *this->records[1].magazine; });
    std::string error;
    auto t = PocketTable::Decode(20, blocks, error);
    EXPECT_TRUE(t) << error;
    return t ? *t : PocketTable(20);
  }

  std::string bilzName, log;
  std::shared_ptr<SimLine> bilzPair;
  std::unique_ptr<sim::SimChipReader> reader;
  std::thread control;
  sim::SimResult result;
  std::map<int, sim::SimPocket> left;
  std::map<int, std::string> placeChips;
};
using Lsv2Tool = MagazineChannel<Lsv2MagazineChannel>;
using Lsv2TPal = MagazineChannel<Lsv2PalletChannel>;

TEST_F(Lsv2Tool, MagazineLoadFillsThePocketsOfTheSetting) {
  Play({{1, {5, 1, 30, 50.25, 3}}, {20, {7, 2, 0, 120, 8}}, {25, {9, 1, 10, 1, 1}}}, "");
  OnUi([&] { records[1].magazineRequest = true; });
  ASSERT_TRUE(WaitFor(
      [&] {
        return Cell(StatusGrid::kStatus) == "Magasinlasting feilet" ||
               Cell(StatusGrid::kStatus) == "Magasin lastet";
      },
      10s));
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Magasin lastet");
  // Pocket 25 is none of this magazine's 20: shown and passed over.
  EXPECT_TRUE(StatusLogHas("Melding: Ugyldig lomme: 25"));
  PocketTable t = Table();
  for (int n = 1; n <= t.LastEntry(); ++n) {
    SCOPED_TRACE(n);
    const PocketEntry& e = *t.At(n);
    if (n == 1) {
      EXPECT_EQ(e.tool, 5);
      EXPECT_EQ(e.sister, 1);
      EXPECT_EQ(e.life, 30);
      EXPECT_DOUBLE_EQ(e.length, 50.25);
      EXPECT_DOUBLE_EQ(e.radius, 3);
    } else if (n == 20) {
      EXPECT_EQ(e.tool, 7);
      EXPECT_EQ(e.sister, 2);
      EXPECT_EQ(e.life, 0);
      EXPECT_DOUBLE_EQ(e.length, 120);
    } else {
      EXPECT_EQ(e.tool, 0);
    }
    EXPECT_EQ(e.large, 0u);
  }
  bool ready = false;
  OnUi([&] { ready = records[1].magazineReady; });
  EXPECT_TRUE(ready);
  EXPECT_EQ(Finish(),
            "< T TD  \n"
            "> R TD  010005  0300001  50.250   3.000   0.000   0.000\n"
            "> R TD  200007  0000002 120.000   8.000   0.000   0.000\n"
            "> R TD  250009  0100001   1.000   1.000   0.000   0.000\n"
            "> R TD  \n");
}

// The control puts a tool in: the chip decides whether it is taken.
TEST_F(Lsv2Tool, ToolPutInIsAnsweredFromItsChip) {
  struct Case {
    std::string name, chip, answer, statusLine;
  } cases[] = {
      {"good chip", ChipOf(12, 45, 100.5, 4, true),
       "R TD  00 001200 045 90 00 +100.500 +004.000 +000.000 +000.000 ",
       "Melding: Verkt\xF8y 12 ble lastet inn"},
      {"no life", ChipOf(12, 0, 100.5, 4), "M MBF ", "Status:  Verkt\xF8yet mangler levetid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Play({}, c.chip, {"in 4"});
    std::string telegrams = Finish();
    EXPECT_EQ(telegrams, "> M MB  04\n< " + c.answer + "\n");
    EXPECT_TRUE(StatusLogHas(c.statusLine));
    EXPECT_EQ(reader->Log(), std::vector<std::string>{"R0"});
    EXPECT_EQ(left.count(4), c.answer.starts_with("R TD") ? 1u : 0u);
    Stop();
    reader.reset();
    std::remove(log.c_str());
  }
}

TEST_F(Lsv2Tool, ToolTakenOutGetsTheControlsLifeOnItsChip) {
  Play({{3, {12, 1, 17, 100.5, 4}}}, ChipOf(12, 45, 100.5, 4), {"out 3"});
  EXPECT_EQ(Finish(), "> M ME  030012  0170001 100.500   4.000   0.000   0.000\n< R TD  \n");
  EXPECT_TRUE(StatusLogHas("Melding: Verkt\xF8y 12 ble lastet ut"));
  // The chip keeps its tool and data, with the life the control reported.
  const std::string chip = reader->Chip();
  EXPECT_EQ(chip.substr(0, 64), ChipOf(12, 17, 100.5, 4).substr(0, 64));
  EXPECT_EQ(left.count(3), 0u);
}

TEST_F(Lsv2Tool, ToolTakenOutWithoutAChipIsRefused) {
  Play({{3, {12, 1, 17, 100.5, 4}}}, std::nullopt, {"out 3"});
  EXPECT_EQ(Finish(), "> M ME  030012  0170001 100.500   4.000   0.000   0.000\n< M MEF \n");
  EXPECT_TRUE(StatusLogHas("Melding: Utlast: Feil med lesing av Bilz"));
  EXPECT_EQ(left.count(3), 1u);
}

TEST_F(Lsv2Tool, OperatorUnloadAsksTheControlAndWritesTheChip) {
  Play({{3, {12, 2, 9, 100.5, 4}}}, ChipOf(12, 45, 100.5, 4));
  OnUi([&] {
    records[1].unloadTool = 12;
    records[1].unloadPocket = 2;
  });
  ASSERT_TRUE(WaitFor(
      [&] {
        return Cell(StatusGrid::kStatus) == "Lastet ut verkt\xF8y 12" ||
               Cell(StatusGrid::kStatus) == "Verkt\xF8yutlasting feilet";
      },
      10s));
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Lastet ut verkt\xF8y 12");
  EXPECT_EQ(
      Finish(),
      "< M ME  001200 02 \n> R TD  030012  0090002 100.500   4.000   0.000   0.000\n< TDTD  \n");
  EXPECT_EQ(reader->Chip().substr(0, 64), ChipOf(12, 9, 100.5, 4).substr(0, 64));
  EXPECT_EQ(left.count(3), 0u);
}

TEST_F(Lsv2Tool, UnloadOfAToolTheControlDoesNotKnowIsShown) {
  Play({}, std::nullopt);
  OnUi([&] { records[1].unloadTool = 12; });
  ASSERT_TRUE(StatusLogHas("Melding: Feil respons: R NT  "));
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Lastet ut verkt\xF8y 12"; }));
  EXPECT_EQ(Finish(), "< M ME  001200 00 \n> R NT  \n");
}

// ---- the pallet-fed magazine ----

std::string Msupv(int tool, int life, double length, double radius) {
  return ChipOf(tool, life, length, radius, false, BilzFormat::kMsupv);
}

// A pallet arrives: the magazine is read and released, every place read at
// the chip reader, and the used-up tool in pocket 5 changes places with the
// pallet's tool at place 12.
TEST_F(Lsv2TPal, PalletCycleExchangesAUsedUpToolForAPalletTool) {
  sim::Lsv2MagazineOptions options;
  options.placeChips[12] = Msupv(40, 50, 100.5, 4);
  options.pocketChips[5] = Msupv(30, 0, 80, 5);
  OnUi([&] { records[1].requestByte = 1; });
  Play({{5, {30, 1, 0, 80, 5}}, {6, {31, 1, 10, 90, 6}}}, std::string(), {"wait 3000", "pallet 0"},
       options);
  ASSERT_TRUE(
      WaitFor([&] { return std::string(Cell(StatusGrid::kStatus)) == "Overf\xF8ring OK"; }, 40s))
      << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
  std::string expected = "> R DT I1\n< T TD G\n> R TD G" + sim::SimRecordC(5, {30, 1, 0, 80, 5}) +
                         sim::SimRecordC(6, {31, 1, 10, 90, 6}) + "\n" +
                         "> R TD G\n< M MS  \n> M MS E\n";
  for (int place = 12; place >= 1; --place)
    expected += "< T NT  " + ZeroPadInt(place, 2) + "\n> R NT  " + ZeroPadInt(place, 2) + "\n";
  expected +=
      "< T NT  99\n< T TD Q\n> R TD  \n< T TP  \n> R TP  \n< M MU A0512\n> TDTD  \n"
      "< R TD G0500004000500050+0100500+0004000+0000000+000000000000100\n> R TD E\n"
      "< M MS  \n> M MS E\n< M BZ  12\n> M BZ E\n< TDBZ\n";
  std::string telegrams = Finish();
  // The reset at the start comes before the pallet.
  ASSERT_TRUE(telegrams.starts_with("< M CI  \n< M ST  2000\n")) << telegrams;
  EXPECT_EQ(telegrams.substr(22), expected);
  // The table as planned: the pallet's tool in pocket 5 with sister 1, the
  // used-up tool on place 12.
  PocketTable t = Table();
  EXPECT_EQ(t.At(5)->tool, 40);
  EXPECT_EQ(t.At(5)->sister, 1);
  EXPECT_EQ(t.At(5)->life, 50);
  EXPECT_DOUBLE_EQ(t.At(5)->length, 100.5);
  EXPECT_EQ(t.At(6)->tool, 31);
  EXPECT_EQ(t.Pallet(12)->tool, 30);
  for (int place = 1; place <= 11; ++place)
    EXPECT_EQ(t.Pallet(place)->tool, 0) << place;
  std::uint8_t state = 0;
  OnUi([&] { state = records[1].cellState; });
  EXPECT_EQ(state, Lsv2PalletChannel::kFinished);
  // Twelve places read, then the outgoing tool's chip read and written.
  std::vector<std::string> chipLog = reader->Log();
  ASSERT_EQ(chipLog.size(), 14u);
  EXPECT_EQ(chipLog[12], "R0");
  EXPECT_TRUE(chipLog[13].starts_with("W0 000030")) << chipLog[13];
  EXPECT_EQ(left.at(5).tool, 40);
  EXPECT_TRUE(StatusLogHas("Melding: Lomme 12, verkt\xF8y 40 lest"));
  EXPECT_TRUE(StatusLogHas("Melding: Verkt\xF8y ble lastet ut og inn av magasin"));
}

// The operator's unload: the tool goes out onto the highest free pallet
// place, the control records its pocket empty, and the chip keeps its life.
TEST_F(Lsv2TPal, OperatorUnloadPutsTheToolOnAFreePalletPlace) {
  sim::Lsv2MagazineOptions options;
  options.pocketChips[5] = Msupv(30, 7, 80, 5);
  Play({{5, {30, 1, 7, 80, 5}}}, std::string(), {}, options);
  // The magazine is read first, as the magazine window does.
  OnUi([&] {
    records[1].magazineRequest = true;
    records[1].unloadTool = 30;
    records[1].unloadPocket = 1;
  });
  EXPECT_TRUE(StatusBecomes("Lastet ut verkt\xF8y 30", "Verkt\xF8yutlasting feilet"))
      << Cell(StatusGrid::kMessage);
  std::string telegrams = Finish();
  const std::string exchange =
      "< T TD Q\n> R TD  \n< T TP  \n> R TP  \n< M ME A0512\n> TDTD  \n"
      "< R TD G0500000000000000+0000000+0000000+0000000+000000000000000\n> R TD E\n"
      "< M MS  \n> M MS E\n< M BZ  12\n> M BZ E\n< TDBZ\n";
  ASSERT_GE(telegrams.size(), exchange.size()) << telegrams;
  EXPECT_EQ(telegrams.substr(telegrams.size() - exchange.size()), exchange) << telegrams;
  PocketTable t = Table();
  EXPECT_EQ(t.At(5)->tool, 0);
  EXPECT_EQ(t.Pallet(12)->tool, 30);
  EXPECT_EQ(left.count(5), 0u);
  // The chip carries no nominal life (its layout keeps 0 for it): it is
  // written with the tool's life, 7.
  EXPECT_TRUE(reader->Log().back().starts_with("W0 0000300007000+080.000")) << reader->Log().back();
  EXPECT_TRUE(StatusLogHas("Melding: Verkt\xF8y 30 ble lastet ut"));
}

TEST_F(Lsv2TPal, UnloadOfAToolNotInTheMagazineIsRefused) {
  Play({}, std::string());
  OnUi([&] { records[1].unloadTool = 30; });
  EXPECT_TRUE(StatusBecomes("Verkt\xF8yutlasting feilet", "Lastet ut verkt\xF8y 30"));
  EXPECT_TRUE(StatusLogHas("Melding: Finner ikke verkt\xF8y 30/0 i magasinet"));
}

// A program start, then the control's operating messages: the program-end
// bit going to 1 is the program's end, reported to the machine table.
TEST_F(Lsv2TPal, ProgramStartAndItsEnd) {
  sim::Lsv2MagazineOptions options;
  options.link.status = "R ST  1001";
  const std::string report = "R BM I" + std::string(16, '0');
  Play({}, std::nullopt, {"wait 6000", "send " + report + "1", "send " + report + "0"}, options);
  OnUi([&] { records[1].startProgramName = "D:\\NC\\4711.NC"; });
  EXPECT_TRUE(StatusBecomes("Program startet", "Program start feilet"))
      << Cell(StatusGrid::kMessage);
  EXPECT_TRUE(StatusLogHas("Melding: Program ferdig"));
  EXPECT_TRUE(StatusLogHas("Melding: M29 deaktivert"));
  bool run = false;
  OnUi([&] { run = records[1].programRun; });
  EXPECT_TRUE(run);
  std::string telegrams = Finish();
  EXPECT_NE(telegrams.find("< M AU  \n> R ST  1001\n< M CN  \n> R ST  1001\n< M CS  4711\n"),
            std::string::npos)
      << telegrams;
}

TEST_F(Lsv2TPal, ProgramStartRefusedByTheControlsState) {
  struct Case {
    std::string status, message;
  } cases[] = {
      {"R ST  0001", "Klarer ikke \xE5 sette automatisk modus"},
      {"R ST  1", "Klarer ikke \xE5 sette automatisk modus"},
      {"R ST  1801", "Program startet ikke"},
      {"R ST  1000", "Program startet ikke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    sim::Lsv2MagazineOptions options;
    options.link.status = c.status;
    Play({}, std::nullopt, {}, options);
    OnUi([&] { records[1].startProgramName = "4711.NC"; });
    EXPECT_TRUE(StatusBecomes("Program start feilet", "Program startet"));
    EXPECT_TRUE(StatusLogHas("Melding: " + c.message));
    Finish();
    Stop();
    std::remove((dir / "log/Maskin1.Txt").c_str());
  }
}

// The PLC's wear messages go into the machine's file, named after its row.
TEST_F(Lsv2TPal, ToolWearIsLoggedUnderTheMachinesName) {
  OnUi([&] { grid.SetCell(1, StatusGrid::kName, "FRES1"); });
  dir.Write("ipg/.keep", "");
  Play({}, std::nullopt, {"wait 3000", "send R WD I T12 VB 0.15", "send R WD I T13 VB 0.2"});
  EXPECT_TRUE(StatusLogHas("Melding: IPG: T13VB0.2"));
  Finish();
  EXPECT_EQ(test::ReadFileBytes(dir / "ipg/FRES1.CSV"), "T12VB0.15\r\nT13VB0.2\r\n");
}

// The operator takes the pallet back while it is being read: the control's
// report is kept and served, and the magazine state goes back to 0.
TEST_F(Lsv2TPal, PalletTakenBackSetsTheOperatorState) {
  Play({}, std::nullopt, {"wait 3000", "send R DT I2"});
  OnUi([&] { records[1].cellState = 3; });
  EXPECT_TRUE(StatusLogHas("Melding: Verkt\xF8ypalett i operat\xF8rdomene"));
  std::uint8_t state = 9;
  EXPECT_TRUE(WaitFor([&] {
    OnUi([&] { state = records[1].cellState; });
    return state == Lsv2PalletChannel::kOperator;
  }));
}

// The operator takes the pallet back during the exchanges: the report
// waits in the queue, no further exchange starts, and once served it sets
// the operator state.
TEST_F(Lsv2TPal, PalletTakenBackStopsTheExchanges) {
  sim::Lsv2MagazineOptions options;
  options.placeChips[12] = Msupv(40, 50, 100.5, 4);
  options.placeChips[11] = Msupv(41, 50, 100.5, 4);
  options.pocketChips[5] = Msupv(30, 0, 80, 5);
  options.pocketChips[6] = Msupv(31, 0, 80, 5);
  // The first release reads the magazine; the second ends the first exchange.
  options.takeBackAtRelease = 2;
  OnUi([&] { records[1].requestByte = 1; });
  Play({{5, {30, 1, 0, 80, 5}}, {6, {31, 1, 0, 80, 5}}}, std::string(), {"wait 3000", "pallet 0"},
       options);
  EXPECT_TRUE(StatusLogHas("Melding: Verkt\xF8ypalett i operat\xF8rdomene"));
  std::string telegrams = Finish();
  size_t first = telegrams.find("< M MU A");
  ASSERT_NE(first, std::string::npos) << telegrams;
  EXPECT_EQ(telegrams.find("< M MU A", first + 1), std::string::npos) << telegrams;
  EXPECT_NE(telegrams.find("> R DT I2\n> M MS E\n"), std::string::npos) << telegrams;
  std::uint8_t state = 9;
  OnUi([&] { state = records[1].cellState; });
  EXPECT_EQ(state, Lsv2PalletChannel::kOperator);
}

}  // namespace
}  // namespace tavo
