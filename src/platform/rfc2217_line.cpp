/*
 * Adds the Telnet COM-PORT protocol to TcpLine. Negotiate offers the options and waits for the
 * COM-PORT answer. Received then splits incoming bytes into data, which is delivered, and option
 * or subnegotiation events, which go to OnOption and OnComPort. Apply checks the settings and
 * sends only what changed through Command, which records each command as pending; CheckReplies,
 * run by ModemStatus, TakeErrors and TakeNotes, turns overdue ones into notes. comPort_ starts as
 * kAsked; only a DONT COM-PORT makes it kRefused, after which port commands are skipped or fail
 * with ENOTTY.
 */
#include "platform/rfc2217_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace tavo {
namespace {

using namespace telnet;

// The options this side takes part in; any other request is answered with a refusal once, through
// refused_.
bool Supported(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// XON/XOFF output is asked of the server only when xonXoffAtServer is set. With xonXoffOut alone,
// the choice falls through to CTS hardware flow or none.
unsigned char OutFlow(const LineSettings& s) {
  if (s.xonXoffOut && s.xonXoffAtServer) return kOutFlowXonXoff;
  return s.ctsOutFlow ? kOutFlowHardware : kOutFlowNone;
}

// XON/XOFF input takes precedence over an RTS handshake and does not look at xonXoffAtServer.
unsigned char InFlow(const LineSettings& s) {
  if (s.xonXoffIn) return kInFlowXonXoff;
  return s.rts == LineSettings::Control::kHandshake ? kInFlowHardware : kInFlowNone;
}

// Any other letter maps to none; Apply has already uppercased and checked the parity.
unsigned char Parity(char parity) {
  return parity == 'E' ? kParityEven : parity == 'O' ? kParityOdd : kParityNone;
}

// A one-byte command value, as COM-PORT's data-size, parity, stop-size and control commands take.
std::string Byte(unsigned char b) {
  return std::string(1, static_cast<char>(b));
}

}  // namespace

Rfc2217Line::Rfc2217Line(int fd, NetAddress address) : TcpLine(fd, std::move(address)) {
  escaped_ = true;
}

// BINARY and SUPPRESS-GO-AHEAD are offered both ways. They are marked in weWill_ and weDo_ first,
// so the server's agreeing answers do not make OnOption send them again. COM-PORT is only offered
// as WILL.
bool Rfc2217Line::Negotiate(std::chrono::milliseconds wait, const StopCheck& stopped) {
  for (unsigned char option : {kBinary, kSuppressGoAhead}) {
    QueueControl(Negotiation(kWill, option) + Negotiation(kDo, option));
    weWill_[option] = weDo_[option] = true;
  }
  QueueControl(Negotiation(kWill, kComPort));
  weWill_[kComPort] = true;
  const auto deadline = Clock::now() + wait;
  // The empty loop runs until the connection fails, COM-PORT is answered either way, the deadline
  // passes, or stopped says to stop.
  while (Service() && comPort_ == ComPort::kAsked && WaitSocketUnlessStopped(deadline, stopped)) {
  }
  // A stop is reported as ECANCELED and always ends with false.
  if (LastErrorCode() == ECANCELED) return false;
  // When the connection failed meanwhile, the result comes from TcpLine's CheckAccepted with no
  // wait.
  if (Failed()) return CheckAccepted(std::chrono::milliseconds(0));
  // Silence is only noted: comPort_ stays kAsked, ComPortUsable stays true, and Apply still sends
  // the port's commands.
  if (comPort_ == ComPort::kAsked)
    Note("Enhetsserveren " + Address().Text() +
         " svarte ikke p\xE5 COM-PORT-foresp\xF8rselen; portens innstillinger sendes likevel");
  return true;
}

// Each answer is queued only when it changes what this side has said, so an echo of our own answer
// cannot start a loop. A DO COM-PORT always sets kAccepted, but a WILL only upgrades kAsked, so a
// WILL after a refusal does not undo it.
void Rfc2217Line::OnOption(unsigned char verb, unsigned char option) {
  switch (verb) {
    case kDo:
      if (!Supported(option)) {
        if (!refused_[option]) QueueControl(Negotiation(kWont, option));
        refused_[option] = true;
        break;
      }
      if (!weWill_[option]) QueueControl(Negotiation(kWill, option));
      weWill_[option] = true;
      if (option == kComPort) comPort_ = ComPort::kAccepted;
      break;
    case kDont:
      if (weWill_[option]) QueueControl(Negotiation(kWont, option));
      weWill_[option] = false;
      // The refusal note is written once, however often DONT COM-PORT arrives.
      if (option == kComPort && comPort_ != ComPort::kRefused) {
        comPort_ = ComPort::kRefused;
        Note("Enhetsserveren " + Address().Text() +
             " tar ikke imot COM-PORT (RFC 2217): linjen g\xE5r som r\xE5 TCP-port med serverens "
             "egne innstillinger");
      }
      break;
    case kWill:
      if (!Supported(option)) {
        if (!refused_[option]) QueueControl(Negotiation(kDont, option));
        refused_[option] = true;
        break;
      }
      if (!weDo_[option]) QueueControl(Negotiation(kDo, option));
      weDo_[option] = true;
      if (option == kComPort && comPort_ == ComPort::kAsked) comPort_ = ComPort::kAccepted;
      break;
    case kWont:
      if (weDo_[option]) QueueControl(Negotiation(kDont, option));
      weDo_[option] = false;
      break;
  }
}

// The first payload byte is the command code; the server's replies carry it plus kServerOffset.
// For example, code kServerOffset + kSetBaudRate gives command kSetBaudRate and removes the first
// pending kSetBaudRate, one entry per reply. Codes below the offset are acted on only for suspend
// and resume.
void Rfc2217Line::OnComPort(const std::string& payload) {
  if (payload.empty()) return;
  auto code = static_cast<unsigned char>(payload[0]);
  const std::string value = payload.substr(1);
  const unsigned char command = code >= kServerOffset ? code - kServerOffset : code;
  if (code >= kServerOffset) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.command == command; });
    if (it != pending_.end()) pending_.erase(it);
  }
  const auto first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  switch (command) {
    case kNotifyLineState:
      // Error bits are ORed in, so they stay set until the errors are taken.
      if (code < kServerOffset || value.empty()) break;
      errors_.breakSeen |= (first & kLineBreak) != 0;
      errors_.framing |= (first & kLineFraming) != 0;
      errors_.parity |= (first & kLineParity) != 0;
      errors_.overrun |= (first & kLineOverrun) != 0;
      break;
    case kNotifyModemState:
      if (code < kServerOffset || value.empty()) break;
      // Replaces the previous modem state, keeping only the four ModemBits.
      modem_ = first & (kCtsOn | kDsrOn | kRingOn | kDcdOn);
      haveModem_ = true;
      break;
    case kFlowControlSuspend:
      suspended_ = true;
      break;
    case kFlowControlResume:
      suspended_ = false;
      break;
    case kSetBaudRate:
      // The server's baud rate is four big-endian bytes: 00 00 25 80 gives 9600. Zero is ignored,
      // and any other rate that differs from what was sent is noted.
      if (code >= kServerOffset && value.size() == 4) {
        std::uint32_t baud = 0;
        for (char c : value)
          baud = baud << 8 | static_cast<unsigned char>(c);
        if (baud != 0 && baud != static_cast<std::uint32_t>(sent_.baud))
          Note("Enhetsserveren " + Address().Text() + " bruker " + std::to_string(baud) +
               " baud, ikke " + std::to_string(sent_.baud));
      }
      break;
    default:
      break;
  }
}

// The decoder consumes up to the next event and returns the count used. The data before the event
// is delivered before the event is acted on, so data and notifications keep their order. Output
// goes out in pieces of at most 1024 bytes.
void Rfc2217Line::Received(const unsigned char* raw, size_t size) {
  unsigned char data[1024];
  while (size > 0) {
    size_t piece = std::min(size, sizeof data);
    size_t got = 0;
    Event event;
    size_t used = decoder_.Decode(raw, piece, data, got, event);
    Deliver(data, got);
    raw += used;
    size -= used;
    if (event.kind == Event::Kind::kOption) OnOption(event.verb, event.option);
    if (event.kind == Event::Kind::kSubnegotiation && event.option == kComPort)
      OnComPort(event.payload);
  }
}

size_t Rfc2217Line::Encode(std::string& queue, const unsigned char* data, size_t size,
                           size_t limit) {
  return AppendEscaped(queue, data, size, limit);
}

// DSR flow holds output only once a modem state has been notified; before that, only a
// FLOWCONTROL-SUSPEND holds it.
bool Rfc2217Line::DataHeld() const {
  return suspended_ || (settings_.dsrOutFlow && haveModem_ && !(modem_ & kDsrOn));
}

// DSR output flow adds to TcpLine's own reasons for holding output.
bool Rfc2217Line::HoldsOutput() const {
  return TcpLine::HoldsOutput() || settings_.dsrOutFlow;
}

// While the server has not answered (kAsked), the line still counts as usable.
bool Rfc2217Line::ComPortUsable() {
  return comPort_ != ComPort::kRefused;
}

// Every command expects one reply within kReplyWait; OnComPort removes it, and CheckReplies notes
// it if the reply is late.
void Rfc2217Line::Command(unsigned char command, const std::string& value) {
  QueueControl(ComPortCommandBytes(command, value));
  pending_.push_back({command, Clock::now() + kReplyWait});
}

// Each overdue command is noted once and then dropped.
void Rfc2217Line::CheckReplies() {
  const auto now = Clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    Note("Enhetsserveren " + Address().Text() + " svarte ikke p\xE5 " + CommandName(it->command));
    it = pending_.erase(it);
  }
}

// The parity is uppercased before it is checked, so 'e' is accepted as 'E'. StoreSettings runs
// before the COM-PORT check, so a refused server still keeps the settings locally. The first call
// sends every field plus the notification masks; later calls send only fields that differ from
// sent_.
bool Rfc2217Line::Apply(const LineSettings& wanted) {
  LineSettings s = wanted;
  s.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(s.parity)));
  if (s.baud <= 0)
    return Fail(EINVAL, "Hastigheten " + std::to_string(s.baud) + " st\xF8ttes ikke");
  if (s.dataBits < 5 || s.dataBits > 8)
    return Fail(EINVAL, "Ugyldig antall databiter: " + std::to_string(s.dataBits));
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return Fail(EINVAL, std::string("Ugyldig paritet: ") + wanted.parity);
  if (s.stopBits != 1 && s.stopBits != 2)
    return Fail(EINVAL, "Ugyldig antall stoppbiter: " + std::to_string(s.stopBits));
  StoreSettings(s);
  if (!ComPortUsable()) return true;
  const bool all = !applied_;
  if (all || s.baud != sent_.baud)
    Command(kSetBaudRate, BaudValue(static_cast<std::uint32_t>(s.baud)));
  if (all || s.dataBits != sent_.dataBits)
    Command(kSetDataSize, Byte(static_cast<unsigned char>(s.dataBits)));
  if (all || s.parity != sent_.parity) Command(kSetParity, Byte(Parity(s.parity)));
  if (all || s.stopBits != sent_.stopBits)
    Command(kSetStopSize, Byte(static_cast<unsigned char>(s.stopBits)));
  // Output and input flow are separate SET-CONTROL values, each compared on its own.
  if (all || OutFlow(s) != OutFlow(sent_)) Command(kSetControl, Byte(OutFlow(s)));
  if (all || InFlow(s) != InFlow(sent_)) Command(kSetControl, Byte(InFlow(s)));
  // Under hardware handshake RTS starts up and the server's port then
  // drives it; a line dropped by SetRts comes back up here.
  int dtr = s.dtr != LineSettings::Control::kDisabled;
  // dtr_ and rts_ start at -1, so the first Apply always sends both. SetDtr and SetRts update
  // them, so Apply compares against the last state actually sent.
  if (dtr != dtr_) Command(kSetControl, Byte(dtr ? kDtrOn : kDtrOff));
  dtr_ = dtr;
  int rts = s.rts != LineSettings::Control::kDisabled;
  if (rts != rts_) Command(kSetControl, Byte(rts ? kRtsOn : kRtsOff));
  rts_ = rts;
  if (all) {
    // Asks the server to report the four receive errors and every modem-line change.
    Command(kSetLineStateMask, Byte(kLineBreak | kLineFraming | kLineParity | kLineOverrun));
    Command(kSetModemStateMask, Byte(0xFF));
  }
  applied_ = true;
  sent_ = s;
  // Service sends the queued commands; its failure is Apply's failure.
  if (!Service()) return false;
  return true;
}

// Service runs first so that notifications already on the wire are counted. Before any modem-state
// notification, bits is 0.
bool Rfc2217Line::ModemStatus(int& bits) {
  if (!ComPortUsable()) return Fail(ENOTTY, "Enhetsserveren gir ingen modemsignaler");
  Service();
  CheckReplies();
  bits = modem_;
  return true;
}

bool Rfc2217Line::SetRts(bool on) {
  if (!ComPortUsable()) return Fail(ENOTTY, "Enhetsserveren gir ingen modemsignaler");
  Command(kSetControl, Byte(on ? kRtsOn : kRtsOff));
  rts_ = on;
  return Service();
}

bool Rfc2217Line::SetDtr(bool on) {
  if (!ComPortUsable()) return Fail(ENOTTY, "Enhetsserveren gir ingen modemsignaler");
  Command(kSetControl, Byte(on ? kDtrOn : kDtrOff));
  dtr_ = on;
  return Service();
}

bool Rfc2217Line::SetBreak(bool on) {
  if (!ComPortUsable()) return Fail(ENOTTY, "Enhetsserveren kan ikke sende break");
  Command(kSetControl, Byte(on ? kBreakOn : kBreakOff));
  return Service();
}

// Local buffers are always purged; the server's port only when COM-PORT is usable and at least one
// side is asked for.
bool Rfc2217Line::Purge(bool input, bool output) {
  TcpLine::Purge(input, output);
  if (!ComPortUsable() || (!input && !output)) return true;
  // For example, input alone gives kPurgeReceive.
  Command(kPurgeData, Byte(input && output ? kPurgeBoth : input ? kPurgeReceive : kPurgeTransmit));
  return Service();
}

// Service runs before the overdue check, so replies that have already arrived are not noted as
// missing.
LineErrors Rfc2217Line::TakeErrors() {
  Service();
  CheckReplies();
  return TcpLine::TakeErrors();
}

std::vector<std::string> Rfc2217Line::TakeNotes() {
  Service();
  CheckReplies();
  return TcpLine::TakeNotes();
}

// Parses the address, connects within TcpLine::kConnectTimeout, then negotiates. A negotiation
// failure takes its error text from the line, and the line is then released.
std::unique_ptr<SerialLine> OpenRfc2217Line(const std::string& text, std::string& error,
                                            const StopCheck& stopped) {
  NetAddress address;
  if (!ParseNetAddress(text, address, error)) return nullptr;
  int code = 0;
  int fd = ConnectTcp(address, TcpLine::kConnectTimeout, error, code, stopped);
  if (fd < 0) return nullptr;
  auto line = std::make_unique<Rfc2217Line>(fd, address);
  if (!line->Negotiate(Rfc2217Line::kNegotiationWait, stopped)) {
    error = line->LastError();
    return nullptr;
  }
  return line;
}

}  // namespace tavo
