// The context menu's detection entry and its window against a simulated
// machine punching at 2400 baud (offscreen), and the menu's address entries.

#include "ui/qt/baud_dialog.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/config.h"
#include "ui/qt/qt_operator.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Box;

// The status text of a row whose channel is running. The test waits for it before the detection,
// and again afterwards to see the channel restart.
constexpr const char* kRunning = "Kj\xF8rer kommunikasjon";

// Builds machine 1 on COM3 over the simulated line of the given name. The port section says 9600
// baud, so a detected 2400 has to come from the line and not from the ini.
std::string Machine(const std::string& line) {
  return "[Maskin1]\r\nKatalog=D:\\NC\\\r\nTrailer=0\r\nPort=COM3\r\n[COM3]\r\nEnhet=sim:" + line +
         "\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\nBaud=9600\r\n";
}

// Finds a push button in w by its exact caption, read as Latin-1. It returns nullptr if none
// matches, and the callers click the result without checking.
QPushButton* Button(QWidget* w, const char* text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == QString::fromLatin1(text)) return b;
  return nullptr;
}

class BaudWindow : public test::WindowFixture {};

// A peer thread punches a program text at 2400 baud while the detection runs. A timer steers the
// modal window through Start, Stopp and Avslutt. The operator's three scripted answers decide
// which settings reach the COM3 section.
TEST_F(BaudWindow, TheDetectionFindsTheMachinesRateAndWritesThePortSection) {
  std::shared_ptr<SimLineEnd> machine = Line("win-baud");
  // Line registers the pair in the fixture's lines, so lines.back() is the pair just made for
  // "win-baud".
  std::shared_ptr<SimLine> pair = lines.back().second;
  WriteIni("[Program]\r\nMaskiner=1\r\n" + Machine("win-baud"));
  Open();
  // The channel must be running on the line before the detection takes the port over.
  ASSERT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }));

  // The machine punches at 2400 while the detection starts at 19200.
  pair->SetBaudMismatch(true);
  // Both the pacing and the machine end's own settings are 2400, the rate the detection must
  // report.
  pair->SetPacing(2400);
  LineSettings s;
  s.baud = 2400;
  machine->Apply(s);
  std::atomic<bool> punching{true};
  // Writes the text one byte at a time with a 50 ms time-out until punching is cleared. The flag
  // is cleared both by the poll at Detektert and after the wait, so join cannot hang.
  std::thread punch([&] {
    const std::string text = "%\r\nO1 (AKSEL)\r\nG0 X10. Z-5.\r\nG1 X20. F0.2\r\nM30\r\n";
    for (size_t i = 0; punching; ++i) {
      unsigned char b = static_cast<unsigned char>(text[i % text.size()]);
      machine->Write(&b, 1, 50ms);
    }
  });
  // Answers for the three questions the detection asks, in order: yes to the rate, yes to the
  // code, no to the stop bit.
  op->AnswerYes().AnswerYes().AnswerNo();

  window->SelectMachine(1);
  window->ContextMenu();
  QAction* baud = window->findChild<QAction*>("baudAction");
  ASSERT_TRUE(baud->isEnabled());
  EXPECT_EQ(baud->text(), QStringLiteral("&Bauddeteksjon MASKIN1"));

  bool closed = false, stopPressed = false;
  std::string rateShown, label;
  QString group;
  // Parented to the window so it is deleted with it. Every 20 ms it looks for the modal window,
  // the test's only hook into the dialog once the entry is triggered.
  auto* poll = new QTimer(window.get());
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    // Any other modal widget, or none yet, is ignored on this tick.
    if (!dialog || dialog->objectName() != QStringLiteral("BaudForm")) return;
    // The first visit (group still empty) records the title and the group caption and presses
    // Start. Later visits follow the row's status phase.
    if (group.isEmpty()) {
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Baudrate-autodeteksjon"));
      group = dialog->findChild<QGroupBox*>(QStringLiteral("rates"))->title();
      // The window can only be closed while Avslutt is enabled.
      Button(dialog, "Start")->click();
      // Read right after Start, while detection runs, so the label names the machine, the test and
      // the port.
      label = window->Label().Text();
      EXPECT_FALSE(Button(dialog, "Avslutt")->isEnabled());
      EXPECT_TRUE(Button(dialog, "Stopp")->isEnabled());
      return;
    }
    const std::string phase = Shown(1, StatusGrid::kStatus);
    // At Detektert the message cell holds the found rate. Punching stops before Stopp so the line
    // falls quiet.
    if (!stopPressed && phase == "Detektert") {
      rateShown = Shown(1, StatusGrid::kMessage);
      punching = false;
      Button(dialog, "Stopp")->click();
      stopPressed = true;
    } else if (stopPressed && phase == "Avsluttet" && Button(dialog, "Avslutt")->isEnabled() &&
               op->pendingAnswers() == 0) {
      Button(dialog, "Avslutt")->click();
      closed = true;
      poll->stop();
    }
  });
  poll->start();
  baud->trigger();
  EXPECT_TRUE(WaitFor([&] { return closed; }, 30s)) << Shown(1, StatusGrid::kStatus);
  punching = false;
  punch.join();

  EXPECT_EQ(group, QStringLiteral("Baud-rate COM3"));
  EXPECT_EQ(label, "MASKIN1 - Baudrate-test, COM3");
  EXPECT_EQ(rateShown, "Baud: 2400");
  EXPECT_EQ(window->Label().Text(), "Ledig");
  // Caption and text of each question, to check both wording and order.
  std::vector<std::string> asked;
  for (const Box& b : op->boxes(Box::Kind::kQuestion))
    asked.push_back(b.caption + ": " + b.text);
  EXPECT_EQ(asked, (std::vector<std::string>{"COM3: Sette baud-rate til 2400?",
                                             "COM3: Sette kode til Ascii?",
                                             "COM3: Sette stoppbit til 1?"}));
  // Baud and code were answered yes and written. Bit is 8 though no question covered it. The stop
  // bit, answered no, stays absent.
  EXPECT_EQ(ReadIniString("COM3", "Baud", ""), "2400");
  EXPECT_EQ(ReadIniString("COM3", "Kode", ""), "ASCII");
  EXPECT_EQ(ReadIniString("COM3", "Bit", ""), "8");
  EXPECT_EQ(ReadIniString("COM3", "StoppBit", ""), "") << "answered No";
  // The channel runs again afterwards.
  EXPECT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kStatus) == kRunning; }))
      << Shown(1, StatusGrid::kStatus);
}

// The menu's last four entries are a separator, the Webside address, a disabled "Nye filer" entry
// whose tooltip names its missing key, and the Fjernhjelp entry. Triggering the two addresses
// records them in window->opened, in order.
TEST_F(BaudWindow, TheMenuEndsWithTheAddressesTheSettingsName) {
  WriteIni(
      "[Program]\r\nMaskiner=1\r\nWebside=https://dnc.example.no\r\nFjernhjelp=/opt/hjelp/"
      "fjernhjelp\r\n[Maskin1]\r\nProtokoll=INGEN\r\n");
  Open();
  QMenu* menu = window->ContextMenu();
  QList<QAction*> actions = menu->actions();
  // Indexing from the end needs at least four entries.
  ASSERT_GE(actions.size(), 4);
  QAction* separator = actions[actions.size() - 4];
  EXPECT_TRUE(separator->isSeparator());
  QAction* web = actions[actions.size() - 3];
  QAction* newFiles = actions[actions.size() - 2];
  QAction* remote = actions[actions.size() - 1];
  EXPECT_EQ(web->text(), QStringLiteral("https://dnc.example.no"));
  EXPECT_TRUE(web->isEnabled());
  EXPECT_EQ(newFiles->text(), QStringLiteral("Nye filer"));
  EXPECT_FALSE(newFiles->isEnabled());
  EXPECT_EQ(newFiles->toolTip(), QStringLiteral("Settes med NyeFiler= i [Program]"));
  EXPECT_EQ(remote->text(), QStringLiteral("Fjernhjelp"));
  // The disabled "Nye filer" entry is not triggered, so opened holds just the two targets.
  web->trigger();
  remote->trigger();
  EXPECT_EQ(window->opened,
            (std::vector<std::string>{"https://dnc.example.no", "/opt/hjelp/fjernhjelp"}));
}

}  // namespace
}  // namespace tavo
