// tavo [FILE.ini] [--headless]: the server itself.

#include <signal.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "core/config.h"
#include "core/operator.h"
#include "core/startup.h"
#include "core/win1252.h"
#include "engine/server.h"
#include "platform/single_instance.h"
#include "ui/headless/headless_front_end.h"
#include "ui/headless/headless_operator.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::app {

int RunServer(const std::string& programFile, const std::string& firstArg, const Args&) {
  // Before any thread exists, so that only the UI thread's watcher sees the stop signals.
  HeadlessUiThread::BlockStopSignals();
  auto op = std::make_shared<HeadlessOperator>();
  SetOperator(op);
  StartCommandConfiguration(programFile, firstArg);

  HeadlessUiThread ui;
  SingleInstance instance;
  if (!instance.Acquire([&ui, op] { ui.Post([op] { op->BringToFront(); }); })) {
    std::fprintf(stderr,
                 "tavo: Rul-Tavo kjører allerede; den kjørende kopien er bedt om å "
                 "komme fram.\n");
    return 0;
  }
  if (!CheckIniFile(*op)) return 1;

  std::printf("Rul-Tavo kjører uten vindu med %s. Stopp med Ctrl+C.\n",
              AnsiToUtf8(Conf().iniFileName).c_str());
  std::fflush(stdout);

  // Declared after the UI thread, so it is destroyed first, once the loop
  // has ended and every channel has stopped.
  ServerOptions options;
  options.services.op = op.get();
  Server server(ui, options);
  HeadlessFrontEnd front(server);
  ChannelManager& channels = server.Channels();
  // The window's close: every channel is asked to terminate and the loop
  // goes on serving them until the last one has ended; only then does it end.
  bool closing = false;
  auto close = [&] {
    if (closing) {
      std::printf("Rul-Tavo venter p\xC3\xA5 at %d kanal(er) stopper.\n", channels.RunningCount());
      std::fflush(stdout);
      return;
    }
    closing = true;
    if (channels.RunningCount() > 0) {
      std::printf("Rul-Tavo stopper %d kanal(er).\n", channels.RunningCount());
      std::fflush(stdout);
    }
    server.StopAll([&ui] { ui.Stop(); });
  };
  server.SetCloseRequest([&] {
    std::printf("Rul-Tavo: ingen maskinkanal kj\xC3\xB8rer lenger.\n");
    std::fflush(stdout);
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
      std::fprintf(stderr,
                   "tavo: ingen maskiner \xC3\xA5 kj\xC3\xB8re (Maskiner i [Program] i %s er "
                   "under 1); Rul-Tavo stopper.\n",
                   AnsiToUtf8(Conf().iniFileName).c_str());
      std::fflush(stderr);
      exitCode = 1;
      close();
    }
  });

  int sig = ui.Run();
  // The loop has ended: a command still waiting for it is let go.
  server.StopNetworkServers();
  std::printf("Rul-Tavo stoppet%s.\n", sig == SIGTERM  ? " (SIGTERM)"
                                       : sig == SIGINT ? " (SIGINT)"
                                                       : "");
  std::fflush(stdout);
  return exitCode;
}

}  // namespace tavo::app
