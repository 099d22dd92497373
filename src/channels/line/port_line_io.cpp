/*
 * Lets a link layer use one of a channel's serial ports through the LineIo and LinkReport
 * interfaces: every read, write, flush and purge is forwarded to SerialPorts with the port held
 * here, and every report goes to the channel's context. The port is either the channel's own,
 * which this object never opens or closes, or one it owns, opened by Open as raw or text and
 * closed by Close or the destructor.
 */
#include "channels/line/port_line_io.h"

#include "channels/base/status_grid.h"
#include "channels/line/raw_port.h"

namespace tavo {

PortLineIo::PortLineIo(SerialPorts& channel, ComPort& port) : channel_(channel), port_(&port) {}

PortLineIo::PortLineIo(SerialPorts& channel, std::string portName, Opening opening)
    : channel_(channel),
      own_(std::make_unique<ComPort>()),
      port_(own_.get()),
      name_(std::move(portName)),
      opening_(opening) {}

PortLineIo::~PortLineIo() {
  // Only an owned port is closed here; ClosePort sends what still waits before letting the line
  // go, unless the line was lost.
  if (own_) channel_.ClosePort(*own_);
}

std::string PortLineIo::Name() const {
  // An owned port keeps its name in name_, since its ComPort has no name until OpenPort fills it
  // in.
  return own_ ? name_ : port_->name;
}

bool PortLineIo::Open(std::string& error) {
  error.clear();
  if (port_->IsOpen()) return true;
  if (!own_) {
    // A borrowed port is never opened here: the caller gets the reason the channel's last OpenPort
    // failed, or a fixed text when none is recorded.
    error = port_->openError.empty() ? "Com-port ikke \xE5pen" : port_->openError;
    return false;
  }
  bool ok = false;
  if (opening_ == Opening::kRaw) {
    ok = OpenRawPort(channel_, name_, *own_, warning_);
  } else {
    warning_.clear();
    ok = channel_.OpenPort(name_, "", false, *own_);
    // CR and LF go to the line as they are.
    if (ok) own_->eob.clear();
  }
  if (!ok) error = own_->openError;
  return ok;
}

void PortLineIo::Close() {
  channel_.ClosePort(*port_);
}

bool PortLineIo::PeekSpan(bool idle, Bytes& bytes, size_t max) {
  return channel_.PeekSpan(*port_, idle, bytes, max);
}

void PortLineIo::TakeSpan(size_t n) {
  channel_.TakeSpan(*port_, n);
}

bool PortLineIo::PollByte(unsigned char& byte) {
  return channel_.PollChar(*port_, byte);
}

void PortLineIo::PushBack(unsigned char byte) {
  channel_.PushBack(*port_, byte);
}

bool PortLineIo::WriteByte(unsigned char byte, bool once) {
  return channel_.WriteChar(*port_, once, byte);
}

bool PortLineIo::Flush() {
  return channel_.FlushOutput(*port_);
}

void PortLineIo::Purge() {
  channel_.PurgePort(*port_);
}

bool PortLineIo::ModemStatus(int& bits) {
  return port_->line && port_->line->ModemStatus(bits);
}

bool PortLineIo::SetBreak(bool on) {
  if (!port_->line) return false;
  channel_.FlushOutput(*port_);
  return port_->line->SetBreak(on);
}

bool PortLineIo::Stopped() const {
  return channel_.Context().Terminated();
}

void PortLineIo::AllowFarewell() {
  channel_.AllowFarewell();
}

void PortLineIo::Message(const std::string& text) {
  channel_.Context().ReportStatus(StatusGrid::kMessage, text);
}

void PortLineIo::MessageNow(const std::string& text) {
  channel_.Context().ReportStatusNow(StatusGrid::kMessage, text);
}

void PortLineIo::EndTrafficLine() {
  channel_.Context().ConsoleEndLine();
}

void PortLineIo::TrafficNote(bool withTime, const std::string& text) {
  channel_.Context().LogNote(withTime, text);
}

void PortLineIo::MessageWindow(bool error, const std::string& text, bool held) {
  channel_.Context().ShowMessageWindow(error, text, held);
}

}  // namespace tavo
