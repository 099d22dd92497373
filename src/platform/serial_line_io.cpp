/*
 * Adapts a SerialLine to LineIo using the timing given in LineTiming and a stop token. Reads fill
 * rx_ and are served from the window rxPos_..rxEnd_. A pushed-back byte in pending_ is served
 * before that window. Writes gather in tx_ and go out through Flush, which runs when the buffer
 * fills and before any read or break. Open and Close only change open_; the SerialLine itself is
 * not opened or closed here.
 */
#include "platform/serial_line_io.h"

#include <algorithm>
#include <cstring>

namespace tavo {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

SerialLineIo::SerialLineIo(SerialLine& line, std::string name, LineTiming timing,
                           std::stop_token stop)
    : line_(line), name_(std::move(name)), timing_(timing), stop_(std::move(stop)) {}

bool SerialLineIo::Open(std::string& error) {
  error.clear();
  open_ = true;
  return true;
}

void SerialLineIo::Close() {
  if (!open_) return;
  Flush();
  open_ = false;
  pending_.reset();
  peekedPending_ = false;
  rxPos_ = rxEnd_ = 0;
}

// The wait is perByte times the attempts, one attempt when idle: with a 100 ms perByte and 3 read
// attempts, a busy read waits 300 ms. ReadSome is called in slices of at most kSlice, so a stop is
// seen between slices. readFailed_ separates a failed line from silence.
bool SerialLineIo::Fill(bool idle) {
  readFailed_ = false;
  const int attempts = idle ? 1 : std::max(1, timing_.readAttempts);
  const Steady::time_point deadline = Steady::now() + timing_.perByte * attempts;
  while (!Stopped()) {
    auto left =
        std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Steady::now()));
    size_t got = 0;
    SerialLine::Read r = line_.ReadSome(rx_.data(), rx_.size(), got, std::min(left, kSlice));
    if (r == SerialLine::Read::kByte && got > 0) {
      rxPos_ = 0;
      rxEnd_ = got;
      return true;
    }
    if (r == SerialLine::Read::kError) {
      readFailed_ = true;
      return false;
    }
    // A slice that ends with time left goes round again.
    if (Steady::now() >= deadline) return false;
  }
  return false;
}

bool SerialLineIo::PeekSpan(bool idle, Bytes& bytes, size_t max) {
  bytes = {};
  peekedPending_ = false;
  if (!open_) return false;
  // What was written goes out before the line is read: the peer may be
  // answering it.
  if (txEnd_ > 0) Flush();
  // The pushed-back byte is offered alone, even when max is 0, and peekedPending_ tells TakeSpan
  // where it came from.
  if (pending_) {
    peekedPending_ = true;
    bytes = Bytes(&*pending_, 1);
    return true;
  }
  if (max == 0) return false;
  if (rxPos_ == rxEnd_ && !Fill(idle)) return false;
  bytes = Bytes(rx_.data() + rxPos_, std::min(rxEnd_ - rxPos_, max));
  return true;
}

void SerialLineIo::TakeSpan(size_t n) {
  if (peekedPending_) {
    // TakeSpan(0) leaves the pushed-back byte for the next read.
    if (n > 0) pending_.reset();
    peekedPending_ = false;
    return;
  }
  // Clamped, so an n larger than the window only empties it.
  rxPos_ += std::min(n, rxEnd_ - rxPos_);
}

bool SerialLineIo::PollByte(unsigned char& byte) {
  if (!open_) return false;
  if (txEnd_ > 0) Flush();
  peekedPending_ = false;
  if (pending_) {
    byte = *pending_;
    pending_.reset();
    return true;
  }
  // Polls with a zero time-out: only bytes already received.
  if (rxPos_ == rxEnd_) {
    size_t got = 0;
    if (line_.ReadSome(rx_.data(), rx_.size(), got, milliseconds(0)) != SerialLine::Read::kByte ||
        got == 0)
      return false;
    rxPos_ = 0;
    rxEnd_ = got;
  }
  byte = rx_[rxPos_++];
  return true;
}

bool SerialLineIo::WriteByte(unsigned char byte, bool once) {
  return WriteRun(std::string_view(reinterpret_cast<const char*>(&byte), 1), once);
}

bool SerialLineIo::WriteRun(std::string_view bytes, bool once) {
  if (!open_) return false;
  // A run goes with one kind of attempt: what waits with the other kind
  // goes first.
  if (txEnd_ > 0 && once != txOnce_ && !Flush()) return false;
  while (!bytes.empty()) {
    if (txEnd_ == tx_.size() && !Flush()) return false;
    size_t n = std::min(bytes.size(), tx_.size() - txEnd_);
    std::memcpy(tx_.data() + txEnd_, bytes.data(), n);
    txEnd_ += n;
    txOnce_ = once;
    bytes.remove_prefix(n);
  }
  return true;
}

// Each perByte window with no progress counts as one failure; with 3 write attempts and a 100 ms
// perByte, the line may stall for 300 ms before the run fails. Writes go in slices of at most
// kSlice, so a stop, after any farewell second, ends the run between slices.
bool SerialLineIo::Flush() {
  const size_t size = txEnd_;
  txEnd_ = 0;  // what does not go now is dropped
  if (size == 0) return true;
  if (!open_) return false;
  // The line may stand still for a time-out per attempt before the run
  // fails; every byte it takes starts the count again.
  const int attempts = txOnce_ ? 1 : std::max(1, timing_.writeAttempts);
  int failures = 0;
  size_t written = 0;
  Steady::time_point lastProgress = Steady::now();
  while (written < size && !WritesStopped()) {
    auto left = std::chrono::ceil<milliseconds>(lastProgress + timing_.perByte - Steady::now());
    if (left <= milliseconds(0)) {
      if (++failures >= attempts) break;
      lastProgress = Steady::now();
      left = timing_.perByte;
    }
    long n = line_.Write(tx_.data() + written, size - written, std::min(left, kSlice));
    // A write error ends the run at once, with no further attempts.
    if (n < 0) break;
    if (n > 0) {
      written += static_cast<size_t>(n);
      failures = 0;
      lastProgress = Steady::now();
    }
  }
  return written == size;
}

void SerialLineIo::Purge() {
  line_.Purge(true, true);
  pending_.reset();
  peekedPending_ = false;
  rxPos_ = rxEnd_ = 0;
  txEnd_ = 0;
}

bool SerialLineIo::SetBreak(bool on) {
  // The break follows what was written before it.
  if (txEnd_ > 0) Flush();
  return line_.SetBreak(on);
}

void SerialLineIo::AllowFarewell() {
  farewellUntil_ = Steady::now() + std::chrono::seconds(1);
}

// Once stopped, writes continue only until one second after the last AllowFarewell.
bool SerialLineIo::WritesStopped() const {
  return Stopped() && Steady::now() >= farewellUntil_;
}

}  // namespace tavo
