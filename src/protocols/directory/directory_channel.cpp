/*
 * Runs a directory channel's loop: every tick fetches the table's requests and runs Send when one
 * is flagged, every kTicksPerPass ticks runs Look, every kPassesPerCleanUp looks runs Tidy(false),
 * and Tidy(true) once after termination.
 */
#include "protocols/directory/directory_channel.h"

#include "channels/base/status_grid.h"

namespace tavo {

void DirectoryChannel::Execute() {
  ctx_.ReportStatusNow(StatusGrid::kStatus, WaitingText());
  Started();
  int pass = 0;
  while (!Terminated()) {
    for (int t = 0; t < kTicksPerPass && !Terminated(); ++t) {
      TakeRequests();
      ctx_.SleepWhileRunning(tickMs_);
    }
    if (Terminated()) break;
    if (Look()) ctx_.ReportStatusNow(StatusGrid::kStatus, WaitingText());
    // At tickMs_ 1000 that is a look about every 15 s and a tidy about every 165 s.
    if (++pass % kPassesPerCleanUp == 0) Tidy(false);
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Avslutter");
  Tidy(true);
}

void DirectoryChannel::TakeRequests() {
  ctx_.FetchRequests();
  MesgType& requests = ctx_.Copy();
  if (!requests.sendRequest) return;
  requests.sendRequest = false;
  ctx_.TransferStart();
  bool ok = Send();
  ctx_.TransferEnd();
  requests.resultCode = ok ? kResultDone : kResultFailed;
  ctx_.PostResults();
}

}  // namespace tavo
