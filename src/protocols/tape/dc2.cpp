#include "protocols/tape/dc2.h"

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/control_chars.h"

namespace tavo {
namespace {

constexpr unsigned char kDc2 = 0x12;

}  // namespace

Dc2TapeChannel::Dc2TapeChannel(int machine, ChannelLinks links, std::string section)
    : TapeReaderChannel(machine, std::move(links), std::move(section)) {
  repeats_ = ctx_.Settings().Int("Repeter");
}

ReceptionReply Dc2TapeChannel::Receive() {
  ComPort& port = MachinePort();
  unsigned char b;
  // Nothing came: there is nothing to receive and nothing to put back.
  if (!ports_.ReadChar(port, false, b)) return {};
  if (b == kDc2) {
    // The control may punch now.
    ports_.WriteData(port, false, kXon);
    ports_.FlushOutput(port);
  }
  ports_.PushBack(port, b);
  return TapeReaderChannel::Receive();
}

bool Dc2TapeChannel::AskForXon() {
  ComPort& port = MachinePort();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "DC2 protokoll aktivert");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 Xon");
  // While the PC asks, the control's XON is an answer, not flow control:
  // the port takes it as a byte. The port's own setting comes back after.
  const bool xonXoff = port.xonXoff;
  port.xonXoff = false;
  ports_.SwitchToHardware(port);
  bool xon = false;
  for (int i = 0; i < repeats_ && !xon && !Terminated(); ++i) {
    if (!ports_.WriteData(port, true, kDc2) || !ports_.FlushOutput(port))
      ctx_.ReportStatus(StatusGrid::kMessage, "Feil med strapping av ledning (5,6,20)");
    ctx_.ConsoleFlush();
    unsigned char b;
    xon = ports_.ReadChar(port, false, b) && b == kXon;
  }
  port.xonXoff = xonXoff;
  if (xonXoff) ports_.SwitchToSoftware(port, true, true);
  return xon;
}

void Dc2TapeChannel::Send(bool tool, bool listing, bool errorAcknowledgement,
                          bool acknowledgement) {
  bool xon = repeats_ > 0 ? AskForXon() : true;
  TapeReaderChannel::Send(tool, listing, errorAcknowledgement, acknowledgement);
  if (!xon && !Terminated()) {
    Sleep(3000);
    ctx_.ReportStatus(StatusGrid::kMessage, "Xon startet ikke overf\xF8ringen");
  }
}

}  // namespace tavo
