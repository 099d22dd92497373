// The channel table and the channel slots of the operator window: protocol
// names, machine sets and buffers, channel creation, restarts by hand and by
// timer, priorities, the end of the last channel and the shutdown wait.

#include "engine/channel_manager.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <tuple>
#include <vector>

#include "channels/channel_fixture.h"
#include "platform/sim_line.h"
#include "protocols/protocol_registry.h"
#include "protocols/standard/standard.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Box;

// ---------------------------------------------------------------------------
// The protocol table

TEST(ChannelTable, NamesFindTheirEntry) {
  // Each case pairs a spelling with the entry number it must find and the class that entry names.
  // Upper and lower case find the same entry, and several aliases share one. A null class marks a
  // name that must give -1.
  struct Case {
    const char* name;
    int number;
    const char* className;
  } cases[] = {
      {"STANDARD", 0, "TapeChannel"},
      {"standard", 0, "TapeChannel"},
      {"Btr", 1, "TapeReaderChannel"},
      {"MAZATROL", 15, "TMazatrol"},
      {"mazak", 15, "TMazatrol"},
      {"TERMINAL", 19, "TTerminal"},
      {"ht", 19, "TTerminal"},
      {"ROBOFIL", 34, "TRobofil"},
      {"DNC3", 34, "TRobofil"},
      {"Kelch", 36, "TEasy"},
      {"KELCHDB", 41, "TEasyDB"},
      {"DBFORINNST", 42, "TForInstDB"},
      {"FILTEMP", 45, "ExchangeDirectoryChannel"},
      {"BALLUFF", 46, "BalluffChipChannel"},
      {"PWB", 51, "TPWB"},
      // Compared in full.
      {"LSV", -1, nullptr},
      {"LSV2X", -1, nullptr},
      {"", -1, nullptr},
      {"STANDARD ", -1, nullptr},
      // Valid names without a channel.
      {"INGEN", -1, nullptr},
      {"FTP", -1, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProtocolNumber(c.name), c.number) << c.name;
    // The class is only checked for found names, because Protocol(-1) returns null.
    if (c.className) {
      EXPECT_STREQ(Protocol(c.number)->className, c.className) << c.name;
    }
  }
  // These matches ignore case, but the whole name has to match: "FTPTEMP" starts with "FTP" and
  // still does not count.
  EXPECT_TRUE(IsNoChannelName("ingen"));
  EXPECT_TRUE(IsNoChannelName("Ftp"));
  EXPECT_FALSE(IsNoChannelName("FTPTEMP"));
  // -1 and 52 lie just outside the 52 entries numbered 0 to 51, so both give null.
  EXPECT_EQ(Protocol(-1), nullptr);
  EXPECT_EQ(Protocol(52), nullptr);
}

TEST(ChannelTable, TableOrderAndEveryNameIsUnique) {
  ASSERT_EQ(ProtocolCount(), 52);
  for (int i = 0; i < ProtocolCount(); ++i) {
    const ProtocolEntry* e = Protocol(i);
    ASSERT_NE(e, nullptr);
    // Every entry's number must equal its index. Because each alias has to lead back to its own
    // entry, a name that two entries share fails for one of them.
    EXPECT_EQ(e->number, i);
    ASSERT_FALSE(e->names.empty());
    for (const char* name : e->names)
      EXPECT_EQ(ProtocolNumber(name), i) << name << " is found at another entry";
  }
}

TEST(ChannelTable, SetsAndExtras) {
  struct Case {
    // twoWay and command come from sets keyed by protocol number. The four buffer flags come from
    // ExtrasOf, which is keyed by the name.
    const char* name;
    bool twoWay, command, magazine, message, presetter, chip;
  } cases[] = {
      {"STANDARD", false, false, false, false, false, false},
      {"LSV2", true, false, false, false, false, false},
      {"LSV2TOOL", true, false, true, false, false, false},
      {"LSV2TPAL", true, false, true, true, false, false},
      {"ROVERB", true, false, false, false, false, false},
      {"DNC3", true, false, false, false, false, false},
      {"RASKIN", true, false, false, false, false, false},
      {"HHLSV2", true, false, false, false, false, false},
      {"FILER", true, false, false, true, false, false},
      {"WINTOOL", true, false, false, true, false, false},
      {"FORINST", false, true, false, true, false, false},
      {"HT", false, true, false, false, false, false},
      {"LOGGEBOKS", false, true, false, true, false, false},
      {"FFORINST", false, false, false, true, false, false},
      {"DFORINST", false, false, false, true, false, false},
      {"LOGGING", false, false, false, true, false, false},
      {"AGV", false, false, false, true, false, false},
      {"SHOTPEEN", false, false, false, true, false, false},
      {"RGV", false, false, false, true, false, false},
      {"KATTEMP", false, false, false, true, false, false},
      {"FTP", false, false, false, true, false, false},
      {"KELCH", false, false, false, false, true, true},
      {"EASYDB", false, false, false, false, true, true},
      {"DBFORINNST", false, false, false, false, true, true},
      {"PWB", false, false, false, false, true, true},
      {"BALLUFF", false, false, false, false, true, true},
      {"OKUMALSV2", false, false, false, false, false, false},
      {"INGEN", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // "INGEN" gives -1, so the set checks must also answer false for a number outside the table.
    int number = ProtocolNumber(c.name);
    EXPECT_EQ(IsTwoWayProtocol(number), c.twoWay) << c.name;
    EXPECT_EQ(IsCommandProtocol(number), c.command) << c.name;
    ProtocolExtras x = ExtrasOf(c.name);
    EXPECT_EQ(x.magazine, c.magazine) << c.name;
    EXPECT_EQ(x.messageBuffer, c.message) << c.name;
    EXPECT_EQ(x.presetterBuffer, c.presetter) << c.name;
    EXPECT_EQ(x.chipBuffer, c.chip) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The manager

using Script = std::function<void(test::ScriptChannel&)>;

// Runs a ChannelManager on the fixture's links and grid. Every grid cell write is recorded, and
// TearDown stops all channels before the manager is destroyed. Any timing change has to be made
// before Make, which hands timing to the constructor.
class Manager : public test::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    // Kept short so a restart finishes within the tests' waits. The shutdown-during-restart test
    // sets it longer.
    timing.restartStep = 10ms;
    OnUi([this] {
      // Every cell write is kept in history, so Showed can find a text after a later write has
      // replaced it.
      grid.SetCellListener([this](int row, int column, const std::string& text) {
        history.emplace_back(row, column, text);
      });
    });
  }
  void TearDown() override {
    // Set before StopAll, so scripts that loop until release can end and the wait below can
    // finish.
    release = true;
    if (manager) {
      // The shutdown: every channel ends before the manager goes.
      bool stopped = false;
      // The callback runs once every channel has ended. The manager is destroyed only after that,
      // so no channel thread outlives it.
      OnUi([&] { manager->StopAll([&] { stopped = true; }); });
      EXPECT_TRUE(WaitFor([&] { return stopped; })) << "the channels did not stop";
      manager.reset();
    }
    ChannelFixture::TearDown();
  }

  // A manager whose protocols all create script channels (null script: no
  // channel), recording what was asked for.
  void Make(std::function<Script(int protocol, int machine)> scripts = {}) {
    // Without scripts the manager keeps its own factory, which builds the real channel classes.
    manager = std::make_unique<ChannelManager>(links, timing);
    if (!scripts) return;
    manager->SetFactory([this, scripts](int protocol, int machine,
                                        const ChannelLinks& l) -> std::unique_ptr<Channel> {
      // The pair is recorded before the script is chosen, so machines that get no channel still
      // show up in created.
      created.emplace_back(protocol, machine);
      Script script = scripts(protocol, machine);
      if (!script) return nullptr;
      return std::make_unique<test::ScriptChannel>(machine, l, std::move(script));
    });
  }
  void StartAll() {
    OnUi([this] { manager->StartAllChannels(); });
  }

  // Polls fn on the UI thread until it holds (at most 10 s).
  bool WaitFor(const std::function<bool()>& fn) {
    // 2000 polls of 5 ms give about 10 s. Each poll runs fn through ui.Sync, so fn may read
    // manager and grid state safely, and a failed Sync fails the test.
    for (int i = 0; i < 2000; ++i) {
      bool ok = false;
      EXPECT_TRUE(ui.Sync([&] { ok = fn(); }));
      if (ok) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::string Cell(int row, int column) {
    std::string text;
    OnUi([&] { text = grid.Cell(row, column); });
    return text;
  }
  // Whether the cell ever showed the text.
  bool Showed(int row, int column, const std::string& text) {
    bool found = false;
    OnUi([&] {
      for (const auto& [r, c, t] : history)
        if (r == row && c == column && t == text) found = true;
    });
    return found;
  }

  // A channel that runs until it is asked to terminate, reporting to the UI
  // thread through synchronised calls all the while.
  static Script UntilTerminated() {
    // Every iteration makes a synchronised call to the UI thread. The channel therefore only keeps
    // running while the UI thread is not blocked, for example while it waits on a stop.
    return [](test::ScriptChannel& ch) {
      while (!ch.Terminated()) {
        ch.Context().SetStatusCell(StatusGrid::kStatus, "Kj\xF8rer", false);
        std::this_thread::sleep_for(2ms);
      }
    };
  }

  ChannelTiming timing;
  // Atomic because channel threads read it while the test thread sets it.
  std::atomic<bool> release{false};  // lets the test's channels end
  std::unique_ptr<ChannelManager> manager;
  std::vector<std::pair<int, int>> created;  // (protocol, machine), UI thread
  // Entries are (row, column, text), appended from the cell listener on the UI thread.
  std::vector<std::tuple<int, int, std::string>> history;
};

TEST_F(Manager, MachineCountComesFromMaskiner) {
  // A count that is no number or below 1 is named in a warning.
  const std::string none =
      " i [Program]: ingen maskiner \xE5 kj\xF8re (antallet m\xE5 v\xE6re "
      "fra 1 til 100).";
  // An empty ini or an empty value gives 1 machine, and 150 is capped at 100 without a warning. 0
  // and -4 give 0 machines and the shared warning after "Maskiner=<value>". "fem" is not a number,
  // gives 1 machine and its own warning.
  struct Case {
    const char* ini;
    int count;
    std::string problem;
  } cases[] = {
      {"", 1, ""},
      {"[Program]\r\nMaskiner=\r\n", 1, ""},
      {"[Program]\r\nMaskiner=3\r\n", 3, ""},
      {"[Program]\r\nMaskiner=150\r\n", 100, ""},
      {"[Program]\r\nMaskiner=0\r\n", 0, "Maskiner=0" + none},
      {"[Program]\r\nMaskiner=-4\r\n", 0, "Maskiner=-4" + none},
      {"[Program]\r\nMaskiner=fem\r\n", 1,
       "Maskiner=fem i [Program] er ikke et tall; 1 maskin brukes."},
  };
  for (const auto& c : cases) {
    WriteIni(c.ini);
    // The count and the warning are read straight from the ini, without any manager.
    EXPECT_EQ(ChannelManager::ReadMachineCount(), c.count) << c.ini;
    EXPECT_EQ(ChannelManager::MachineCountProblem(), c.problem) << c.ini;
  }
  // Every machine of the count gets its channel created.
  WriteIni("[Program]\r\nMaskiner=150\r\n");
  // Null scripts: the factory is still called for every machine, but no channel threads start.
  Make([](int, int) { return Script{}; });
  StartAll();
  OnUi([&] {
    EXPECT_EQ(manager->MachineCount(), 100);
    ASSERT_EQ(created.size(), 100u);
    // Machines are numbered from 1. Without a Protokoll key a machine gets protocol 0.
    EXPECT_EQ(created.back(), std::make_pair(0, 100));
    EXPECT_TRUE(manager->Started());
  });
  EXPECT_TRUE(op->boxes().empty());
}

TEST_F(Manager, AMachineCountBelowOneIsShownOnceAndStartsNothing) {
  WriteIni("[Program]\r\nMaskiner=-5\r\n");
  Make([](int, int) { return Script{}; });
  StartAll();
  // A second start must neither show the warning again nor create anything.
  StartAll();
  OnUi([&] {
    EXPECT_EQ(manager->MachineCount(), 0);
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(manager->Started());
  });
  // The warning is the one box, titled with the key's name. The test above shows that a count
  // capped from 150 gives no box at all.
  EXPECT_EQ(op->boxes(), (std::vector<Box>{{Box::Kind::kMessage, "Maskiner",
                                            "Maskiner=-5 i [Program]: ingen maskiner \xE5 "
                                            "kj\xF8re (antallet m\xE5 v\xE6re fra 1 til 100)."}}));
}

TEST_F(Manager, EachMachineGetsTheClassSetsAndBuffersOfItsProtocol) {
  WriteIni(
      "[Program]\r\nMaskiner=8\r\n"
      "[Maskin1]\r\n"
      "[Maskin2]\r\nProtokoll=mazak\r\n"
      "[Maskin3]\r\nProtokoll=LSV2TPAL\r\n"
      "[Maskin4]\r\nProtokoll=ht\r\n"
      "[Maskin5]\r\nProtokoll=INGEN\r\nExt=.h\r\n"
      "[Maskin6]\r\nProtokoll=FTP\r\nExt=.h\r\nFtpExt=.mpf\r\n"
      "[Maskin7]\r\nProtokoll=Kelch\r\n"
      "[Maskin8]\r\nProtokoll=BALLUFF\r\n");
  OnUi([&] {
    // Left over from an earlier channel: cleared on creation.
    MesgType& e = records[5];
    e.sendRequest = true;
    e.requestText = "X";
    e.resultCode = kResultDone;
    e.AllocateMagazine();
  });
  Make([](int, int) { return UntilTerminated(); });
  StartAll();
  OnUi([&] {
    std::vector<std::pair<int, int>> expected = {{0, 1},  {15, 2}, {22, 3},
                                                 {19, 4}, {36, 7}, {46, 8}};
    // LSV2TPAL is entry 22. The two no-channel names are skipped, so machines 5 and 6 are missing
    // here.
    EXPECT_EQ(created, expected) << "INGEN and FTP create nothing";
    EXPECT_EQ(manager->RunningCount(), 6);
    for (int n : {1, 2, 3, 4, 7, 8}) {
      EXPECT_TRUE(manager->ChannelRunning(n)) << n;
      EXPECT_TRUE(manager->ChannelActive(n)) << n;
    }
    for (int n : {5, 6}) {
      EXPECT_FALSE(manager->ChannelRunning(n)) << n;
      EXPECT_FALSE(manager->ChannelActive(n)) << n;
    }
    EXPECT_TRUE(manager->InTwoWaySet(3));
    EXPECT_TRUE(manager->InCommandSet(4));
    EXPECT_FALSE(manager->InTwoWaySet(1));
    EXPECT_FALSE(manager->InCommandSet(1));

    const auto& r = records;
    ASSERT_TRUE(r[3].magazine.has_value());
    // 100 pockets and the 12 places of a tool pallet.
    EXPECT_EQ(r[3].magazine->size(), 112u);
    // Index 111, the last pallet place, starts as a default pocket.
    EXPECT_EQ((*r[3].magazine)[111], MagazinePocket{});
    EXPECT_EQ(r[3].messageBuffer, std::optional<std::string>(""));
    // The extras give the presetter and chip flags together for both protocols (see
    // SetsAndExtras), so machines 7 and 8 each get both buffers.
    EXPECT_EQ(r[7].presetterBuffer, std::vector<std::uint8_t>(318, 0));
    EXPECT_EQ(r[8].chipBuffer, std::vector<std::uint8_t>(12, 0));
    // A chip station keeps both: tool data in the presetter buffer, a
    // fixture in the chip buffer.
    EXPECT_EQ(r[7].chipBuffer, std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(r[8].presetterBuffer, std::vector<std::uint8_t>(318, 0));
    EXPECT_FALSE(r[1].messageBuffer || r[1].magazine || r[1].presetterBuffer || r[1].chipBuffer);
    // The message flag comes from the extras for "FTP", even though that name creates no channel.
    EXPECT_TRUE(r[6].messageBuffer.has_value()) << "the FTP machine keeps messages";
    EXPECT_FALSE(r[5].magazine.has_value());
    EXPECT_FALSE(r[5].sendRequest);
    EXPECT_TRUE(r[5].requestText.empty());
    EXPECT_EQ(r[5].resultCode, kResultPending);

    // A machine without a channel shows the inactive text. Its file-name cell shows "0000"
    // followed by the upper-cased Ext key, and FtpExt takes precedence for the FTP machine.
    EXPECT_EQ(grid.Cell(5, StatusGrid::kStatus), "Maskin ikke aktiv");
    EXPECT_EQ(grid.Cell(5, StatusGrid::kFileName), "0000.H");
    EXPECT_EQ(grid.Cell(6, StatusGrid::kStatus), "FTP Server");
    EXPECT_EQ(grid.Cell(6, StatusGrid::kFileName), "0000.MPF");
  });
  EXPECT_TRUE(op->boxes().empty());
}

TEST_F(Manager, ProtocolsWithoutAChannelSayWhy) {
  WriteIni(
      "[Program]\r\nMaskiner=4\r\n"
      "[Maskin1]\r\nProtokoll=ROBOFIL\r\n"
      "[Maskin2]\r\nProtokoll=SicMark\r\n"
      "[Maskin3]\r\nProtokoll=Tavo2\r\n"
      "[Maskin4]\r\nProtokoll=INGEN\r\n");
  // Uses the real class table. ROBOFIL and SicMark are names in the table without a class, so the
  // message cell names them, upper-cased. Tavo2 is no known name at all, so it gets a box titled
  // after its machine and an empty message cell.
  Make();  // the real class table
  StartAll();
  EXPECT_EQ(Cell(1, StatusGrid::kMessage), "Protokoll ikke tilgjengelig: ROBOFIL");
  EXPECT_EQ(Cell(2, StatusGrid::kMessage), "Protokoll ikke tilgjengelig: SICMARK");
  EXPECT_EQ(Cell(3, StatusGrid::kMessage), "");
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Cell(n, StatusGrid::kStatus), "Maskin ikke aktiv") << n;
    // With no Ext key the file name ends in ".NC".
    EXPECT_EQ(Cell(n, StatusGrid::kFileName), "0000.NC") << n;
  }
  EXPECT_EQ(op->boxes(),
            (std::vector<Box>{{Box::Kind::kMessage, "Maskin3", "Ugyldig protokoll: TAVO2"}}));
  OnUi([&] {
    EXPECT_EQ(manager->RunningCount(), 0);
    EXPECT_FALSE(manager->ChannelActive(1));
  });
}

TEST_F(Manager, StandardChannelRunsOnItsLine) {
  auto pair = SimLine::CreatePair("manager-m1", "manager-m1-peer");
  ASSERT_NE(pair, nullptr);
  // There is no [Program] section, so there is one machine. Its port COM3 is mapped to the
  // simulated line created above.
  WriteIni(
      "[Maskin1]\r\nPort=COM3\r\n"
      "[COM3]\r\nEnhet=sim:manager-m1\r\nTimeMultiplier=50\r\nTimeOut=1\r\n");
  Make();
  StartAll();
  EXPECT_TRUE(WaitFor([&] {
    return grid.Cell(1, StatusGrid::kStatus) == "Kj\xF8rer kommunikasjon";
  })) << Cell(1, StatusGrid::kStatus);
  OnUi([&] {
    EXPECT_TRUE(manager->ChannelRunning(1));
    EXPECT_EQ(manager->RunningCount(), 1);
    EXPECT_NE(dynamic_cast<TapeChannel*>(manager->Channel(1)), nullptr);
  });
  bool stopped = false;
  OnUi([&] { manager->StopAll([&] { stopped = true; }); });
  EXPECT_TRUE(WaitFor([&] { return stopped; }));
  OnUi([&] {
    EXPECT_EQ(manager->RunningCount(), 0);
    EXPECT_FALSE(manager->ChannelRunning(1));
    // Ending a channel takes it out of the running count, but not out of the active set.
    EXPECT_TRUE(manager->ChannelActive(1)) << "an ended channel stays in the active set";
  });
  manager.reset();
  // The simulated lines are unregistered only after the manager, and so the channel using the
  // line, is gone.
  SimLine::Unregister("manager-m1");
  SimLine::Unregister("manager-m1-peer");
}

TEST_F(Manager, TheLastChannelToEndClosesTheWindow) {
  // Machine 1's port is missing: its channel ends at once. Machine 2 runs
  // until the test lets it end.
  WriteIni(
      "[Program]\r\nMaskiner=3\r\n"
      "[Maskin1]\r\nPort=COM3\r\n[COM3]\r\nEnhet=sim:manager-missing\r\n"
      "[Maskin3]\r\nProtokoll=INGEN\r\n");
  Make();
  // Replaces the factory from Make: machine 1 gets its real class, and machine 2 gets a script
  // that runs until release. Machine 3 uses "INGEN" and gets nothing.
  manager->SetFactory(
      [&](int protocol, int machine, const ChannelLinks& l) -> std::unique_ptr<Channel> {
        if (machine == 1) return ChannelManager::DefaultFactory(protocol, machine, l);
        return std::make_unique<test::ScriptChannel>(machine, l, [&](test::ScriptChannel& ch) {
          while (!release && !ch.Terminated())
            std::this_thread::sleep_for(2ms);
        });
      });
  int closes = 0;
  OnUi([&] { manager->SetCloseRequest([&] { ++closes; }); });
  StartAll();
  // Machine 1 cannot open its missing device, so its channel ends by itself soon after the start.
  EXPECT_TRUE(WaitFor([&] { return !manager->ChannelRunning(1); }));
  OnUi([&] {
    EXPECT_EQ(manager->RunningCount(), 1);
    EXPECT_EQ(closes, 0) << "machine 2 still runs";
  });
  // The failure to open COM3 is reported in machine 1's message cell.
  EXPECT_NE(Cell(1, StatusGrid::kMessage).find("kunne ikke \xE5pne COM3"), std::string::npos);
  // Lets machine 2 end. As the last running channel outside a shutdown, its end must call the
  // close request exactly once.
  release = true;
  EXPECT_TRUE(WaitFor([&] { return manager->RunningCount() == 0; }));
  OnUi([&] { EXPECT_EQ(closes, 1); });
}

TEST_F(Manager, RestartByHandRecreatesTheChannel) {
  WriteIni("[Program]\r\nMaskiner=2\r\n");
  Make([](int, int) { return UntilTerminated(); });
  StartAll();
  int closes = 0;
  std::optional<bool> result;
  OnUi([&] {
    manager->SetCloseRequest([&] { ++closes; });
    grid.SetCell(1, StatusGrid::kCount, "123");
    grid.SetCell(1, StatusGrid::kMessage, "gammel");
    // The restart is accepted at once, and the callback brings the result later. While it runs, a
    // second restart is refused, machine 3 is refused because it lies beyond the count of 2, and
    // machine 2 cannot be created because its slot holds a running channel.
    EXPECT_TRUE(manager->RestartChannel(1, [&](bool ok) { result = ok; }));
    EXPECT_TRUE(manager->StopInProgress());
    EXPECT_FALSE(manager->RestartChannel(1)) << "already under way";
    EXPECT_FALSE(manager->RestartChannel(3)) << "beyond the machine count";
    EXPECT_FALSE(manager->CreateChannel(2)) << "its slot is taken";
  });
  EXPECT_TRUE(WaitFor([&] { return result.has_value(); }));
  OnUi([&] {
    EXPECT_TRUE(*result);
    EXPECT_FALSE(manager->StopInProgress());
    // Three creations: the two first channels plus the new one for machine 1. The count and
    // message cells are cleared for the new channel.
    EXPECT_EQ(created.size(), 3u);
    EXPECT_TRUE(manager->ChannelRunning(1));
    EXPECT_EQ(manager->RunningCount(), 2);
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "");
    EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "");
    EXPECT_EQ(closes, 0) << "the end of a restarted channel closes nothing";
  });
  // Only history can show the restart text, because it has been overwritten by now.
  EXPECT_TRUE(Showed(1, StatusGrid::kStatus, "Restarter"));
}

TEST_F(Manager, RestartGivesUpOnAChannelThatDoesNotEnd) {
  // After three tries the restart gives up and reports false.
  timing.restartTries = 3;
  Make([&](int, int) -> Script {
    return [&](test::ScriptChannel& ch) {
      // The loop never checks Terminated but keeps making synchronised calls. The UI thread must
      // go on serving them while the restart waits.
      while (!release)  // deaf to Terminate, but still served by the UI thread
        ch.Context().SetStatusCell(StatusGrid::kMessage, "opptatt", false);
    };
  });
  StartAll();
  std::optional<bool> result;
  OnUi([&] { manager->RestartChannel(1, [&](bool ok) { result = ok; }); });
  EXPECT_TRUE(WaitFor([&] { return result.has_value(); }));
  OnUi([&] {
    EXPECT_FALSE(*result);
    EXPECT_EQ(created.size(), 1u) << "no second channel";
    EXPECT_TRUE(manager->ChannelRunning(1));
    EXPECT_FALSE(manager->StopInProgress());
  });
  // The restart text only appears once the old channel has ended, so it is never shown here.
  EXPECT_FALSE(Showed(1, StatusGrid::kStatus, "Restarter"));
  release = true;
}

TEST_F(Manager, RestartTimerRecreatesEndedChannels) {
  // The Restart key turns the restart timer on, and restartInterval shortens it to 30 ms. Machine
  // 2 uses "INGEN".
  WriteIni("[Program]\r\nMaskiner=2\r\nRestart=5\r\n[Maskin2]\r\nProtokoll=INGEN\r\n");
  timing.restartInterval = 30ms;
  int closes = 0;
  // The first channel ends on its own (as after a lost line); the next runs.
  Make([this](int, int) -> Script {
    // The factory records its pair before asking for a script. On the first call created.size() is
    // 1, so the channel gets a script that ends at once. On the second call it is 2, and the
    // channel runs.
    if (created.size() == 1) return [](test::ScriptChannel&) {};
    return UntilTerminated();
  });
  OnUi([&] { manager->SetCloseRequest([&] { ++closes; }); });
  StartAll();
  EXPECT_TRUE(WaitFor([&] { return created.size() == 2 && manager->ChannelRunning(1); }));
  // "<R>" in the count cell marks a channel brought back by the timer.
  EXPECT_TRUE(Showed(1, StatusGrid::kCount, "<R>"));
  EXPECT_TRUE(Showed(1, StatusGrid::kStatus, "Restarter"));
  OnUi([&] {
    // While the timer is on, the end of the last channel does not ask to close the window.
    EXPECT_EQ(closes, 0) << "the timer is there to bring the channel back";
    EXPECT_EQ(manager->RunningCount(), 1);
    for (const auto& [protocol, machine] : created)
      EXPECT_EQ(machine, 1) << "machine 2 never had a channel";
  });
}

TEST_F(Manager, RestartTimerIsOffWithoutTheKey) {
  timing.restartInterval = 10ms;  // only shortens a configured timer
  // Without the Restart key in the ini the timer stays off. The channel ends at once, the close
  // request runs once, and nothing is recreated in the 60 ms that follow, which is six intervals.
  Make([](int, int) { return Script([](test::ScriptChannel&) {}); });
  int closes = 0;
  OnUi([&] { manager->SetCloseRequest([&] { ++closes; }); });
  StartAll();
  EXPECT_TRUE(WaitFor([&] { return manager->RunningCount() == 0; }));
  std::this_thread::sleep_for(60ms);
  OnUi([&] {
    EXPECT_FALSE(manager->RestartTimerOn());
    EXPECT_EQ(created.size(), 1u);
    EXPECT_EQ(closes, 1);
  });
}

TEST_F(Manager, PrioritetSetsTheChannelThreadsScheduling) {
  // A case's expected nice value is this process's nice value where Prioritet leaves the priority
  // alone: empty, -1, 7, and 0. "1" gives nice 10 and "2" gives nice 5. "0" instead puts the
  // thread under SCHED_IDLE.
  const int base = getpriority(PRIO_PROCESS, 0);
  struct Case {
    const char* value;
    int nice;  // expected nice value
    bool idle;
  } cases[] = {
      {"", base, false}, {"-1", base, false}, {"7", base, false},
      {"1", 10, false},  {"2", 5, false},     {"0", base, true},
  };
  for (const auto& c : cases) {
    // With a base of 8, for example, the "2" case (nice 5) is skipped, because only privileged
    // processes can lower nice.
    if (c.nice < base) continue;  // lowering nice needs privileges
    WriteIni(std::string("[Maskin1]\r\nPrioritet=") + c.value + "\r\n");
    Make([](int, int) { return UntilTerminated(); });
    StartAll();
    ASSERT_TRUE(WaitFor([&] { return manager->ChannelThreadId(1) != 0; }));
    // The hook has run before the channel's loop, which shows in the grid.
    ASSERT_TRUE(WaitFor([&] { return grid.Cell(1, StatusGrid::kStatus) == "Kj\xF8rer"; }));
    int tid = manager->ChannelThreadId(1);
    // ChannelThreadId returns the Linux thread id, so getpriority and sched_getscheduler read that
    // one thread's settings.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), c.nice) << c.value;
    EXPECT_EQ(sched_getscheduler(tid) == SCHED_IDLE, c.idle) << c.value;
    bool stopped = false;
    OnUi([&] { manager->StopAll([&] { stopped = true; }); });
    ASSERT_TRUE(WaitFor([&] { return stopped; }));
    manager.reset();
    // Each case builds a new manager. The status cell is blanked so the next case's wait cannot
    // match the text left by this one.
    OnUi([&] { grid.SetCell(1, StatusGrid::kStatus, ""); });
  }
}

TEST_F(Manager, StopAllWaitsForAChannelInTheMiddleOfATransfer) {
  WriteIni("[Program]\r\nMaskiner=3\r\n");
  std::atomic<int> stored{0};
  // Machine 2 is storing a program: it finishes its blocks (each one a
  // synchronised call) before it ends.
  Make([&](int, int machine) -> Script {
    // Machine 2 waits for Terminate and only then writes its 20 blocks. Each block is a
    // synchronised call, so the UI thread has to keep running while StopAll waits.
    if (machine != 2) return UntilTerminated();
    return [&](test::ScriptChannel& ch) {
      while (!ch.Terminated())
        std::this_thread::sleep_for(1ms);
      for (int block = 1; block <= 20; ++block) {
        ch.Context().SetStatusCell(StatusGrid::kMessage, "Blokk " + std::to_string(block), false);
        std::this_thread::sleep_for(5ms);
        ++stored;
      }
    };
  });
  int closes = 0;
  bool stopped = false;
  OnUi([&] { manager->SetCloseRequest([&] { ++closes; }); });
  StartAll();
  OnUi([&] {
    manager->StopAll([&] {
      stopped = true;
      // The completion runs only after the last channel has ended, so all 20 blocks must be stored
      // by now.
      EXPECT_EQ(stored.load(), 20) << "the stop came before the store was complete";
      EXPECT_EQ(manager->RunningCount(), 0);
    });
    // StopAll returns before the channels end: the stop is marked as under way and the callback
    // has not run yet.
    EXPECT_TRUE(manager->StopInProgress());
    EXPECT_FALSE(stopped);
  });
  EXPECT_TRUE(WaitFor([&] { return stopped; }));
  EXPECT_EQ(Cell(2, StatusGrid::kMessage), "Blokk 20");
  OnUi([&] {
    EXPECT_EQ(closes, 0) << "the end of the last channel during shutdown closes nothing again";
    // Once the shutdown has begun, both creating and restarting are refused.
    EXPECT_FALSE(manager->CreateChannel(1)) << "nothing is created once the shutdown began";
    EXPECT_FALSE(manager->RestartChannel(1));
    bool again = false;
    manager->StopAll([&] { again = true; });
    // With nothing running, StopAll calls its callback before returning.
    EXPECT_TRUE(again) << "nothing runs: at once";
  });
}

TEST_F(Manager, ShutdownDuringARestartStopsEveryChannel) {
  WriteIni("[Program]\r\nMaskiner=2\r\n");
  // A long restart step keeps the restart of machine 1 under way when StopAll arrives in the same
  // UI task.
  timing.restartStep = 50ms;
  Make([](int, int) { return UntilTerminated(); });
  StartAll();
  std::optional<bool> restarted;
  bool stopped = false;
  OnUi([&] {
    manager->RestartChannel(1, [&](bool ok) { restarted = ok; });
    manager->StopAll([&] { stopped = true; });
  });
  EXPECT_TRUE(WaitFor([&] { return stopped && restarted.has_value(); }));
  OnUi([&] {
    // The shutdown ends the restart with false, and machine 1 gets no new channel, so there are
    // only the two first creations.
    EXPECT_FALSE(*restarted);
    EXPECT_EQ(created.size(), 2u) << "the restarted machine is not created again";
    EXPECT_FALSE(manager->ChannelRunning(2));
  });
}

TEST_F(Manager, StopAllBeforeTheStartEndsAtOnce) {
  Make([](int, int) { return UntilTerminated(); });
  bool stopped = false;
  OnUi([&] { manager->StopAll([&] { stopped = true; }); });
  // Before the start nothing runs, so StopAll calls its callback at once.
  EXPECT_TRUE(stopped);
  manager.reset();
}

// ---------------------------------------------------------------------------
// The headless loop's stop request: the server's shutdown order.

TEST(ServerShutdown, SignalAsksAndTheLoopEndsWhenTheChannelsHaveStopped) {
  // Threads inherit the signal mask of the thread that creates them. Blocking here first leaves
  // the stop signals to the loop, not to any of the test's threads.
  HeadlessUiThread::BlockStopSignals();  // before any of the test's threads exist
  HeadlessUiThread ui;
  std::atomic<bool> channelEnded{false};
  std::vector<int> requests;
  std::thread channel;
  ui.SetStopRequestHandler([&](int sig) {
    requests.push_back(sig);
    // The handler may be called more than once, so only the first request starts the channel
    // thread.
    if (requests.size() == 1) {
      // A channel still needs the loop for a while after the request.
      channel = std::thread([&] {
        // After the request, the loop still has to answer Sync calls until Stop is called. Run
        // then returns the signal that asked for the stop.
        for (int i = 0; i < 10; ++i)
          EXPECT_TRUE(ui.Sync([] {})) << "the loop serves the ending channel";
        channelEnded = true;
        ui.Stop();
      });
    }
  });
  // kill sends SIGTERM to the whole process, not to one thread.
  std::thread sender([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(ui.Run(), SIGTERM);
  sender.join();
  if (channel.joinable()) channel.join();
  EXPECT_TRUE(channelEnded);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), SIGTERM);
}

}  // namespace
}  // namespace tavo
