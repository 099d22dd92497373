// tavo [FILE.ini] with a display: the server with the operator window.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "core/config.h"
#include "core/console_line.h"
#include "core/operator.h"
#include "core/startup.h"
#include "core/win1252.h"
#include "engine/server.h"
#include "engine/settings_check.h"
#include "journal/journal_writer.h"
#include "journal_history.h"
#include "platform/single_instance.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/qt_ui_thread.h"

namespace tavo::app {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int RunWindow(const std::string& programFile, const std::string& firstArg, const Args&) {
  // Before any thread exists (Qt starts some of its own), so that the stop
  // signals reach only the descriptor read below.
  sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  static int argc = 1;
  static char name[] = "tavo";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Rul-Tavo"));
  QApplication::setQuitOnLastWindowClosed(false);

  QtUiThread ui;
  auto op = std::make_shared<QtOperator>(ui);
  SetOperator(op);
  StartCommandConfiguration(programFile, firstArg, /*readOnly=*/false);

  int result = 0;
  {
    SingleInstance instance;
    if (!instance.Acquire([&ui, op] { ui.Post([op] { op->BringToFront(); }); })) {
      WriteConsoleLine(stderr, ConsolePriority::kError,
                       "tavo: Rul-Tavo kj\xC3\xB8rer allerede; den kj\xC3\xB8rende kopien er bedt "
                       "om \xC3\xA5 komme fram.");
      SetOperator(nullptr);
      return 1;
    }
    if (!CheckIniFile(*op)) {
      SetOperator(nullptr);
      return 1;
    }
    // What the settings check finds goes to the journal; the server starts
    // all the same.
    ReportSettingsAtStart();

    // Before the server, so that it goes after every channel that records in it.
    std::unique_ptr<JournalWriter> journal = StartJournal();
    ServerOptions options;
    options.services.op = op.get();
    options.services.journal = journal.get();
    // The status page's /api/history reads the same journal.
    JournalHistory history(ReadJournalSettings());
    Server server(ui, options);
    server.Network().SetHistory(&history);
    MainWindow window(server, ui);
    op->SetWindow(&window);
    // SIGINT and SIGTERM close the window without the question: the
    // channels stop, and the program ends when the last one has.
    std::unique_ptr<QSocketNotifier> notifier;
    int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd >= 0) {
      notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window, signalFd] {
        signalfd_siginfo info;
        while (read(signalFd, &info, sizeof info) == sizeof info) {
        }
        window.RequestStop();
      });
    }
    QObject::connect(&window, &MainWindow::finished, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    ui.Post([&server] { server.StartNetworkServers(); });
    WriteConsoleLine(
        stdout, ConsolePriority::kInfo,
        "Rul-Tavo kj\xC3\xB8rer med vindu med " + AnsiToUtf8(Conf().iniFileName) + ".");
    result = application.exec();
    notifier.reset();
    if (signalFd >= 0) close(signalFd);
    // Every channel has ended; nothing is served any more.
    ui.Stop();
    server.StopNetworkServers();
    op->SetWindow(nullptr);
  }
  WriteConsoleLine(stdout, ConsolePriority::kInfo, "Rul-Tavo stoppet.");
  SetOperator(nullptr);
  return result;
}

}  // namespace tavo::app
