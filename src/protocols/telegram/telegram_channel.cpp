/*
 * Runs a telegram channel's line: it opens the machine's port raw, reads the idle line one byte at
 * a time and hands each read to Pass. A LineKeeper reopens a lost line through OpenLine. The hooks
 * come in a fixed order: LineOpened after every opening, Started once, BeforeRead and Pass on each
 * round of the loop, and Stopping before the port closes.
 */
#include "protocols/telegram/telegram_channel.h"

#include "channels/base/status_grid.h"
#include "channels/line/line_keeper.h"
#include "channels/line/raw_port.h"

namespace tavo {

TelegramChannel::TelegramChannel(int machine, ChannelLinks links, std::string section)
    : LineChannel(machine, std::move(links), std::move(section)),
      portName_(MachinePortName(ctx_.SectionName(), machine)) {}

bool TelegramChannel::OpenLine(std::string& warning) {
  // LineOpened runs only after a good open, the keeper's reopenings included.
  if (!OpenRawPort(ports_, portName_, port_, warning)) return false;
  LineOpened();
  return true;
}

void TelegramChannel::Execute() {
  std::string warning;
  bool open = OpenLine(warning);
  ports_.ReportOpenFailure(open, portName_, port_.openError);
  if (open) {
    if (!warning.empty()) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, warning);
      ctx_.LogNotice(warning);
    }
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer kommunikasjon");
    Started();
    // The keeper reopens through the same OpenLine, writing into the same warning.
    LineKeeper keeper(ports_, port_, portName_, [&] { return OpenLine(warning); });
    while (!Terminated()) {
      if (keeper.Gone()) {
        keeper.Wait();
        continue;
      }
      BeforeRead();
      port_.byteCount = 0;
      unsigned char b = 0;
      bool got = ports_.ReadChar(port_, true, b);
      // A read that gets nothing on a lost or closed port hands the line to the keeper. A plain
      // timeout still reaches Pass with got false.
      if (!got && (port_.lost || !port_.IsOpen())) {
        keeper.Lost();
        continue;
      }
      Pass(got, b);
    }
    ports_.ClosePort(port_);
    Stopping();
  } else {
    ctx_.ReportStatus(StatusGrid::kMessage, "Startet ikke");
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer ikke");
  ChannelStopped();
  ctx_.SleepWhileRunning(100);
}

}  // namespace tavo
