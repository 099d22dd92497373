/*
 * Simulates both ends of a null-modem cable in memory. A SimWire holds the two EndStates behind
 * one mutex and condition variable, and each SimLineEnd works on its own side of it. A write
 * queues bytes in the peer's inFlight with an arrival time. Settle, called lazily by whatever next
 * looks at the receiving end, moves due bytes through Arrive into rx, applying corruption, baud
 * mismatch, NUL discarding and XON/XOFF on the way. Waiting calls sleep on the condition variable
 * until their deadline or the next arrival, and each change that may free the other side notifies
 * it. Open hands out a registered end wrapped in an OpenedSimLine that releases its claim when
 * destroyed.
 */
#include "platform/sim_line.h"

#include "platform/uart_model.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tavo {

using Clock = std::chrono::steady_clock;

namespace {

// Reported with EIO by every call that finds its end dropped.
constexpr char kGone[] = "Linjen er borte";

// A byte on its way to an end and the earliest time Settle may move it into rx.
struct InFlight {
  unsigned char byte;
  Clock::time_point arrives;
};

// One end's state. Bytes sent to this end wait in inFlight until their time
// (pacing) and any stall have passed; they then arrive, pass through what the
// receiving UART does with them (corruption, NUL discarding, XON/XOFF) and
// wait in rx for ReadByte.
struct EndState {
  LineSettings settings;
  bool rts = true, dtr = true;  // as last set by Apply, SetRts, SetDtr
  bool dcd = false, ring = false;
  bool breakOn = false;
  bool dropped = false;
  bool claimed = false;
  bool outputHeld = false;  // an XOFF arrived and no XON since
  // Set by CorruptNext; the next byte Settle moves is XORed with corruptMask before anything else
  // happens to it, and the flag then clears.
  bool corruptPending = false;
  unsigned char corruptMask = 0;
  // Until this time Settle moves nothing; the held bytes keep their own arrival times and so come
  // in together afterwards.
  Clock::time_point stallUntil{};
  Clock::time_point wireFree{};  // when the last byte this end sent arrives (pacing)
  std::deque<InFlight> inFlight;
  std::deque<unsigned char> rx;
  // Arrive, ReadSome, Purge and Drop keep rx and rxBad in step.
  std::deque<bool> rxBad;  // beside rx: the byte came with a framing or parity error
  LineErrors errors;
  int lastCode = 0;
  std::string lastError;
};

// Checks the fields in this order and puts only the first problem into why; on success why is left
// as it was.
bool ValidSettings(const LineSettings& s, std::string& why) {
  if (s.baud <= 0)
    why = "ugyldig overføringshastighet " + std::to_string(s.baud);
  else if (s.dataBits < 5 || s.dataBits > 8)
    why = "ugyldig antall databiter " + std::to_string(s.dataBits);
  else if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    why = std::string("ugyldig paritet '") + s.parity + "'";
  else if (s.stopBits != 1 && s.stopBits != 2)
    why = "ugyldig antall stoppbiter " + std::to_string(s.stopBits);
  else
    return true;
  return false;
}

// ORs each flag, so injected errors never clear one already pending for TakeErrors.
void Merge(LineErrors& into, const LineErrors& e) {
  into.breakSeen |= e.breakSeen;
  into.framing |= e.framing;
  into.io |= e.io;
  into.overrun |= e.overrun;
  into.rxOverrun |= e.rxOverrun;
  into.parity |= e.parity;
}

}  // namespace

struct SimWire {
  std::mutex mutex;
  std::condition_variable changed;
  EndState ends[2];
  Clock::duration byteTime{0};  // pacing; zero when off
  bool baudMismatch = false;    // bytes between ends at different rates are garbled

  EndState& Peer(int side) { return ends[1 - side]; }

  // How far ahead of now the transmitter may have queued bytes under pacing.
  Clock::duration FifoSpan() const {
    // At 9600 baud a byte takes about 1.04 ms, so sixteen of them span about 16.7 ms.
    return byteTime * static_cast<Clock::rep>(SimLine::kTransmitFifo);
  }

  // The level of an end's RTS or DTR output as the far end sees it.
  bool Output(const EndState& e, LineSettings::Control control, bool set) const {
    // A dropped end shows every output low. Under kHandshake the set level is ignored: the output
    // is high while rx plus inFlight hold fewer than kReceiveLimit bytes, so bytes still
    // travelling count against the room.
    if (e.dropped) return false;
    if (control == LineSettings::Control::kHandshake)
      return e.rx.size() + e.inFlight.size() < SimLine::kReceiveLimit;
    return set;
  }
  bool Rts(const EndState& e) const { return Output(e, e.settings.rts, e.rts); }
  bool Dtr(const EndState& e) const { return Output(e, e.settings.dtr, e.dtr); }

  // Moves the bytes whose time has come from inFlight into rx.
  void Settle(EndState& e, Clock::time_point now) {
    // Must be called with the mutex held. No thread moves bytes on its own; they arrive only when
    // some call on this end settles it.
    if (now < e.stallUntil) return;
    const EndState& sender = ends[&e == &ends[0] ? 1 : 0];
    while (!e.inFlight.empty() && e.inFlight.front().arrives <= now) {
      unsigned char b = e.inFlight.front().byte;
      e.inFlight.pop_front();
      if (e.corruptPending) {
        b ^= e.corruptMask;
        e.corruptPending = false;
      }
      // A byte may come out as several UART bytes, or as none, each marked bad when it had a
      // framing or parity error.
      if (baudMismatch && sender.settings.baud != e.settings.baud) {
        for (const UartByte& u : ReceiveAtWrongRate(b, sender.settings, e.settings))
          Arrive(e, u.value, u.framing || u.parity);
        continue;
      }
      Arrive(e, b, false);
    }
  }

  // What the receiving UART does with an arrived byte.
  void Arrive(EndState& e, unsigned char b, bool bad) {
    const LineSettings& s = e.settings;
    // NUL discarding is checked first, then XOFF, then XON. The flow characters are consumed and
    // never reach rx. When rx is full, the byte is lost and rxOverrun is flagged.
    if (s.nulDiscard && b == 0) return;
    if (s.xonXoffOut && b == s.xoffChar) {
      e.outputHeld = true;
      return;
    }
    if (s.xonXoffOut && b == s.xonChar) {
      e.outputHeld = false;
      return;
    }
    if (e.rx.size() >= SimLine::kReceiveLimit) {
      e.errors.rxOverrun = true;
      return;
    }
    e.rx.push_back(b);
    e.rxBad.push_back(bad);
  }

  // When the next byte in flight to e may arrive; max() when none is.
  Clock::time_point NextArrival(const EndState& e) const {
    // Taking the later of the head's arrival and the stall end keeps a waiter from waking early
    // while the end is stalled.
    if (e.inFlight.empty()) return Clock::time_point::max();
    return std::max(e.inFlight.front().arrives, e.stallUntil);
  }

  // Whether flow control lets the end at side send now.
  bool MaySend(int side, Clock::time_point now) {
    EndState& e = ends[side];
    const EndState& peer = Peer(side);
    const LineSettings& s = e.settings;
    // Output flow follows the peer's RTS and DTR as Output computes them, so a peer under
    // kHandshake holds this writer back once its receive queue is full.
    if (s.ctsOutFlow && !Rts(peer)) return false;
    if (s.dsrOutFlow && !Dtr(peer)) return false;
    if (s.xonXoffOut && e.outputHeld) return false;
    // Under pacing, the writer stops once wireFree lies more than FifoSpan beyond now, which
    // imitates a full transmit FIFO.
    if (byteTime.count() > 0 && e.wireFree > now + FifoSpan()) return false;
    return true;
  }

  // Puts one byte on the wire from the end at side.
  void Send(int side, unsigned char b, Clock::time_point now) {
    EndState& e = ends[side];
    EndState& peer = Peer(side);
    // Each paced byte arrives one byteTime after the later of now and the previous byte's arrival.
    // Three bytes sent at once at 9600 baud arrive about 1.04, 2.08 and 3.12 ms later. A byte sent
    // to a dropped end is lost, yet wireFree still advances.
    Clock::time_point arrives = now;
    if (byteTime.count() > 0) {
      arrives = std::max(now, e.wireFree) + byteTime;
      e.wireFree = arrives;
    }
    if (!peer.dropped) peer.inFlight.push_back({b, arrives});
  }

  bool Fail(EndState& e, int code, std::string text) {
    // Records the code and text for LastErrorCode and LastError, and returns false so callers can
    // return it directly.
    e.lastCode = code;
    e.lastError = std::move(text);
    return false;
  }
  // True when the end is dropped, after recording EIO; records nothing otherwise.
  bool FailIfDropped(EndState& e) { return e.dropped && !Fail(e, EIO, kGone); }
};

// --- SimLineEnd ---

SimLineEnd::SimLineEnd(std::shared_ptr<SimWire> wire, int side, std::string name)
    : wire_(std::move(wire)), side_(side), name_(std::move(name)) {}

bool SimLineEnd::Apply(const LineSettings& settings) {
  // A dropped end or invalid settings leave the stored settings as they were. RTS and DTR restart
  // on unless their control is kDisabled. Turning XON/XOFF off releases output held by an earlier
  // XOFF.
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  std::string why;
  if (!ValidSettings(settings, why)) return wire_->Fail(e, EINVAL, why);
  e.settings = settings;
  e.rts = settings.rts != LineSettings::Control::kDisabled;
  e.dtr = settings.dtr != LineSettings::Control::kDisabled;
  if (!settings.xonXoffOut) e.outputHeld = false;
  wire_->changed.notify_all();
  return true;
}

// Read by the thread that applies them, so the reference needs no lock.
const LineSettings& SimLineEnd::Settings() const {
  return wire_->ends[side_].settings;
}

SerialLine::Read SimLineEnd::ReadSome(unsigned char* data, size_t size, size_t& got,
                                      std::chrono::milliseconds timeout) {
  got = 0;
  // An empty buffer returns at once, before the line is even checked for being dropped.
  if (size == 0) return Read::kTimeout;
  std::unique_lock lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  // A negative timeout counts as zero, so the loop checks once and returns.
  Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  for (;;) {
    Clock::time_point now = Clock::now();
    wire_->Settle(e, now);
    if (wire_->FailIfDropped(e)) return Read::kError;
    if (!e.rx.empty()) {
      // Returns whatever is queued, up to size, as soon as one byte is there. With 5 bytes queued
      // and size 3, got is 3 and the other 2 wait for the next read.
      got = std::min(size, e.rx.size());
      std::copy_n(e.rx.begin(), got, data);
      e.rx.erase(e.rx.begin(), e.rx.begin() + static_cast<std::ptrdiff_t>(got));
      // A garbled byte's error is reported with the read that returns it.
      for (size_t i = 0; i < got && !e.rxBad.empty(); ++i) {
        if (e.rxBad.front()) e.errors.framing = true;
        e.rxBad.pop_front();
      }
      wire_->changed.notify_all();  // room in the queue may raise a handshake line
      return Read::kByte;
    }
    if (now >= deadline) return Read::kTimeout;
    // Wakes at the deadline, at the next scheduled arrival, or on any notify; the loop then
    // settles again.
    wire_->changed.wait_until(lock, std::min(deadline, wire_->NextArrival(e)));
  }
}

size_t SimLineEnd::Available() {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  wire_->Settle(e, Clock::now());
  // A dropped end reports 0 without recording an error.
  return e.dropped ? 0 : e.rx.size();
}

long SimLineEnd::Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) {
  std::unique_lock lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  size_t written = 0;
  // Sends byte by byte while MaySend allows. The count returned may be short when the timeout ends
  // a hold-back, and it is -1 whenever the end turns out dropped, even after some bytes went.
  while (written < size) {
    Clock::time_point now = Clock::now();
    wire_->Settle(e, now);  // an XON or XOFF may have arrived
    if (wire_->FailIfDropped(e)) return -1;
    if (wire_->MaySend(side_, now)) {
      wire_->Send(side_, data[written++], now);
      continue;
    }
    if (now >= deadline) break;
    Clock::time_point wake = std::min(deadline, wire_->NextArrival(e));
    // Under pacing, wakes at the moment wireFree falls back within FifoSpan of now, which is when
    // MaySend allows again.
    if (wire_->byteTime.count() > 0) wake = std::min(wake, e.wireFree - wire_->FifoSpan());
    wire_->changed.notify_all();  // let the far end see what was sent so far
    wire_->changed.wait_until(lock, wake);
  }
  if (written > 0) wire_->changed.notify_all();
  return static_cast<long>(written);
}

bool SimLineEnd::ModemStatus(int& bits) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  const EndState& peer = wire_->Peer(side_);
  // CTS and DSR follow the peer's outputs; RI and DCD are this end's own inputs.
  bits = (wire_->Rts(peer) ? kCtsOn : 0) | (wire_->Dtr(peer) ? kDsrOn : 0) |
         (e.ring ? kRingOn : 0) | (e.dcd ? kDcdOn : 0);
  return true;
}

bool SimLineEnd::SetRts(bool on) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  e.rts = on;
  wire_->changed.notify_all();
  return true;
}

bool SimLineEnd::SetDtr(bool on) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  e.dtr = on;
  wire_->changed.notify_all();
  return true;
}

bool SimLineEnd::SetBreak(bool on) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  // Only a rising edge marks breakSeen at the far end, so repeated calls with on add nothing.
  if (on && !e.breakOn) wire_->Peer(side_).errors.breakSeen = true;
  e.breakOn = on;
  return true;
}

bool SimLineEnd::Purge(bool input, bool output) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  Clock::time_point now = Clock::now();
  if (input) {
    // Settling first means bytes already due are purged too; bytes still in flight survive and
    // arrive later.
    wire_->Settle(e, now);
    e.rx.clear();
    e.rxBad.clear();
  }
  if (output) {
    // Bytes due after now are still waiting in this end's transmitter.
    std::deque<InFlight>& sent = wire_->Peer(side_).inFlight;
    while (!sent.empty() && sent.back().arrives > now)
      sent.pop_back();
    // Pulls wireFree back so the next write is not paced behind bytes that were just removed.
    e.wireFree = std::min(e.wireFree, now);
  }
  wire_->changed.notify_all();
  return true;
}

bool SimLineEnd::SendXon() {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  if (wire_->FailIfDropped(e)) return false;
  e.outputHeld = false;
  EndState& peer = wire_->Peer(side_);
  // The XON goes to the front of the peer's queue, due now, so it overtakes bytes paced behind it.
  if (!peer.dropped) peer.inFlight.push_front({e.settings.xonChar, Clock::now()});
  wire_->changed.notify_all();
  return true;
}

LineErrors SimLineEnd::TakeErrors() {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  // Settling first includes any overrun caused by bytes now due. The errors are then returned and
  // cleared together.
  wire_->Settle(e, Clock::now());
  return std::exchange(e.errors, LineErrors{});
}

int SimLineEnd::LastErrorCode() const {
  std::lock_guard lock(wire_->mutex);
  return wire_->ends[side_].lastCode;
}

std::string SimLineEnd::LastError() const {
  std::lock_guard lock(wire_->mutex);
  return wire_->ends[side_].lastError;
}

void SimLineEnd::Drop() {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  // Only this end's queues are emptied; bytes it already sent stay in the peer's inFlight and
  // still arrive.
  e.dropped = true;
  e.inFlight.clear();
  e.rx.clear();
  e.rxBad.clear();
  wire_->changed.notify_all();
}

bool SimLineEnd::Dropped() const {
  std::lock_guard lock(wire_->mutex);
  return wire_->ends[side_].dropped;
}

void SimLineEnd::CorruptNext(unsigned char xorMask) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  e.corruptPending = true;
  e.corruptMask = xorMask;
}

void SimLineEnd::Stall(std::chrono::milliseconds duration) {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  // Bytes already due arrive first; the stall holds back what comes later.
  Clock::time_point now = Clock::now();
  wire_->Settle(e, now);
  // A shorter stall never cuts short one already running.
  e.stallUntil = std::max(e.stallUntil, now + duration);
  wire_->changed.notify_all();
}

void SimLineEnd::InjectError(const LineErrors& errors) {
  std::lock_guard lock(wire_->mutex);
  Merge(wire_->ends[side_].errors, errors);
}

void SimLineEnd::SetDcd(bool on) {
  std::lock_guard lock(wire_->mutex);
  wire_->ends[side_].dcd = on;
  wire_->changed.notify_all();
}

void SimLineEnd::SetRing(bool on) {
  std::lock_guard lock(wire_->mutex);
  wire_->ends[side_].ring = on;
  wire_->changed.notify_all();
}

bool SimLineEnd::Breaking() const {
  std::lock_guard lock(wire_->mutex);
  return wire_->ends[side_].breakOn;
}

bool SimLineEnd::OutputHeld() const {
  std::lock_guard lock(wire_->mutex);
  EndState& e = wire_->ends[side_];
  wire_->Settle(e, Clock::now());
  return e.settings.xonXoffOut && e.outputHeld;
}

bool SimLineEnd::InUse() const {
  std::lock_guard lock(wire_->mutex);
  return wire_->ends[side_].claimed;
}

bool SimLineEnd::Claim() {
  std::lock_guard lock(wire_->mutex);
  // True only for the caller that turns claimed from false to true.
  return !std::exchange(wire_->ends[side_].claimed, true);
}

void SimLineEnd::Release() {
  std::lock_guard lock(wire_->mutex);
  wire_->ends[side_].claimed = false;
}

// --- Registry and opening ---

namespace {

std::mutex registryMutex;
std::map<std::string, std::shared_ptr<SimLineEnd>>& Registry() {
  // Allocated once and never freed, so the registry stays usable during static destruction.
  static auto* registry = new std::map<std::string, std::shared_ptr<SimLineEnd>>;
  return *registry;
}

// What OpenSerialLine hands out: the end, claimed until this goes.
class OpenedSimLine : public SerialLine {
 public:
  OpenedSimLine(std::shared_ptr<SimLineEnd> end, std::function<void()> release)
      : end_(std::move(end)), release_(std::move(release)) {}
  // release_ runs in the destructor body, while end_ still holds the end.
  ~OpenedSimLine() override { release_(); }
  OpenedSimLine(const OpenedSimLine&) = delete;
  OpenedSimLine& operator=(const OpenedSimLine&) = delete;

  bool Apply(const LineSettings& settings) override { return end_->Apply(settings); }
  const LineSettings& Settings() const override { return end_->Settings(); }
  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds timeout) override {
    return end_->ReadSome(data, size, got, timeout);
  }
  size_t Available() override { return end_->Available(); }
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override {
    return end_->Write(data, size, timeout);
  }
  bool ModemStatus(int& bits) override { return end_->ModemStatus(bits); }
  bool SetRts(bool on) override { return end_->SetRts(on); }
  bool SetDtr(bool on) override { return end_->SetDtr(on); }
  bool SetBreak(bool on) override { return end_->SetBreak(on); }
  bool Purge(bool input, bool output) override { return end_->Purge(input, output); }
  bool SendXon() override { return end_->SendXon(); }
  LineErrors TakeErrors() override { return end_->TakeErrors(); }
  int LastErrorCode() const override { return end_->LastErrorCode(); }
  std::string LastError() const override { return end_->LastError(); }

 private:
  std::shared_ptr<SimLineEnd> end_;
  std::function<void()> release_;
};

}  // namespace

std::shared_ptr<SimLine> SimLine::CreatePair(const std::string& nameA, const std::string& nameB) {
  // Both names are checked under the registry lock before either is inserted, so a failed call
  // registers nothing.
  if (nameA.empty() || nameB.empty() || nameA == nameB) return nullptr;
  std::lock_guard lock(registryMutex);
  auto& registry = Registry();
  if (registry.count(nameA) || registry.count(nameB)) return nullptr;
  auto wire = std::make_shared<SimWire>();
  auto a = std::make_shared<SimLineEnd>(wire, 0, nameA);
  auto b = std::make_shared<SimLineEnd>(wire, 1, nameB);
  registry[nameA] = a;
  registry[nameB] = b;
  return std::make_shared<SimLine>(wire, a, b);
}

std::shared_ptr<SimLineEnd> SimLine::End(const std::string& name) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

bool SimLine::Unregister(const std::string& name) {
  std::lock_guard lock(registryMutex);
  return Registry().erase(name) > 0;
}

std::unique_ptr<SerialLine> SimLine::Open(const std::string& name, std::string& error) {
  // The lookup and the claim take separate locks. Exclusivity rests on Claim alone.
  std::shared_ptr<SimLineEnd> end = End(name);
  if (!end) {
    error = "Ingen simulert linje " + name;
    return nullptr;
  }
  if (!end->Claim()) {
    error = "Linjen " + name + " er allerede i bruk";
    return nullptr;
  }
  SimLineEnd* claimed = end.get();
  // The raw pointer stays valid because the OpenedSimLine's end_ keeps the end alive until after
  // release has run.
  return std::make_unique<OpenedSimLine>(std::move(end), [claimed] { claimed->Release(); });
}

SimLine::SimLine(std::shared_ptr<SimWire> wire, std::shared_ptr<SimLineEnd> a,
                 std::shared_ptr<SimLineEnd> b)
    : wire_(std::move(wire)), a_(std::move(a)), b_(std::move(b)) {}

void SimLine::SetBaudMismatch(bool on) {
  std::lock_guard lock(wire_->mutex);
  wire_->baudMismatch = on;
}

void SimLine::SetPacing(int baud) {
  std::lock_guard lock(wire_->mutex);
  if (baud <= 0)
    wire_->byteTime = Clock::duration::zero();
  else
    wire_->byteTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10'000'000'000LL) / baud);
  wire_->changed.notify_all();
}

void SimLine::Drop() {
  // The ends are dropped one after the other, each under its own locking.
  a_->Drop();
  b_->Drop();
}

void SimLine::Stall(std::chrono::milliseconds duration) {
  a_->Stall(duration);
  b_->Stall(duration);
}

}  // namespace tavo
