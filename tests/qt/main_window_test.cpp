// The operator window against real channels on simulated lines: the table
// follows the status grid, the operator's send reaches the channel, the
// close question and the wait for the channels, the column widths kept per
// user, choosing and editing a machine's file.

#include "ui/qt/main_window.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <optional>
#include <thread>

#include "channels/base/channel.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/registry.h"
#include "platform/serial_line.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/status_table_model.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Box;
using Question = test::TestWindow::Question;
using SendChoice = test::TestWindow::SendChoice;

// A machine on COM<n> over the simulated line NAME, with short time-outs and
// the bytes of the files on the wire as they are.
std::string StandardMachine(int n, const std::string& line, const std::string& extra = "") {
  // Machine n uses port COM(n+2), e.g. machine 1 on COM3 and machine 2 on COM4. Any extra keys go
  // into the machine section before the port section.
  const std::string port = "COM" + std::to_string(n + 2);
  return "[Maskin" + std::to_string(n) + "]\r\nKatalog=D:\\NC\\\r\nTrailer=0\r\nPort=" + port +
         "\r\n" + extra + "[" + port + "]\r\nEnhet=sim:" + line +
         "\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n";
}

// The status text of a row whose channel is running.
constexpr const char* kRunning = "Kj\xF8rer kommunikasjon";

// A channel that runs until it is let go, deaf to the request to stop, as a
// channel in the middle of a long wait on its line is.
class SlowChannel : public Channel {
 public:
  // release_ refers to the test's flag, which must outlive the channel. Execute ignores
  // Terminated() and ends only when the flag is set.
  SlowChannel(int machine, ChannelLinks links, std::atomic<bool>& release)
      : Channel(machine, std::move(links)), release_(release) {}

 protected:
  void Execute() override {
    while (!release_)
      std::this_thread::sleep_for(2ms);
  }

 private:
  std::atomic<bool>& release_;
};

// A channel that runs until it is asked to stop.
class IdleChannel : public Channel {
 public:
  using Channel::Channel;

 protected:
  void Execute() override {
    // Polls Terminated() every 2 ms, so it ends shortly after a stop request.
    while (!Terminated())
      std::this_thread::sleep_for(2ms);
  }
};

class Window : public test::WindowFixture {};

TEST_F(Window, StatusChangesReachTheirCells) {
  Line("win-status");
  // Row 1 runs on a registered line with a Navn, shown upper-cased. Row 2 has protocol INGEN and
  // never starts. Row 3's port names a line that was never registered, so opening COM9 fails. A
  // row without Navn shows MASKIN<n>.
  WriteIni("[Program]\r\nMaskiner=3\r\n" + StandardMachine(1, "win-status", "Navn=Fres1\r\n") +
           "[Maskin2]\r\nProtokoll=INGEN\r\n"
           "[Maskin3]\r\nPort=COM9\r\n[COM9]\r\nEnhet=sim:win-nowhere\r\n");
  Open();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Rul-Tavo med FTP - versjon 1.4.1  (TESTFIRMA)"));
  EXPECT_EQ(window->Model()->rowCount(), 3);
  EXPECT_EQ(Shown(1, StatusGrid::kName), "FRES1");
  EXPECT_EQ(Shown(2, StatusGrid::kName), "MASKIN2");
  ASSERT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }))
      << Shown(1, StatusGrid::kStatus);
  EXPECT_EQ(Shown(2, StatusGrid::kStatus), "Maskin ikke aktiv");
  EXPECT_TRUE(WaitFor([&] {
    return Shown(3, StatusGrid::kMessage) == "Startet ikke - kunne ikke \xE5pne COM9";
  })) << Shown(3, StatusGrid::kMessage);

  // A channel thread's change arrives through the UI thread and is announced
  // to the view for exactly its row.
  std::vector<int> changedRows;
  auto watch = QObject::connect(window->Model(), &QAbstractItemModel::dataChanged,
                                [&](const QModelIndex& from, const QModelIndex& to) {
                                  // Model rows are 0-based; adding 1 turns them into machine
                                  // numbers like Shown's rows.
                                  for (int r = from.row(); r <= to.row(); ++r)
                                    changedRows.push_back(r + 1);
                                });
  bool done = false;
  // The change comes from another thread through ui->Sync. WaitFor keeps the event loop turning so
  // the UI thread can carry it out before the join.
  std::thread channel([&] {
    done = ui->Sync([&] { window->Grid().SetCell(2, StatusGrid::kMessage, "Pr\xF8ve"); });
  });
  EXPECT_TRUE(WaitFor([&] { return Shown(2, StatusGrid::kMessage) == "Pr\xF8ve"; }));
  channel.join();
  QObject::disconnect(watch);
  EXPECT_TRUE(done);
  // Only row 2 is announced, and row 1's message stays empty.
  EXPECT_EQ(changedRows, std::vector<int>{2});
  EXPECT_EQ(Shown(1, StatusGrid::kMessage), "");
}

// The name cell's tag sets the background of every column. With colours on, no line state is
// white, DSR with CTS is green whatever DCD is, DSR alone is yellow, and CTS alone or nothing is
// red. With colours off, every state is white.
TEST_F(Window, RowsAreColouredByTheLineState) {
  WriteIni("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n");
  Open();
  struct Case {
    int tag;
    bool colours;
    QColor expected;
  } cases[] = {
      {StatusTableModel::kNoLineState, true, Qt::white},
      {0, true, Qt::red},
      {kCtsOn, true, Qt::red},
      {kDsrOn, true, Qt::yellow},
      {kDsrOn | kCtsOn, true, QColor(0, 255, 0)},
      {kDsrOn | kCtsOn | kDcdOn, true, QColor(0, 255, 0)},
      {0, false, Qt::white},
      {kDsrOn, false, Qt::white},
  };
  QAction* colours = window->findChild<QAction*>("coloursAction");
  ASSERT_NE(colours, nullptr);
  // The colours entry starts checked.
  EXPECT_TRUE(colours->isChecked());
  for (const auto& c : cases) {
    colours->setChecked(c.colours);
    window->Grid().SetTag(1, StatusGrid::kName, c.tag);
    for (int column = 0; column < StatusGrid::kColumns; ++column)
      EXPECT_EQ(window->Model()
                    ->data(window->Model()->index(0, column), Qt::BackgroundRole)
                    .value<QColor>(),
                c.expected)
          << "tag " << c.tag << " colours " << c.colours << " column " << column;
  }
}

// The send button asks first. On OK it only sets sendRequest in the machine's record; the channel
// then sends the file and clears the flag. Cancel leaves both the record and the line untouched.
TEST_F(Window, TheSendButtonLeavesARequestTheChannelTakes) {
  auto peer = Line("win-send");
  WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n" + StandardMachine(1, "win-send"));
  dir.Write("d/NC/P1.NC", "%\r\nG1\r\n%\r\n");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }));
  window->Grid().SetCell(1, StatusGrid::kFileName, "P1.NC");
  auto* send = window->findChild<QPushButton*>("sendButton");
  ASSERT_NE(send, nullptr);

  // Cancelled: nothing is asked of the channel.
  window->okAnswers = {false};
  send->click();
  EXPECT_FALSE(server->Records()[1].sendRequest);
  EXPECT_EQ(PeerRead(*peer, 200ms), "");

  window->okAnswers = {true};
  send->click();
  // Both questions are kept: the cancelled one and the accepted one.
  EXPECT_EQ(window->asked,
            (std::vector<Question>{{"Sende fil til MASKIN1", "Filen P1.NC vil bli sendt"},
                                   {"Sende fil til MASKIN1", "Filen P1.NC vil bli sendt"}}));
  EXPECT_TRUE(server->Records()[1].sendRequest) << "left for the channel";
  // The file arrives as it stands, preceded by the XON byte.
  EXPECT_EQ(PeerRead(*peer, 300ms), "\x11%\r\nG1\r\n%\r\n");
  EXPECT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == "Fil sendt"; }))
      << Shown(1, StatusGrid::kStatus);
  EXPECT_FALSE(server->Records()[1].sendRequest) << "taken by the channel";
}

// The question depends on the protocol. LSV2 gets the three-way send/fetch/cancel question, HT an
// OK box for a command, and a plain machine the file OK box. Only the last names the file as
// typed, with its "!".
TEST_F(Window, TheSendQuestionFollowsTheMachinesSet) {
  WriteIni(
      "[Program]\r\nMaskiner=3\r\n"
      "[Maskin1]\r\nProtokoll=LSV2\r\n"
      "[Maskin2]\r\nProtokoll=HT\r\n"
      "[Maskin3]\r\nNavn=Dreie\r\n");
  // Every machine gets an IdleChannel, so no line is needed.
  options.factory = [](int, int machine, const ChannelLinks& links) -> std::unique_ptr<Channel> {
    return std::make_unique<IdleChannel>(machine, links);
  };
  Open();
  for (int n = 1; n <= 3; ++n)
    window->Grid().SetCell(n, StatusGrid::kFileName, "D:\\NC\\O7.NC!");
  struct Case {
    int machine;
    std::optional<SendChoice> choice;  // the three-button question
    bool ok;                           // else the OK/Cancel box
    Question question;
    bool send, fetch;
  } cases[] = {
      {1,
       SendChoice::kSend,
       false,
       {"Overf\xF8re til MASKIN1", "Sende filen D:\\NC\\O7.NC til/fra CNC ?"},
       true,
       false},
      {1,
       SendChoice::kFetch,
       false,
       {"Overf\xF8re til MASKIN1", "Sende filen D:\\NC\\O7.NC til/fra CNC ?"},
       false,
       true},
      {1,
       SendChoice::kCancel,
       false,
       {"Overf\xF8re til MASKIN1", "Sende filen D:\\NC\\O7.NC til/fra CNC ?"},
       false,
       false},
      {2, std::nullopt, true, {"Kommando", "Sende kommando til MASKIN2"}, true, false},
      {2, std::nullopt, false, {"Kommando", "Sende kommando til MASKIN2"}, false, false},
      {3, std::nullopt, true, {"Sende fil til DREIE", "Filen O7.NC! vil bli sendt"}, true, false},
  };
  for (const auto& c : cases) {
    MesgType& r = server->Records()[static_cast<size_t>(c.machine)];
    r.sendRequest = false;
    // For machine 3, fetchRequest starts set, and an accepted send must clear it.
    r.fetchRequest = c.machine == 3;  // an operator's send replaces a fetch
    r.toolDataRequest = true;
    window->asked.clear();
    if (c.choice)
      window->sendAnswers = {*c.choice};
    else
      window->okAnswers = {c.ok};
    window->SelectMachine(c.machine);
    window->findChild<QPushButton*>("sendButton")->click();
    EXPECT_EQ(window->asked, std::vector<Question>{c.question}) << c.machine;
    EXPECT_EQ(r.sendRequest, c.send) << c.question.caption;
    EXPECT_EQ(r.fetchRequest, c.fetch) << c.question.caption;
    const bool taken = c.send || c.fetch;
    // toolDataRequest starts set in each case. A taken send or fetch clears it on machines 1 and
    // 3, but machine 2 keeps it. E.g. machine 2 with OK: taken is true, machine is 2, so it stays
    // true.
    EXPECT_EQ(r.toolDataRequest, !(taken && c.machine != 2)) << c.question.caption;
  }
}

// With VisAvsluttBoks on, close asks first. No keeps the window open, both channels running and no
// stop begun. Yes through the close button stops both, and the window finishes once they have
// ended.
TEST_F(Window, AnsweringNoToTheCloseQuestionKeepsEveryChannelRunning) {
  Line("win-close1");
  Line("win-close2");
  WriteIni("[Program]\r\nMaskiner=2\r\nVisAvsluttBoks=True\r\n" + StandardMachine(1, "win-close1") +
           StandardMachine(2, "win-close2"));
  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Shown(1, StatusGrid::kStatus) == kRunning && Shown(2, StatusGrid::kStatus) == kRunning;
  }));
  op->AnswerNo();
  EXPECT_FALSE(window->close());
  // Gives the channels time to react to any stop before checking that they still run.
  Pump(300ms);
  EXPECT_EQ(op->boxes(),
            (std::vector<Box>{{Box::Kind::kQuestion, "Avslutte Rul-Tavo",
                               "CNC-overf\xF8ringen vil bli stoppet.\r\rAvslutte likevel ?"}}));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->Finished());
  EXPECT_EQ(window->Channels().RunningCount(), 2);
  EXPECT_FALSE(window->Channels().StopInProgress());
  EXPECT_EQ(Shown(1, StatusGrid::kStatus), kRunning);
  EXPECT_EQ(Shown(2, StatusGrid::kStatus), kRunning);

  // Yes stops them all, and the window closes once they have ended.
  op->AnswerYes();
  window->findChild<QPushButton*>("closeButton")->click();
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->Channels().RunningCount(), 0);
  // The No question and the Yes question.
  EXPECT_EQ(op->boxes().size(), 2u);
}

TEST_F(Window, ClosingDuringATransferWaitsUntilTheChannelHasEnded) {
  // 1200 baud: the 3000 bytes take far longer than the test looks.
  auto peer = Line("win-transfer", 1200);
  WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n" + StandardMachine(1, "win-transfer"));
  dir.Write("d/NC/BIG.NC", std::string(3000, 'A'));
  Open();
  ASSERT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }));
  window->Grid().SetCell(1, StatusGrid::kFileName, "BIG.NC");
  // Setting the flag starts the transfer as the send button would. Twenty bytes at the peer prove
  // it began.
  server->Records()[1].sendRequest = true;
  std::string got = PeerRead(*peer, 2s, 20);
  ASSERT_EQ(got.size(), 20u) << "the transfer did not start";

  int runningAtClose = -1;
  // Records the running count when finished is emitted; it must already be 0.
  QObject::connect(window.get(), &MainWindow::finished, window.get(),
                   [&] { runningAtClose = window->Channels().RunningCount(); });
  EXPECT_FALSE(window->close()) << "the window waits for the channel";
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Channels().ChannelRunning(1));
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); }));
  EXPECT_EQ(runningAtClose, 0);
  EXPECT_FALSE(window->Channels().ChannelRunning(1));
  EXPECT_TRUE(op->boxes().empty()) << "VisAvsluttBoks is off";
}

// On close, machine 1's IdleChannel ends at once. Machine 2's SlowChannel ignores the stop, so the
// window stays until release is set. A second close meanwhile returns false and changes nothing.
TEST_F(Window, TheWindowStaysAsLongAsAChannelTakesToEnd) {
  WriteIni("[Program]\r\nMaskiner=2\r\n");
  std::atomic<bool> release{false};
  options.factory = [&](int, int machine, const ChannelLinks& links) -> std::unique_ptr<Channel> {
    if (machine == 2) return std::make_unique<SlowChannel>(machine, links, release);
    return std::make_unique<IdleChannel>(machine, links);
  };
  Open();
  window->close();
  Pump(300ms);
  EXPECT_FALSE(window->Finished());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->Channels().ChannelRunning(1)) << "machine 1 ended at once";
  EXPECT_TRUE(window->Channels().ChannelRunning(2));
  EXPECT_FALSE(window->close()) << "a second close changes nothing";
  release = true;
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); }));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Window, TheLastChannelEndingOnItsOwnClosesTheWindow) {
  // Machine 1 cannot open its line and machine 2 has no protocol. With no channel left running,
  // the window finishes by itself without any question.
  WriteIni(
      "[Program]\r\nMaskiner=2\r\n[Maskin1]\r\nPort=COM9\r\n[COM9]\r\nEnhet=sim:win-gone\r\n"
      "[Maskin2]\r\nProtokoll=INGEN\r\n");
  Open();
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); }));
  EXPECT_TRUE(op->boxes().empty());
}

// The table starts at kDesignWidths. saveAction stores columns 1 to 4 per user as StatusWidth<n>,
// and column 0 then takes what is left of the viewport, here its width minus 420. A width changed
// after saving is lost on reopening.
TEST_F(Window, ColumnWidthsSurviveARestartOfTheWindow) {
  WriteIni("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n");
  Open();
  QTableView* table = window->Table();
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    EXPECT_EQ(table->columnWidth(c), MainWindow::kDesignWidths[c]) << "design width " << c;
  // widths[0] is unused because column 0 is sized by the window.
  const int widths[] = {0, 90, 120, 150, 60};
  for (int c = 1; c < StatusGrid::kColumns; ++c)
    table->setColumnWidth(c, widths[c]);
  QAction* save = window->findChild<QAction*>("saveAction");
  ASSERT_NE(save, nullptr);
  save->trigger();
  // Column 0 takes the rest of the table's width.
  const int first = table->columnWidth(0);
  EXPECT_EQ(first, table->viewport()->width() - 90 - 120 - 150 - 60);
  table->setColumnWidth(2, 300);  // not saved
  CloseAndWait();
  window.reset();

  Open();
  table = window->Table();
  EXPECT_EQ(table->columnWidth(0), first);
  for (int c = 1; c < StatusGrid::kColumns; ++c)
    EXPECT_EQ(table->columnWidth(c), widths[c]) << c;
  EXPECT_EQ(ReadPersonalInt("StatusWidth3", 0), 150);
}

// Double-clicking the file cell opens a chooser whose filters follow Ext (default .NC) and
// SystemProgram. A file picked below Katalog is shown relative to it. Cancel leaves 0000 with the
// extension, and an inaccessible Katalog gives a message instead of the chooser.
TEST_F(Window, ChoosingAFileForTheMachine) {
  dir.Write("d/NC/SUB/O12.NC", "G1\r\n");
  struct Case {
    const char* keys;
    std::string chosen;  // host path picked in the dialog; empty: cancelled
    std::string cell;
    std::vector<Box> boxes;
  } cases[] = {
      {"Katalog=D:\\NC\\\r\n",
       dir / "d/NC/SUB/O12.NC",
       "SUB\\O12.NC",
       {{Box::Kind::kFileChooser, "",
         "CNC-programmer (*.NC)|*.NC|Backup programmer (*.BAK)|*.Bak|Alle filer (*.*)|*.*"}}},
      {"Katalog=D:\\NC\\\r\nExt=.H\r\nSystemProgram=True\r\n",
       "",
       "0000.H",
       {{Box::Kind::kFileChooser, "",
         "CNC-programmer (*.H)|*.H|Systemprogrammer (*.SPR)|*.SPR|Backup programmer "
         "(*.BAK)|*.Bak|Alle filer (*.*)|*.*"}}},
      {"Katalog=D:\\NOWHERE\\\r\n",
       "",
       "0000.NC",
       {{Box::Kind::kMessage, "Katalog", "Ingen adgang til f\xF8lgende katalog:\rD:\\NOWHERE"}}},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n") + c.keys);
    // A fresh operator per case, so each case's boxes start empty.
    op = std::make_shared<test::ScriptedOperator>();
    SetOperator(op);
    // The chooser is scripted to pick a path or to be cancelled. The message case needs no script.
    if (!c.chosen.empty())
      op->Choose(c.chosen);
    else if (c.boxes.front().kind == Box::Kind::kFileChooser)
      op->Cancel();
    Open();
    window->DoubleClickCell(1, StatusGrid::kFileName);
    EXPECT_EQ(Shown(1, StatusGrid::kFileName), c.cell) << c.keys;
    EXPECT_EQ(op->boxes(), c.boxes) << c.keys;
    CloseAndWait();
    window.reset();
  }
}

// "o1234" is upper-cased and given .NC. The editor at bin/tavoedit is recorded in window->started
// with the file's full host path and the machine number.
TEST_F(Window, EditingAFileWithoutExtensionStartsTheEditorWithTheMachineNumber) {
  WriteIni(
      "[Program]\r\nMaskiner=2\r\n[Maskin1]\r\nProtokoll=INGEN\r\n"
      "[Maskin2]\r\nProtokoll=INGEN\r\nKatalog=D:\\NC\\\r\n");
  // The editor only has to exist; an empty file is enough.
  dir.Write("bin/tavoedit", "");
  Open();
  window->Grid().SetCell(2, StatusGrid::kFileName, "o1234");
  window->SelectMachine(2);
  window->findChild<QPushButton*>("editButton")->click();
  EXPECT_EQ(Shown(2, StatusGrid::kFileName), "O1234.NC");
  ASSERT_EQ(window->started.size(), 1u);
  EXPECT_EQ(window->started[0].first, QString::fromStdString(dir / "bin/tavoedit"));
  EXPECT_EQ(window->started[0].second,
            (QStringList{QString::fromStdString(dir / "d/NC/O1234.NC"), QStringLiteral("2")}));
}

// With Vis=False, the console panel and the send button are hidden. VisMaskiner=5 makes the table
// five rows high, so twelve machines need the scroll bar. The factory returns nullptr, so no
// channel starts.
TEST_F(Window, WithoutVisOnlyTheTableIsShown) {
  WriteIni("[Program]\r\nMaskiner=12\r\nVisMaskiner=5\r\nVis=False\r\n");
  options.factory = [](int, int, const ChannelLinks&) -> std::unique_ptr<Channel> {
    return nullptr;
  };
  Open();
  Pump(50ms);
  EXPECT_FALSE(window->findChild<QWidget*>("consolePanel")->isVisible());
  EXPECT_FALSE(window->findChild<QPushButton*>("sendButton")->isVisible());
  QTableView* table = window->Table();
  // The last viewport pixel falls in 0-based row 4, the fifth row.
  EXPECT_EQ(table->rowAt(table->viewport()->height() - 1), 4) << "five rows visible";
  EXPECT_TRUE(table->verticalScrollBar()->isVisible());
}

// Entries are named after the selected machine, and the blockwise entry shows only for a machine
// with a port. Triggering it writes Blokkvis=True to COM3 and restarts the channel; afterwards the
// entry is checked.
TEST_F(Window, TheContextMenuFollowsTheSelectedMachine) {
  Line("win-menu");
  WriteIni("[Program]\r\nMaskiner=2\r\n" + StandardMachine(1, "win-menu") +
           "[Maskin2]\r\nProtokoll=INGEN\r\nNavn=Sag\r\n");
  Open();
  ASSERT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }));
  auto visible = [&](const char* name) { return window->findChild<QAction*>(name)->isVisible(); };

  window->SelectMachine(2);
  window->ContextMenu();
  EXPECT_EQ(window->findChild<QAction*>("restartAction")->text(), QStringLiteral("&Restart SAG"));
  EXPECT_FALSE(visible("blockwiseAction")) << "machine 2 has no port";

  window->SelectMachine(1);
  window->ContextMenu();
  QAction* blockwise = window->findChild<QAction*>("blockwiseAction");
  EXPECT_TRUE(blockwise->isVisible());
  EXPECT_FALSE(blockwise->isChecked());
  blockwise->trigger();
  EXPECT_TRUE(ReadIniBool("COM3", "Blokkvis", false));
  // The channel is restarted with the new setting.
  EXPECT_TRUE(WaitFor([&] { return window->Channels().StopInProgress(); }, 1s));
  EXPECT_TRUE(WaitFor([&] {
    return !window->Channels().StopInProgress() && Shown(1, StatusGrid::kStatus) == kRunning;
  })) << Shown(1, StatusGrid::kStatus)
      << " / " << Shown(1, StatusGrid::kMessage);
  window->ContextMenu();
  EXPECT_TRUE(blockwise->isChecked());
}

// The logging toggle writes Logging=True and closes without the close question. The scripted yes
// answers the question about deleting the logs: Maskin1.log goes while Annet.log stays.
TEST_F(Window, TogglingLoggingClosesAndOffersToDeleteTheLogs) {
  WriteIni("[Program]\r\nMaskiner=1\r\nVisAvsluttBoks=True\r\n[Maskin1]\r\nProtokoll=INGEN\r\n");
  dir.Write("log/Maskin1.log", "x");
  dir.Write("log/Annet.log", "y");
  op->AnswerYes();
  Open();
  window->findChild<QAction*>("loggingAction")->trigger();
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); }));
  EXPECT_TRUE(ReadIniBool("Program", "Logging", false));
  EXPECT_EQ(
      op->boxes(),
      (std::vector<Box>{{Box::Kind::kQuestion, "Akivere logg",
                         "Slette n\xE5v\xE6rende logg-filer p\xE5 " + dir.path() + "/log/?"}}))
      << "no close question for the logging toggle";
  EXPECT_FALSE(HostFs::FileExists(dir / "log/Maskin1.log"));
  EXPECT_TRUE(HostFs::FileExists(dir / "log/Annet.log"));
}

// An empty styring gives Rul.Tavo whatever alternativ is. Otherwise a non-empty alternativ is
// joined with a dot. Spaces are dropped, and other characters that are not ASCII letters or
// digits, high bytes included, become dots.
TEST(WindowHelp, TopicKeepsLettersAndDigits) {
  struct Case {
    const char* styring;
    const char* alternativ;
    const char* topic;
  } cases[] = {
      {"", "", "Rul.Tavo"},
      {"TNC 426", "", "TNC426"},
      {"Fanuc(0i)", "B-1", "Fanuc.0i..B.1"},
      {"\xC6r\xF8/x", "", ".r..x"},
      {"", "B", "Rul.Tavo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MainWindow::HelpTopic(c.styring, c.alternativ), c.topic) << c.styring;
}

// MinimiseNow is true only for an active window at hour 2.
TEST(WindowHourly, MinimisesOnlyWhenActiveAtTwo) {
  EXPECT_TRUE(MainWindow::MinimiseNow(true, 2));
  EXPECT_FALSE(MainWindow::MinimiseNow(false, 2));
  EXPECT_FALSE(MainWindow::MinimiseNow(true, 3));
}

}  // namespace
}  // namespace tavo
