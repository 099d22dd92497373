/*
 * Carries a serial line's bytes over a raw TCP socket. Input: Service drains the socket through
 * RecvOnce, Received and Deliver into the bounded in_ buffer, dropping XON/XOFF and NUL bytes as
 * settings say; ReadSome hands in_ out and waits with WaitSocket. Output: Write admits data into
 * data_ only as fast as Credit allows at the baud rate, and Flush sends control_ ahead of data_,
 * keeping a doubled 0xFF whole when escaped_ is set. Failures go through Fail, and Gone also sets
 * failed_, which nothing here clears. Subclasses change the wire through Received, Encode and
 * DataHeld.
 */
#include "platform/tcp_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace tavo {
namespace {

using namespace std::chrono_literals;

// On closing, queued output may take this long to make progress before it
// is dropped (XOFF holding it must not hang the close).
constexpr auto kDrainStall = 500ms;
// At most this many full reads when the input is purged.
constexpr int kPurgeReads = 64;

// Rounds up, so 0.2 ms left gives 1 rather than 0, and caps at 2^30 ms to fit poll's int time-out.
int MillisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// What a server sent before it closed, as one short printable line.
std::string Printable(const unsigned char* data, size_t size) {
  std::string text;
  // Stops at 80 characters; runs of CR/LF become one space and other control or non-ASCII bytes
  // are dropped, e.g. "busy\r\n" gives "busy".
  for (size_t i = 0; i < size && text.size() < 80; ++i) {
    unsigned char c = data[i];
    if (c == '\r' || c == '\n') {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else if (c >= 0x20 && c < 0x7F) {
      text.push_back(static_cast<char>(c));
    }
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace

TcpLine::TcpLine(int fd, NetAddress address)
    : fd_(fd), address_(std::move(address)), in_(kInSize) {}

TcpLine::~TcpLine() {
  if (fd_ < 0) return;
  // Output still queued goes while it makes progress.
  auto lastProgress = Clock::now();
  // Counts held data too; the loop below counts it only while it may go, so data held by XOFF
  // drops out and the drain ends once control bytes are gone.
  size_t left = control_.size() - controlPos_ + data_.size() - dataPos_;
  // Ends when nothing has changed for kDrainStall, e.g. a server that takes no more.
  while (!failed_ && left > 0 && Clock::now() - lastProgress < kDrainStall) {
    if (!Flush()) break;
    size_t now = control_.size() - controlPos_ + (DataMayGo() ? data_.size() - dataPos_ : 0);
    if (now != left) lastProgress = Clock::now();
    left = now;
    if (left == 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

// Always false, so callers can return its result.
bool TcpLine::Fail(int code, const std::string& text) {
  lastCode_ = code;
  lastError_ = text;
  return false;
}

bool TcpLine::Gone(int code) {
  failed_ = true;
  errors_.io = true;
  // Code 0 is the server's orderly close, which has no reason to show.
  std::string why = code == 0 ? "" : std::string(" (") + std::strerror(code) + ")";
  // EIO, as a terminal that was hung up, so the line counts as lost.
  return Fail(EIO, "Tilkoblingen til " + address_.Text() + " er brutt" + why);
}

void TcpLine::Note(const std::string& text) {
  // noted_ keeps every text ever noted and notes_ only those not yet taken, so a taken text is
  // never noted again.
  if (std::find(noted_.begin(), noted_.end(), text) != noted_.end()) return;
  noted_.push_back(text);
  notes_.push_back(text);
}

std::vector<std::string> TcpLine::TakeNotes() {
  return std::exchange(notes_, {});
}

bool TcpLine::Apply(const LineSettings& settings) {
  if (!rawNoted_) {
    rawNoted_ = true;
    Note(address_.Text() +
         " er en r\xE5 TCP-port: hastighet, databiter, paritet og stoppbiter "
         "er enhetsserverens egne innstillinger");
  }
  StoreSettings(settings);
  return true;
}

void TcpLine::StoreSettings(const LineSettings& settings) {
  settings_ = settings;
  // Once XON/XOFF is no longer done here, a pending XOFF hold is dropped so queued data is not
  // stuck.
  if (!settings_.xonXoffOut || settings_.xonXoffAtServer) heldByXoff_ = false;
}

size_t TcpLine::InFree() const {
  // Counts the consumed space before inPos_ too, which Deliver reclaims by compacting.
  return kInSize - (inEnd_ - inPos_);
}

void TcpLine::Deliver(const unsigned char* data, size_t size) {
  if (inPos_ == inEnd_) inPos_ = inEnd_ = 0;
  // Compacts only when the tail is too small: inPos_ 60000, inEnd_ 65000 and 4096 new bytes move
  // 5000 bytes to the front, leaving inEnd_ 5000.
  if (kInSize - inEnd_ < size) {
    std::memmove(in_.data(), in_.data() + inPos_, inEnd_ - inPos_);
    inEnd_ -= inPos_;
    inPos_ = 0;
  }
  // Bytes beyond the free space are dropped; Service reads only while InFree() is at least
  // kRecvChunk, so its reads always fit.
  size = std::min(size, kInSize - inEnd_);  // the reader keeps room for a read
  const bool flow = settings_.xonXoffOut && !settings_.xonXoffAtServer;
  if (!flow && !settings_.nulDiscard) {
    std::memcpy(in_.data() + inEnd_, data, size);
    inEnd_ += size;
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    unsigned char b = data[i];
    // Flow characters are consumed, not delivered, and only while XON/XOFF is done on this side.
    if (flow && b == settings_.xoffChar) {
      heldByXoff_ = true;
    } else if (flow && b == settings_.xonChar) {
      heldByXoff_ = false;
    } else if (!(settings_.nulDiscard && b == 0)) {
      in_[inEnd_++] = b;
    }
  }
}

void TcpLine::Received(const unsigned char* raw, size_t size) {
  Deliver(raw, size);
}

size_t TcpLine::Encode(std::string& queue, const unsigned char* data, size_t size, size_t limit) {
  // Takes what fits under limit: a 90-byte queue, limit 100 and 20 bytes give 10.
  size_t n = std::min(size, limit > queue.size() ? limit - queue.size() : 0);
  queue.append(reinterpret_cast<const char*>(data), n);
  return n;
}

void TcpLine::QueueControl(const std::string& bytes) {
  control_ += bytes;
}

bool TcpLine::DataMayGo() const {
  return !heldByXoff_ && !DataHeld();
}

bool TcpLine::Flush() {
  for (;;) {
    const std::string* queue = nullptr;
    size_t* pos = nullptr;
    size_t length = 0;
    bool dataSend = false;
    if (inPair_ && dataPos_ < data_.size()) {
      // The second half of a doubled 0xFF goes before anything else.
      queue = &data_, pos = &dataPos_, length = 1, dataSend = true;
    } else if (controlPos_ < control_.size()) {
      queue = &control_, pos = &controlPos_, length = control_.size() - controlPos_;
    } else if (dataPos_ < data_.size() && DataMayGo()) {
      queue = &data_, pos = &dataPos_, length = data_.size() - dataPos_, dataSend = true;
    } else {
      break;
    }
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a full socket breaks out below with
    // the queues kept and true returned.
    ssize_t n = ::send(fd_, queue->data() + *pos, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Gone(errno);
    }
    // Each sent 0xFF sets inPair_ and the next byte, its double, clears it; sending "41 FF" ends
    // with inPair_ set, so the next Flush sends that single FF before any control bytes.
    if (dataSend && escaped_) {
      for (ssize_t i = 0; i < n; ++i)
        inPair_ = inPair_ ? false : static_cast<unsigned char>((*queue)[*pos + i]) == 0xFF;
    }
    *pos += static_cast<size_t>(n);
  }
  // Fully sent queues are reset so their strings do not grow without bound.
  if (controlPos_ == control_.size()) control_.clear(), controlPos_ = 0;
  if (dataPos_ == data_.size()) data_.clear(), dataPos_ = 0;
  return true;
}

bool TcpLine::RecvOnce(bool& more) {
  more = false;
  unsigned char raw[kRecvChunk];
  for (;;) {
    ssize_t n = ::recv(fd_, raw, sizeof raw, MSG_DONTWAIT);
    if (n > 0) {
      Received(raw, static_cast<size_t>(n));
      // A full chunk hints that more is waiting.
      more = static_cast<size_t>(n) == sizeof raw;
      return true;
    }
    if (n == 0) return Gone(0);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return Gone(errno);
  }
}

bool TcpLine::Service() {
  if (failed_) return false;
  bool more = true;
  // With in_ nearly full, reading stops and TCP's own flow control holds the server back.
  while (more && InFree() >= kRecvChunk) {
    if (!RecvOnce(more)) return false;
  }
  return Flush();
}

bool TcpLine::WaitSocket(Clock::time_point deadline) {
  short events = 0;
  if (InFree() >= kRecvChunk) events |= POLLIN;
  // inPair_ asks for POLLOUT even while data is held, since Flush sends that byte regardless.
  if (controlPos_ < control_.size() || (dataPos_ < data_.size() && (DataMayGo() || inPair_)))
    events |= POLLOUT;
  for (;;) {
    int left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd_, events, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Gone(errno);
    // Any event, hangup and error included, gives true, and the next Service finds the failure.
    return ready > 0;
  }
}

bool TcpLine::Stopped(const StopCheck& stopped) {
  if (!stopped || !stopped()) return false;
  Fail(ECANCELED, ConnectFailureText(address_, ECANCELED, {}));
  return true;
}

bool TcpLine::WaitSocketUnlessStopped(Clock::time_point deadline, const StopCheck& stopped) {
  for (;;) {
    if (Stopped(stopped)) return false;
    auto slice = std::min(deadline, Clock::now() + kStopCheckEvery);
    if (WaitSocket(slice)) return true;
    // A slice that ended at the deadline means the whole wait is over.
    if (failed_ || slice >= deadline) return false;
  }
}

SerialLine::Read TcpLine::ReadSome(unsigned char* data, size_t size, size_t& got,
                                   std::chrono::milliseconds timeout) {
  got = 0;
  // An empty request returns without touching the socket.
  if (size == 0) return Read::kTimeout;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (inPos_ < inEnd_) {
      got = std::min(size, inEnd_ - inPos_);
      std::memcpy(data, in_.data() + inPos_, got);
      inPos_ += got;
      return Read::kByte;
    }
    if (!Service()) {
      // Data that came before the end is handed out first; the next call reports kError.
      if (inPos_ < inEnd_) continue;  // what came before the end is handed out
      return Read::kError;
    }
    if (inPos_ < inEnd_) continue;
    // The time-out counts from the first wait; zero or negative gives one pass without waiting.
    if (!deadline) deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    if (!WaitSocket(*deadline)) return failed_ ? Read::kError : Read::kTimeout;
  }
}

size_t TcpLine::Available() {
  Service();
  return inEnd_ - inPos_;
}

double TcpLine::Rate() const {
  // Ten bits a byte with a floor of 50 baud: 9600 baud gives 960 bytes a second, 0 baud gives 5.
  return std::max(50, settings_.baud) / 10.0;
}

bool TcpLine::HoldsOutput() const {
  return settings_.xonXoffOut && !settings_.xonXoffAtServer;
}

size_t TcpLine::Lead() const {
  const auto time = HoldsOutput() ? kLeadTime : kFreeLeadTime;
  // At 9600 baud: 48 bytes held here, 288 free; at 1200 baud the held lead of 6 is raised to
  // kMinLead.
  return std::max(kMinLead, static_cast<size_t>(Rate() * time.count() / 1000.0));
}

std::chrono::microseconds TcpLine::PacedLead() const {
  // Lead's worth of line time: 48 bytes at 960 a second give 50000 µs.
  return std::chrono::microseconds(static_cast<std::int64_t>(Lead() * 1e6 / Rate()));
}

size_t TcpLine::Credit() {
  auto now = Clock::now();
  // The first call grants a full lead; later calls add what the line sent since, capped at Lead,
  // e.g. 10 ms at 960 bytes a second adds 9.6.
  if (refilled_ == Clock::time_point{}) {
    credit_ = static_cast<double>(Lead());
  } else {
    double seconds = std::chrono::duration<double>(now - refilled_).count();
    credit_ = std::min(static_cast<double>(Lead()), credit_ + seconds * Rate());
  }
  refilled_ = now;
  return static_cast<size_t>(credit_);
}

long TcpLine::Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) {
  if (size == 0) return 0;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
  size_t done = 0;
  for (;;) {
    // A failure after some bytes were taken reports those, so the caller's count stays true.
    if (!Service()) return done > 0 ? static_cast<long>(done) : -1;
    // Bytes are taken only as fast as the line sends them, so what is
    // counted as written is on its way, and a held line takes none.
    size_t before = done;
    size_t room = kQueueLimit - std::min(kQueueLimit, data_.size() - dataPos_);
    size_t allow = DataMayGo() ? std::min(room, Credit()) : 0;
    if (allow > 0) {
      // The sent prefix goes first, so limit counts only unsent bytes.
      if (dataPos_ > 0) data_.erase(0, dataPos_), dataPos_ = 0;
      size_t n = Encode(data_, data + done, size - done, data_.size() + allow);
      done += n;
      // Charged in data bytes taken, not in the encoded bytes Encode may add.
      credit_ -= static_cast<double>(n);
      if (!Flush()) return done > 0 ? static_cast<long>(done) : -1;
    }
    if (done == size) return static_cast<long>(done);
    if (done > before && Credit() > 0 && data_.size() - dataPos_ < kQueueLimit) continue;
    // Waits for input (XON, a server's resume), room in the socket, or the
    // time the line takes for the next few bytes.
    auto until = deadline;
    // Without credit it sleeps for the next few bytes: at 9600 baud with lead 48, 24 bytes take 25
    // ms.
    if (DataMayGo() && Credit() == 0) {
      double bytes = static_cast<double>(std::min(size - done, std::max<size_t>(1, Lead() / 2)));
      auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(bytes / Rate()));
      until = std::min(until, next);
    }
    if (!WaitSocket(until)) {
      if (failed_) return done > 0 ? static_cast<long>(done) : -1;
      // A wait cut short by pacing only loops; the full deadline returns what was taken.
      if (Clock::now() >= deadline) return static_cast<long>(done);
    }
  }
}

bool TcpLine::ModemStatus(int&) {
  // ENOTTY, as a terminal call on something that is no terminal.
  return Fail(ENOTTY, "Linjen har ingen modemsignaler (r\xE5 TCP-port)");
}

bool TcpLine::SetRts(bool) {
  return Fail(ENOTTY, "Linjen har ingen modemsignaler (r\xE5 TCP-port)");
}

bool TcpLine::SetDtr(bool) {
  return Fail(ENOTTY, "Linjen har ingen modemsignaler (r\xE5 TCP-port)");
}

bool TcpLine::SetBreak(bool) {
  return Fail(ENOTTY, "En r\xE5 TCP-port kan ikke sende break");
}

bool TcpLine::Purge(bool input, bool output) {
  if (input) {
    // Drains at most kPurgeReads full reads and stops at the first read that was not full.
    for (int i = 0; i < kPurgeReads; ++i) {
      inPos_ = inEnd_ = 0;
      bool more = false;
      if (failed_ || !RecvOnce(more) || !more) break;
    }
    inPos_ = inEnd_ = 0;
  }
  if (output) {
    // Half of a doubled 0xFF that has gone must be completed.
    size_t keep = inPair_ && dataPos_ < data_.size() ? 1 : 0;
    data_ = data_.substr(dataPos_, keep);
    dataPos_ = 0;
  }
  return true;
}

bool TcpLine::SendXon() {
  // Goes ahead of queued data, and also ends this side's own XOFF hold.
  QueueControl(std::string(1, static_cast<char>(settings_.xonChar)));
  heldByXoff_ = false;
  if (!Flush()) return false;
  return true;
}

LineErrors TcpLine::TakeErrors() {
  return std::exchange(errors_, LineErrors{});
}

bool TcpLine::CheckAccepted(std::chrono::milliseconds wait, const StopCheck& stopped) {
  const auto deadline = Clock::now() + wait;
  while (!failed_) {
    if (!Service()) break;
    if (!WaitSocketUnlessStopped(deadline, stopped)) {
      // A stop keeps the text Stopped set.
      if (lastCode_ == ECANCELED) return false;
      break;
    }
  }
  if (!failed_) return true;
  // What the server sent before closing is quoted, e.g. a line saying its port is taken.
  std::string said = Printable(in_.data() + inPos_, inEnd_ - inPos_);
  return Fail(ECONNRESET, address_.Text() + " lukket tilkoblingen straks" +
                              (said.empty() ? std::string() : ": \"" + said + "\""));
}

std::unique_ptr<SerialLine> OpenTcpLine(const std::string& text, std::string& error,
                                        const StopCheck& stopped) {
  NetAddress address;
  if (!ParseNetAddress(text, address, error)) return nullptr;
  int code = 0;
  int fd = ConnectTcp(address, TcpLine::kConnectTimeout, error, code, stopped);
  if (fd < 0) return nullptr;
  auto line = std::make_unique<TcpLine>(fd, address);
  // On failure the line is destroyed, which closes the socket.
  if (!line->CheckAccepted(TcpLine::kAcceptWait, stopped)) {
    error = line->LastError();
    return nullptr;
  }
  return line;
}

}  // namespace tavo
