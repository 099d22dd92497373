#pragma once
// The LSV2 link on the machine's line, as master and as slave on one line.
//
// Sending a telegram: ENQ, the control answers DLE 0; the block (DLE STX,
// text, DLE ETX, check); the control answers DLE 1; EOT. When the control
// sends its own ENQ over ours, this side gives way: it answers DLE 0, takes
// the control's telegram (a spontaneous report goes into the queue, any
// other is dropped and shown) and tries again, up to kConnectTriesAfterEnq
// times in all. A block not acknowledged is asked for again (ENQ) or sent
// again, kBlockTries times together.
//
// Receiving: the control's ENQ is answered DLE 0, its block DLE 1 (NAK for
// a bad check, EOT at the last attempt); a block ending with ETB is
// followed by the next one of the same telegram. Spontaneous reports that
// come while a reply is awaited are queued.
//
// A channel that takes only one exchange at a time on the line (a
// Heidenhain channel transferring files) sets Lsv2LinkOptions: no queue, no
// ETB chains, an oversized block drained as noise, a shorter retry text.
//
// Every collector is bounded: a block text (Lsv2BlockReader::kMaxText), an
// ETB chain (kMaxChainBlocks), every run of stray bytes skipped or drained
// (kMaxNoise, kMaxDrain). Every wait ends early when the line is told to
// stop.

#include <string>
#include <string_view>
#include <vector>

#include "core/link_report.h"
#include "links/lsv2_queue.h"
#include "links/lsv2_telegram.h"
#include "platform/line_io.h"

namespace tavo {

enum class Lsv2Result {
  kOk,
  kTooLong,       // a telegram longer than a block may carry
  kNoConnection,  // the control never answered ENQ with DLE 0
  kRefused,       // the control answered ENQ with NAK
  kNoAck,         // the block was not acknowledged with DLE 1
  kLineFailed,    // the line did not take the bytes
  kNoTelegram,    // receiving: nothing came
  kBadBlocks,     // receiving: the control's blocks stayed faulty or incomplete
  kTerminated,    // the line was told to stop
};

struct Lsv2LinkOptions {
  // Spontaneous reports go into the queue; without, they are telegrams like
  // any other (a reply), and one met in a collision is dropped and shown.
  bool queue = true;
  // A block may end with ETB and be continued by the next one.
  bool chains = true;
  // A block longer than a block may be is noise: drained and read again,
  // not answered with NAK.
  bool oversizeIsNoise = false;
  // Repeated blocks are shown with the plain text "Retransmittering pga.
  // BCC-feil", without the block's text and without the time-out variant.
  bool plainRetryText = false;

  // A line that carries one exchange at a time, started by the PC: no
  // queue, no chains, over-long blocks taken as noise, the plain retry text.
  static Lsv2LinkOptions OneExchangeAtATime() {
    return {.queue = false, .chains = false, .oversizeIsNoise = true, .plainRetryText = true};
  }
};

// The operator's text for a result ("" for kOk).
std::string Lsv2ResultText(Lsv2Result result);

class Lsv2Link {
 public:
  static constexpr int kConnectTries = 4;
  static constexpr int kConnectTriesAfterEnq = 10;
  static constexpr int kBlockTries = 4;  // repetitions and re-asks together
  static constexpr int kReceiveAttempts = 4;
  // Stray bytes one wait for an answer skips before the try counts as
  // failed; bytes one noise burst drains before it counts as an attempt.
  static constexpr int kMaxNoise = 64;
  static constexpr size_t kMaxDrain = 2 * Lsv2BlockReader::kMaxBytes;
  // Blocks of one telegram chained with ETB.
  static constexpr int kMaxChainBlocks = 40;
  // Spontaneous reports queued in a row while one receive waits for a reply.
  static constexpr int kMaxSpontaneousInRow = 2 * static_cast<int>(Lsv2Queue::kSlots);

  Lsv2Link(LineIo& line, LinkReport& report, Lsv2LinkOptions options = {})
      : line_(line), report_(report), options_(options) {}

  // Sends one telegram (as master).
  Lsv2Result Send(std::string_view text);
  // Receives one telegram from the line at link level; enqAnswered: the
  // control's ENQ has been answered already.
  Lsv2Result ReadTelegram(bool enqAnswered, std::string& text);
  // Receives the next telegram that is not a spontaneous report; those that
  // come first are queued.
  Lsv2Result Receive(bool enqAnswered, std::string& text);
  // The next telegram to serve as slave: from the line when the ENQ has just
  // been answered or nothing waits in the queue, else the oldest queued.
  Lsv2Result NextSlaveTelegram(bool enqAnswered, std::string& text);

  // Answers the control's ENQ with DLE 0 (one write attempt).
  bool AnswerEnq();

  // Queues a spontaneous report, or shows that the queue is full.
  void Enqueue(std::string_view text);
  // Telegrams beginning with prefix count as spontaneous reports too (a
  // channel whose control sends more kinds of them on its own).
  void AddReportPrefix(std::string prefix) { reportPrefixes_.push_back(std::move(prefix)); }
  // A standard report or one of the added kinds.
  bool IsReport(std::string_view text) const;
  Lsv2Queue& Queue() { return queue_; }

  // Reads one byte with a single read attempt.
  bool ReadOnce(unsigned char& byte);

 private:
  enum class Block { kGood, kBad, kNoise, kTerminated, kLineFailed };
  bool Put(std::string_view bytes, bool once);
  bool PutByte(unsigned char byte, bool once);
  // Waits, ending early when the line is told to stop.
  void Pause(int ms);
  // Waits (the line's waiting read) for one of the wanted bytes, skipping
  // at most kMaxNoise others; anything: whether any byte came at all.
  bool AwaitOneOf(std::string_view wanted, unsigned char& byte, bool& anything);
  // Lets a burst of noise pass; the last byte seen (' ' when none came).
  unsigned char DrainNoise(unsigned char first);
  // One block of a telegram, ENQ already answered (see ReadTelegram).
  Lsv2Result ReadBlock(std::string& text, unsigned char& end, bool& enqAnswered);
  // Shows that blocks had to be repeated (count attempts, the last text).
  void ReportRetries(int count, const std::string& lastText);

  LineIo& line_;
  LinkReport& report_;
  Lsv2LinkOptions options_;
  Lsv2Queue queue_;
  std::vector<std::string> reportPrefixes_;
};

}  // namespace tavo
