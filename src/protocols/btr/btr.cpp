#include "protocols/btr/btr.h"

#include <cstring>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/shared_routines.h"
#include "protocols/protocol_settings.h"

namespace tavo {
namespace {

bool IsFirst(const std::string& code, unsigned char b) {
  return !code.empty() && static_cast<unsigned char>(code[0]) == b;
}

}  // namespace

TapeReaderChannel::TapeReaderChannel(int machine, ChannelLinks links, std::string section)
    : TapeChannel(machine, std::move(links), std::move(section)) {
  // StartStoppKodeUt and StoppTegnUt mean here what the tape reader's
  // table says, not what the standard protocol's does.
  const SectionSettings set = ctx_.Settings().Within(BtrSettings());
  keepCodes_ = set.Bool("LagreKoder");
  startStopOut_ = set.Bool("StartStoppKodeUt", !keepCodes_);
  stopCharOut_ = set.Bool("StoppTegnUt");
  leaderName_ = set.Bool("LedeNavn");
  if (startCode_.empty()) {
    startCode_ = "\n";
    ShowWarning(ctx_.SectionName() + " (BTR-protokoll)", "Mangler startkode");
  }
}

ReceptionReply TapeReaderChannel::Receive() {
  ReceptionReply reply;
  bool restart = false;
  do {
    restart = ReceiveOne(restart, reply);
  } while (restart && !Terminated());
  ComPort& port = MachinePort();
  if (port.sendDelay) ports_.EndSend(port, false);
  return reply;
}

bool TapeReaderChannel::WaitForStart(bool restart) {
  ComPort& port = MachinePort();
  const std::string sequence = startCode_ + "\n";
  size_t at = 0;  // index in sequence of the last byte of the start taken
  bool started = false;
  if (restart) {
    files_.FeedHead(static_cast<unsigned char>(startCode_[0]));
    started = true;
  }
  const char tv = port.tvCheck ? port.tvTegn : '\n';
  Bytes span;
  while (!Terminated() && ports_.PeekSpan(port, false, span)) {
    size_t i = 0;
    bool stop = false, found = false;
    for (; i < span.size(); ++i) {
      unsigned char b = span[i];
      if (!started) {
        if (IsFirst(stopChar_, b)) {
          stop = true;
          ++i;
          break;
        }
        if (IsFirst(startCode_, b) || IsFirst(startCode2_, b)) started = true;
        continue;
      }
      if (at + 1 < sequence.size()) ++at;
      if (b == '\r' || b == '\n' || b == static_cast<unsigned char>(tv) ||
          b == static_cast<unsigned char>(sequence[at]))
        continue;
      found = true;
      break;
    }
    // Everything before the first data byte goes to the head (a name in the
    // leader is found there); the data byte itself is the caller's.
    files_.FeedHead(span.first(i));
    ports_.TakeSpan(port, i);
    if (stop) return false;
    if (found) return true;
  }
  return false;
}

bool TapeReaderChannel::SkipTrailer() {
  ComPort& port = MachinePort();
  Bytes span;
  while (!Terminated() && ports_.PeekSpan(port, true, span)) {
    for (size_t i = 0; i < span.size(); ++i) {
      unsigned char b = span[i];
      if (IsFirst(stopChar_, b) || IsFirst(startCode_, b)) {
        ports_.TakeSpan(port, i + 1);
        return IsFirst(startCode_, b) && !IsFirst(stopChar_, b);
      }
    }
    ports_.TakeSpan(port, span.size());
  }
  return false;
}

bool TapeReaderChannel::ReceiveOne(bool restart, ReceptionReply& reply) {
  ComPort& port = MachinePort();
  reply = {};
  files_.ResetAnalysis();
  port.byteCount = restart ? 1 : port.byteCount;
  auto show = [&] {
    ++receptions_;
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar BTR-data - " + std::to_string(receptions_));
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  };
  // A start code in the trailer shows a next reception only once its data
  // comes: a trailer byte that merely equals the start code (a start code
  // of LF, say) must not turn the stored program's row into line noise.
  if (!restart) show();
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen: " + files_.ReceiveBufferPath());
    return false;
  }
  files_.SetEndSequence(endSequence_);
  ports_.GatherReception(port, true);
  const bool startSeen = WaitForStart(restart);
  if (restart) {
    if (!startSeen) {
      ports_.GatherReception(port, false);
      files_.CloseFile();
      return false;
    }
    show();
  }
  bool writeOk = true, matched = false, complete = false, endReceived = false;
  bool lastReadOk = false, next = false;
  unsigned char last = 0;
  if (startSeen) {
    if (keepCodes_) writeOk = files_.WriteText(startCode_);
    bool inComment = false;
    // With HandShakeTest the line is held still after the 100th byte.
    auto limit = [&]() -> size_t {
      return handShakeTest_ && port.byteCount < 100 ? static_cast<size_t>(100 - port.byteCount)
                                                    : SIZE_MAX;
    };
    Bytes span;
    bool ended = false;
    // The first data byte is part of the program whatever it is.
    bool firstByte = true;
    while (writeOk && !ended && !Terminated() &&
           ports_.PeekSpan(port, matched, span, limit(), true)) {
      size_t n = span.size();
      size_t end = n;
      if (firstByte && commentTracking_ && n > 0 && span[0] == '(') inComment = true;
      for (size_t i = firstByte ? 1 : 0; i < n; ++i) {
        unsigned char b = span[i];
        if (commentTracking_) {
          if (b == '(') inComment = true;
          if (b == ')') inComment = false;
        }
        if (IsFirst(stopChar_, b) || (!inComment && IsFirst(endCode_, b))) {
          end = i;
          break;
        }
      }
      Bytes data = span.first(end);
      files_.FeedHead(span.first(end < n ? end + 1 : n));
      files_.MatchEndSequence(data, matched);
      if (!data.empty() && !files_.WriteReceived(data)) writeOk = false;
      if (end < n) {
        last = span[end];
        lastReadOk = true;
        ended = true;
        ports_.TakeSpan(port, end + 1);
      } else {
        ports_.TakeSpan(port, n);
      }
      firstByte = false;
      if (handShakeTest_ && port.byteCount == 100) Sleep(15000);
    }
    endReceived = lastReadOk && IsFirst(endCode_, last);
    complete = lastReadOk && (endCode_.empty() || endReceived);
    if (endCode_.empty() && endSequence_.empty()) complete = true;
    if (keepCodes_ && endReceived && writeOk) writeOk = files_.WriteText(endCode_);
    if (lastReadOk && !IsFirst(stopChar_, last)) next = SkipTrailer();
  }
  ports_.GatherReception(port, false);
  ctx_.ConsoleFlush();
  if (!startSeen && !leaderName_) port.byteCount = 0;
  // A reception the line or a stop of the channel cut off is never stored
  // over a program.
  Cut cut = startSeen && !lastReadOk && !matched ? CutOf(port) : Cut::kNone;
  if (cut != Cut::kNone) {
    FinishCutReception(cut, writeOk, reply);
    return false;
  }
  if (!startSeen || complete || storeAll_) {
    FinishReception(complete || matched, writeOk, startSeen, reply);
  } else {
    files_.CloseFile();
    reply.acknowledge = false;
    reply.errorAcknowledge = true;
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Lagring avbrutt");
    ctx_.ReportStatus(StatusGrid::kMessage, "Datamottak ikke komplett");
  }
  return next;
}

}  // namespace tavo
