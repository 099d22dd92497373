// tavo [FILE.ini] [--headless]: the server itself.

#include <signal.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "core/config.h"
#include "core/operator.h"
#include "core/startup.h"
#include "core/win1252.h"
#include "platform/single_instance.h"
#include "ui/headless/headless_front_end.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::app {

int RunServer(const std::string& programFile, const std::string& firstArg, const Args&) {
  // Before any thread exists, so that only the UI thread's watcher sees the stop signals.
  HeadlessUiThread::BlockStopSignals();
  auto op = std::make_shared<HeadlessOperator>();
  SetOperator(op);
  StartCommandConfiguration(programFile, firstArg);

  HeadlessUiThread ui;
  HeadlessFrontEnd front;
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
  int sig = ui.Run();
  std::printf("Rul-Tavo stoppet%s.\n", sig == SIGTERM  ? " (SIGTERM)"
                                       : sig == SIGINT ? " (SIGINT)"
                                                       : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace tavo::app
