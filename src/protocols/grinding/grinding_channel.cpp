/*
 * Runs a grinding machine's channel. RunLoop opens the machine port raw and polls it until the
 * channel terminates: an incoming byte is handed to Receive, and an idle pass calls the caller's
 * pass callback. Receive looks at the first byte. A 3964R start byte sends the telegram through
 * link_, which answers with answer_ when that is set. Any other byte goes back to the tape
 * reception. A LineKeeper reopens the port with the same OpenRawPort call after the line is lost.
 */
#include "protocols/grinding/grinding_channel.h"

#include "channels/line/line_keeper.h"
#include "channels/line/raw_port.h"
#include "core/notation.h"

namespace tavo {

GrindingChannel::GrindingChannel(int machine, ChannelLinks links, std::string kind,
                                 std::string answer)
    : TapeChannel(machine, std::move(links)),
      link_(MachineLine(), /*highPriority=*/false),
      kind_(std::move(kind)),
      answer_(std::move(answer)) {}

void GrindingChannel::RunLoop(const std::function<void()>& pass) {
  ComPort& port = MachinePort();
  std::string warning;
  bool open = OpenRawPort(ports_, portName_, port, warning);
  // Gets the open result whether it succeeded or not.
  ports_.ReportOpenFailure(open, portName_, port.openError);
  if (!open) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Startet ikke");
  } else {
    if (!warning.empty()) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, warning);
      ctx_.LogNotice(warning);
    }
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer kommunikasjon");
    // The reopen lambda captures port and warning by reference, so a reopen refills the same port
    // and warning.
    LineKeeper keeper(ports_, port, portName_,
                      [&] { return OpenRawPort(ports_, portName_, port, warning); });
    while (!Terminated()) {
      // While the keeper holds the line as gone, a pass only waits: no read is made and pass is
      // not called.
      if (keeper.Gone()) {
        keeper.Wait();
        continue;
      }
      port.byteCount = 0;
      unsigned char b = 0;
      if (ports_.ReadChar(port, true, b)) {
        // The peeked byte is pushed back, so Receive reads it again as its first byte.
        ports_.PushBack(port, b);
        ctx_.TransferStart();
        files_.ResetAnalysis();
        Receive();  // a grinding machine gets no acknowledgement text
        ctx_.ConsoleFlush();
        ctx_.TransferEnd();
        continue;
      }
      // A read miss on a lost or closed port goes to the keeper instead of to pass.
      if (port.lost || !port.IsOpen()) {
        keeper.Lost();
        continue;
      }
      pass();
    }
    ports_.ClosePort(port);
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer ikke");
  ChannelStopped();
  ctx_.SleepWhileRunning(100);
}

ReceptionReply GrindingChannel::Receive() {
  ReceptionReply reply;
  ComPort& port = MachinePort();
  port.byteCount = 0;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Leser " + kind_ + "-data");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  unsigned char b = 0;
  if (!ports_.ReadChar(port, false, b)) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Lesing av tegn feilet");
    return reply;
  }
  ports_.PushBack(port, b);
  // Only the 3964R start byte takes the link path; any other first byte is left pushed back for
  // the tape reception.
  if (b != kStx3964) {
    return TapeChannel::Receive();
  }
  std::string telegram;
  if (link_.Receive(MachineLine(), telegram) == Result3964R::kOk) {
    // The answer goes out only after the link reports kOk.
    if (!answer_.empty()) link_.Send(MachineLine(), answer_);
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Telegram: " + VisibleText(telegram));
  } else {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Lesing av telegram feilet");
  }
  return reply;
}

void GrindingChannel::PostDone(bool ok) {
  ctx_.Copy().resultCode = ok ? kResultDone : kResultFailed;
  ctx_.PostResults();
}

}  // namespace tavo
