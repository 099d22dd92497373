// tavo [FILE.ini] [--headless]: the server itself.

#include <signal.h>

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
#include "ui/headless/headless_front_end.h"
#include "ui/headless/headless_operator.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::app {
namespace {

void Status(const std::string& text) {
  WriteConsoleLine(stdout, ConsolePriority::kInfo, text);
}

}  // namespace

int RunServer(const std::string& programFile, const std::string& firstArg, const Args&) {
  // Before any thread exists, so that only the UI thread's watcher sees the stop signals.
  HeadlessUiThread::BlockStopSignals();
  auto op = std::make_shared<HeadlessOperator>();
  SetOperator(op);
  StartCommandConfiguration(programFile, firstArg, /*readOnly=*/false);

  HeadlessUiThread ui;
  SingleInstance instance;
  if (!instance.Acquire([&ui, op] { ui.Post([op] { op->BringToFront(); }); })) {
    // A second copy has not served anything: a failure to whoever started it.
    WriteConsoleLine(stderr, ConsolePriority::kError,
                     "tavo: Rul-Tavo kjører allerede; den kjørende kopien er bedt om å "
                     "komme fram.");
    return 1;
  }
  if (!CheckIniFile(*op)) {
    // Without a window the question above went unanswered: say why the
    // server stops, at error priority for the journal.
    WriteConsoleLine(
        stderr, ConsolePriority::kError,
        "tavo: ini-filen " + AnsiToUtf8(Conf().iniFileName) + " finnes ikke; Rul-Tavo stopper.");
    return 1;
  }

  // What the settings check finds is warned of, and the server starts all
  // the same: a shop's file that worked yesterday keeps working.
  ReportSettingsAtStart();
  Status("Rul-Tavo kjører uten vindu med " + AnsiToUtf8(Conf().iniFileName) +
         ". Stopp med Ctrl+C.");

  // Declared after the UI thread, so it is destroyed first, once the loop
  // has ended and every channel has stopped.
  // Before the server, so that it goes after every channel that records in it.
  std::unique_ptr<JournalWriter> journal = StartJournal();
  ServerOptions options;
  options.services.op = op.get();
  options.services.journal = journal.get();
  // The status page's /api/history reads the same journal.
  JournalHistory history(ReadJournalSettings());
  Server server(ui, options);
  server.Network().SetHistory(&history);
  HeadlessFrontEnd front(server);
  ChannelManager& channels = server.Channels();
  // The window's close: every channel is asked to terminate and the loop
  // goes on serving them until the last one has ended; only then does it end.
  bool closing = false;
  auto close = [&] {
    if (closing) {
      Status("Rul-Tavo venter p\xC3\xA5 at " + std::to_string(channels.RunningCount()) +
             " kanal(er) stopper.");
      return;
    }
    closing = true;
    if (channels.RunningCount() > 0) {
      Status("Rul-Tavo stopper " + std::to_string(channels.RunningCount()) + " kanal(er).");
    }
    server.StopAll([&ui] { ui.Stop(); });
  };
  server.SetCloseRequest([&] {
    Status("Rul-Tavo: ingen maskinkanal kj\xC3\xB8rer lenger.");
    close();
  });
  ui.SetStopRequestHandler([&](int) { close(); });
  int exitCode = 0;
  ui.Post([&] {
    server.StartAll();
    server.StartNetworkServers();
    // Without a window there is nothing to wait for when no machine is
    // configured (Maskiner below 1): say so and end with an error.
    if (channels.MachineCount() == 0) {
      WriteConsoleLine(stderr, ConsolePriority::kError,
                       "tavo: ingen maskiner \xC3\xA5 kj\xC3\xB8re (Maskiner i [Program] i " +
                           AnsiToUtf8(Conf().iniFileName) + " er under 1); Rul-Tavo stopper.");
      exitCode = 1;
      close();
    }
  });

  int sig = ui.Run();
  // The loop has ended: a command still waiting for it is let go.
  server.StopNetworkServers();
  Status(std::string("Rul-Tavo stoppet") +
         (sig == SIGTERM  ? " (SIGTERM)"
          : sig == SIGINT ? " (SIGINT)"
                          : "") +
         ".");
  return exitCode;
}

}  // namespace tavo::app
