#pragma once
// The 3964R procedure on the line the owner of the link hands it: a
// telegram goes out after STX/DLE, with doubled DLEs, the end mark DLE ETX
// and the block check; the partner's telegrams come in the same way. When
// both sides start at once, the side with high priority keeps its send and
// the side with low priority takes the partner's telegram first (an
// unsolicited telegram) before it tries again.
//
// Every wait is one waiting read of the line and ends early when the line
// is told to stop. A telegram is at most 255 bytes on the
// line (after STX, doubled DLEs and DLE ETX included) both ways.

#include <functional>
#include <string>
#include <string_view>

#include "core/link_report.h"
#include "links/frame_3964r.h"
#include "platform/line_io.h"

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
  kTerminated,    // the line was told to stop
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

  Link3964R(LinkReport& report, bool highPriority) : report_(report), high_(highPriority) {}

  // Sends one telegram that ends with DLE ETX.
  Result3964R Send(LineIo& line, std::string_view telegram);
  // Waits for the partner's STX and receives one telegram (DLEs reduced,
  // ending with DLE ETX). A first byte that is not STX stays on the line.
  Result3964R Receive(LineIo& line, std::string& telegram);

  // Called with a telegram the partner sent while this low-priority side
  // was starting its own. Unset: the message column shows "Egenmelding: "
  // and the telegram in control-character notation.
  std::function<void(const std::string&)> onUnsolicited;

  bool HighPriority() const { return high_; }

 private:
  enum class Setup { kConnected, kFailed, kLineFailed, kTerminated };
  Setup Connect(LineIo& line);
  void Unsolicited(const std::string& telegram);

  LinkReport& report_;
  bool high_;
};

}  // namespace tavo
