// The LSV2 magazine channel with its real loop on a simulated line, against
// tavo-sim's magazine control and its Bilz station at the loading place on
// a second simulated line: the pocket list read into the machine table, a
// tool put in (its chip read, its data sent back), a tool without life
// refused, a tool taken out (its chip written with the control's life) and
// the operator's unload.

#include "protocols/lsv2/lsv2_tool.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/sim_line.h"
#include "protocols/protocol_fixture.h"
#include "sim/lsv2_magazine_control.h"
#include "tools/bilz_chip_text.h"
#include "tools/pocket_table.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A chip in the magazine's layout: the data block of tool with life, the
// name block blank.
std::string ChipOf(int tool, int life, double length, double radius, bool large = false) {
  MillToolRecord t;
  t.number = tool;
  t.length = length;
  t.radius = radius;
  MillNominalRecord n;
  n.number = tool;
  n.lifeTime = static_cast<std::uint16_t>(life);
  n.flag116 = large ? 1 : 0;
  std::string text, error;
  EXPECT_TRUE(BilzChipText(BilzFormat::kXcase, t, n, life, 1, text, error)) << error;
  text.resize(64, ' ');
  return text + std::string(62, ' ');
}

class Lsv2Tool : public test::LineChannelFixture<TLSV2Tool> {
 protected:
  void SetUp() override {
    LineChannelFixture::SetUp();
    static int serial = 0;
    bilzName = "lsv2-tool-bilz-" + std::to_string(++serial);
    bilzPair = SimLine::CreatePair(bilzName, bilzName + "-peer");
    ASSERT_NE(bilzPair, nullptr);
    log = dir / "control.log";
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\nExt=.NC\r\n"
        "Lommer=20\r\nBilzPort=COM9\r\nStatusLogg=True\r\n[COM3]\r\nEnhet=sim:" +
        lineName + "\r\nXonXoff=False\r\nTimeMultiplier=50\r\nTimeOut=3\r\n[COM9]\r\nEnhet=sim:" +
        bilzName + "\r\nTimeMultiplier=100\r\nTimeOut=5\r\n");
    OnUi([&] { records[1].AllocateMagazine(); });
  }
  void TearDown() override {
    Stop();
    if (control.joinable()) control.join();
    reader.reset();
    SimLine::Unregister(bilzName);
    SimLine::Unregister(bilzName + "-peer");
    LineChannelFixture::TearDown();
  }

  // Starts the channel and the control with its pockets and the chip at the
  // loading place; the control plays events first, then serves until the
  // PC has been quiet for 3 s.
  // Without a chip the station does not answer at all.
  void Play(std::map<int, sim::SimPocket> pockets, std::optional<std::string> chip,
            std::vector<std::string> events = {}) {
    if (chip) reader = std::make_unique<sim::SimChipReader>(*bilzPair->b(), *chip, nullptr);
    StartAs();
    sim::Lsv2MagazineOptions options;
    options.link.logFile = log;
    options.events = std::move(events);
    control = std::thread([this, pockets = std::move(pockets), options] {
      sim::SimLsv2Magazine magazine(*peer, pockets, options, nullptr);
      result = magazine.Run(3000ms, 10000ms);
      left = magazine.Pockets();
    });
  }
  // Waits for the control to finish; its telegram log.
  std::string Finish() {
    control.join();
    EXPECT_TRUE(result.ok()) << result.message;
    return ReadText(log);
  }
  bool StatusLogHas(const std::string& line) {
    return WaitFor(
        [&] { return ReadText(dir / "log/Maskin1.Txt").find(line) != std::string::npos; }, 10s);
  }
  PocketTable Table() {
    std::vector<PocketBytes> blocks;
    OnUi([&] { blocks = *records[1].magazine; });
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
};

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

}  // namespace
}  // namespace tavo
