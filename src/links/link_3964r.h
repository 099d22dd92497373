#pragma once
// The 3964R procedure on a port of the channel that owns the link: a
// telegram goes out after STX/DLE, with doubled DLEs, the end mark DLE ETX
// and the block check; the partner's telegrams come in the same way. When
// both sides start at once, the side with high priority keeps its send and
// the side with low priority takes the partner's telegram first (an
// unsolicited telegram) before it tries again.
//
// Every wait is one waiting read of the serial layer and ends early when
// the channel is asked to terminate. A telegram is at most 255 bytes on the
// line (after STX, doubled DLEs and DLE ETX included) both ways.

#include <functional>
#include <string>
#include <string_view>

#include "channels/line/com.h"
#include "links/frame_3964r.h"

namespace tavo {

enum class Result3964R {
  kOk,
  kBadTelegram,   // the caller's telegram does not end with DLE ETX
  kTooLong,       // more than 255 bytes on the line
  kNoConnection,  // the partner never answered STX with DLE
  kRejected,      // the partner answered every block with NAK
  kNoAck,         // the partner answered a block with something else, or not at all
  kLineFailed,    // the line did not take the bytes
  kNoTelegram,    // receiving: no STX came
  kBadBlocks,     // receiving: the partner's blocks stayed faulty
  kTerminated,    // the channel is stopping
};

// The operator's text for a result ("" for kOk).
std::string ResultText3964R(Result3964R result);

class Link3964R {
 public:
  static constexpr int kAttempts = 5;      // blocks per telegram, both ways
  static constexpr int kConnectTries = 3;  // STX per attempt
  // Bytes other than the expected answer that one wait for an answer
  // skips before the try counts as failed.
  static constexpr int kMaxNoise = 16;
  // Bytes drained after a block that grew too long, before NAK.
  static constexpr size_t kMaxDrain = 2 * FrameReader3964R::kMaxLineBytes;

  Link3964R(TCom& channel, bool highPriority) : channel_(channel), high_(highPriority) {}

  // Sends one telegram that ends with DLE ETX.
  Result3964R Send(ComPort& port, std::string_view telegram);
  // Waits for the partner's STX and receives one telegram (DLEs reduced,
  // ending with DLE ETX). A first byte that is not STX stays in the port.
  Result3964R Receive(ComPort& port, std::string& telegram);

  // Called with a telegram the partner sent while this low-priority side
  // was starting its own. Unset: the message column shows "Egenmelding: "
  // and the telegram in control-character notation.
  std::function<void(const std::string&)> onUnsolicited;

  bool HighPriority() const { return high_; }

 private:
  enum class Setup { kConnected, kFailed, kLineFailed, kTerminated };
  Setup Connect(ComPort& port);
  bool Put(ComPort& port, std::string_view bytes);
  void Unsolicited(const std::string& telegram);

  TCom& channel_;
  bool high_;
};

}  // namespace tavo
