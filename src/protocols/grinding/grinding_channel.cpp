#include "protocols/grinding/grinding_channel.h"

#include "channels/line/line_keeper.h"
#include "channels/line/raw_port.h"
#include "core/notation.h"

namespace tavo {

TGrindingChannel::TGrindingChannel(int machine, ChannelLinks links, std::string kind,
                                   std::string answer)
    : TTavo(machine, std::move(links)),
      link_(MachineLine(), /*highPriority=*/false),
      kind_(std::move(kind)),
      answer_(std::move(answer)) {}

void TGrindingChannel::RunLoop(const std::function<void()>& pass) {
  ComPort& port = MachinePort();
  std::string warning;
  bool open = OpenRawPort(*this, portName_, port, warning);
  ReportOpenFailure(open, portName_, port.openError);
  if (!open) {
    ReportStatus(StatusGrid::kMessage, "Startet ikke");
  } else {
    if (!warning.empty()) {
      ReportStatusNow(StatusGrid::kMessage, warning);
      LogNotice(warning);
    }
    ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer kommunikasjon");
    LineKeeper keeper(*this, port, portName_,
                      [&] { return OpenRawPort(*this, portName_, port, warning); });
    while (!Terminated()) {
      if (keeper.Gone()) {
        keeper.Wait();
        continue;
      }
      port.byteCount = 0;
      unsigned char b = 0;
      if (ReadChar(port, true, b)) {
        PushBack(port, b);
        TransferStart();
        ResetAnalysis();
        bool acknowledge = false, errorAcknowledge = false;
        Receive(acknowledge, errorAcknowledge);
        ConsoleFlush();
        TransferEnd();
        continue;
      }
      if (port.lost || !port.IsOpen()) {
        keeper.Lost();
        continue;
      }
      pass();
    }
    ClosePort(port);
  }
  ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer ikke");
  ChannelStopped();
  SleepWhileRunning(100);
}

void TGrindingChannel::Receive(bool& acknowledge, bool& errorAcknowledge) {
  ComPort& port = MachinePort();
  port.byteCount = 0;
  ReportStatusNow(StatusGrid::kStatus, "Leser " + kind_ + "-data");
  ReportStatusNow(StatusGrid::kMessage, "");
  acknowledge = errorAcknowledge = false;
  unsigned char b = 0;
  if (!ReadChar(port, false, b)) {
    ReportStatusNow(StatusGrid::kMessage, "Lesing av tegn feilet");
    return;
  }
  PushBack(port, b);
  if (b != kStx3964) {
    TTavo::Receive(acknowledge, errorAcknowledge);
    return;
  }
  std::string telegram;
  if (link_.Receive(MachineLine(), telegram) == Result3964R::kOk) {
    if (!answer_.empty()) link_.Send(MachineLine(), answer_);
    ReportStatusNow(StatusGrid::kMessage, "Telegram: " + VisibleText(telegram));
  } else {
    ReportStatusNow(StatusGrid::kMessage, "Lesing av telegram feilet");
  }
}

void TGrindingChannel::PostDone(bool ok) {
  Copy().resultCode = ok ? kResultDone : kResultFailed;
  PostResults();
}

}  // namespace tavo
