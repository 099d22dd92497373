/*
 * Moves programs to and from a control that sends back every byte it gets. With RCC on, Receive
 * reads one byte to choose the direction; without it the plain tape-reader protocol handles
 * reception. A reception runs program by program: WaitStartEchoed echoes the leader up to the
 * first data byte, ReceiveProgramEchoed writes data until the end code, then reads the trailer for
 * the next start code. Send puts out the start code, the file through the port's line-end rule and
 * the end code, each byte through SendEchoedRaw.
 */
#include "protocols/tape/echo.h"

#include "channels/base/status_grid.h"
#include "core/config.h"

namespace tavo {
namespace {

// True when the code's first byte is b. An empty code matches no byte, so an unset start, stop or
// end code is never seen, and only the first byte of a longer code is compared.
bool IsFirst(const std::string& code, unsigned char b) {
  return !code.empty() && static_cast<unsigned char>(code[0]) == b;
}

}  // namespace

EchoCheckChannel::EchoCheckChannel(int machine, ChannelLinks links, std::string section)
    : TapeReaderChannel(machine, std::move(links), std::move(section)) {
  const SectionSettings& set = ctx_.Settings();
  rcc_ = set.Bool("RCC");
  rccSendOnly_ = set.Bool("RCCBareSend");
  rccOldStart_ = set.Bool("RCCGammel");
  // Repeter counts tries after the first, so SendEchoedRaw makes repeats_ + 1 attempts at most; 2
  // gives three.
  repeats_ = set.BoundedInt("Repeter");
}

bool EchoCheckChannel::SendEchoedRaw(unsigned char byte) {
  ComPort& port = MachinePort();
  // With repeats_ 2 the attempts are 0, 1 and 2; a stopped channel ends the loop early and the
  // result is false.
  for (int attempt = 0; attempt <= repeats_ && !Terminated(); ++attempt) {
    if (!ports_.WriteChar(port, true, byte) || !ports_.FlushOutput(port)) {
      port.unsent = 0;
      continue;
    }
    unsigned char echo;
    // No echo counts as lost, and the same byte is written again on the next attempt.
    if (!ports_.ReadChar(port, false, echo)) continue;
    // An echo that came but differs ends the byte at once with false, with no further try.
    return echo == byte;
  }
  return false;
}

bool EchoCheckChannel::SendEchoed(unsigned char byte) {
  ComPort& port = MachinePort();
  // The rule is built from the port's current settings on every call, so a change to them holds
  // from the next byte on.
  LineEndRule rule{port.eob, port.binary, port.tvCheck, port.tvTegn};
  // Each byte Put lets out goes through SendEchoedRaw; whether the whole line end counts as sent
  // is left to Put.
  return port.lineEnds.Put(rule, byte, [&](unsigned char b) { return SendEchoedRaw(b); });
}

bool EchoCheckChannel::ReceiveEchoed(unsigned char& byte) {
  ComPort& port = MachinePort();
  if (!ports_.ReadChar(port, false, byte)) return false;
  // The echo goes back only after the read; if it cannot be written the call fails even though
  // byte holds the value read.
  return ports_.WriteChar(port, false, byte);
}

bool EchoCheckChannel::WaitStartEchoed(bool found, unsigned char& byte) {
  int count = 0;
  while (true) {
    // Every byte read counts, leader, start code and skipped line ends alike. The 501st pass gives
    // up before its own read.
    if (++count > kMaxLeader || Terminated()) {
      unsigned char dropped;
      ReceiveEchoed(dropped);
      return false;
    }
    if (!ReceiveEchoed(byte)) return false;
    // Every byte read here goes to the head analysis, the start code and the first data byte too.
    files_.FeedHead(byte);
    // A stop byte ends the wait. It returns true only when the start code came first, and then the
    // caller finds the stop byte in byte and writes nothing.
    if (IsFirst(stopChar_, byte)) return found;
    if (!found) {
      // Until the start code comes, bytes are leader: echoed, fed to the head and not kept.
      found = IsFirst(startCode_, byte);
      continue;
    }
    // After the start code, CR, LF and repeated start bytes are skipped. With start '%', the
    // leader NUL NUL % CR LF G returns true with 'G'.
    if (byte != '\r' && byte != '\n' && !IsFirst(startCode_, byte)) return true;
  }
}

bool EchoCheckChannel::ReceiveProgramEchoed(bool following, ReceptionReply& reply) {
  ComPort& port = MachinePort();
  // Each program is a reception of its own, with its own name.
  files_.ResetAnalysis();
  ++receptions_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar Echo-data - " + std::to_string(receptions_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen: " + files_.ReceiveBufferPath());
    return false;
  }
  // The start code of a following program was read in the previous trailer, so it is counted and
  // fed here as though it had just come. startCode_ is not empty then, because next is only set on
  // a match.
  if (following) {
    port.byteCount = 1;
    files_.FeedHead(static_cast<unsigned char>(startCode_[0]));
  }
  // No gathering between reads: the control waits for each echo before it
  // sends the next byte, so a pause would stall every byte.
  unsigned char first = 0;
  const bool startSeen = WaitStartEchoed(following, first);
  bool writeOk = true, endReceived = false, lastReadOk = false, next = false;
  // A stop byte in place of the first data byte means no program came, and nothing is written.
  if (startSeen && !IsFirst(stopChar_, first)) {
    writeOk = files_.WriteReceived(first);
    Bytes span;
    // PeekSpan shows what is waiting without taking it. The loop ends on the end code, a failed
    // write, a stop, or when nothing more comes.
    while (writeOk && !endReceived && !Terminated() && ports_.PeekSpan(port, false, span)) {
      size_t end = span.size();
      for (size_t i = 0; i < span.size(); ++i) {
        if (IsFirst(endCode_, span[i])) {
          end = i;
          endReceived = true;
          break;
        }
      }
      // With end code '%', the span G 1 CR % X gives end 3 and taken 4: G 1 CR are written, % is
      // echoed but not kept, and X stays for the trailer.
      const size_t taken = endReceived ? end + 1 : span.size();
      // Every byte read goes back, the end code too; they go out together
      // before the line is read again.
      for (size_t i = 0; i < taken; ++i)
        ports_.WriteChar(port, false, span[i]);
      files_.FeedHead(span.first(taken));
      if (end > 0 && !files_.WriteReceived(span.first(end))) writeOk = false;
      // Only the bytes up to the end code are taken, so the trailer read below starts just after
      // it.
      ports_.TakeSpan(port, taken);
    }
    lastReadOk = endReceived;
    // The program is complete once its end code came; the trailer after it
    // changes nothing about that.
    if (endReceived) {
      unsigned char b;
      // The trailer is echoed byte by byte until a stop byte, a start byte (another program) or a
      // failed read.
      while (!Terminated() && ReceiveEchoed(b)) {
        if (IsFirst(stopChar_, b)) break;
        if (IsFirst(startCode_, b)) {
          next = true;
          break;
        }
      }
    }
  }
  ports_.FlushOutput(port);
  ctx_.ConsoleFlush();
  // Cut: the program began but no end code came, because the channel stopped or the line failed.
  // False ends the program loop in Receive.
  if (startSeen && !lastReadOk && (Terminated() || port.readFailed) && !IsFirst(stopChar_, first)) {
    FinishCutReception(Terminated() ? Cut::kStopped : Cut::kLineLost, writeOk, reply);
    return false;
  }
  FinishReception(lastReadOk, writeOk, startSeen, reply);
  // True only when a start byte came in the trailer; Receive then passes it in as following.
  return next;
}

ReceptionReply EchoCheckChannel::Receive() {
  ReceptionReply reply;
  // Without RCC the inherited tape-reader reception runs.
  if (!rcc_) {
    return TapeReaderChannel::Receive();
  }
  ComPort& port = MachinePort();
  unsigned char b;
  // When no byte comes the reply stays default.
  if (!ports_.ReadChar(port, true, b)) return reply;
  // RCCBareSend always sends. RCCGammel makes a 0 byte ask for a send; otherwise any byte but 0
  // does. So with both off, a 0 byte starts a reception.
  const bool sendWanted = rccSendOnly_ || (rccOldStart_ ? b == 0 : b != 0);
  if (sendWanted) {
    // Bytes left on the line are purged so they are not read as echoes of the send.
    ports_.PurgePort(port);
    // A tool file goes only when tools are set up and one of the three tool conditions holds.
    const bool tool = !files_.Tools().None() && (files_.Tools().NeedsNoNameRequest() ||
                                                 files_.IsToolFileName() || files_.AutoToolDue());
    Send(tool, false, false, false);
    files_.toolNameRequest_ = false;
    return reply;
  }
  // When receiving, the direction byte is echoed like every other byte.
  ports_.WriteChar(port, false, b);
  bool following = false;
  do {
    following = ReceiveProgramEchoed(following, reply);
  } while (following && !Terminated());
  return reply;
}

void EchoCheckChannel::Send(bool tool, bool listing, bool errorAcknowledgement,
                            bool acknowledgement) {
  ComPort& port = MachinePort();
  if (port.byteCount > 1) port.byteCount = 0;
  ++sends_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender Echo-data - " + std::to_string(sends_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  bool binary = false;
  std::string message, kind;
  bool ok = files_.OpenForSending(tool, listing, false, errorAcknowledgement, acknowledgement,
                                  binary, message, kind);
  if (ok && binary) {
    // Binary files go through SendBinary, without the echo loop.
    SendBinary(SendKind{tool, listing, acknowledgement});
    if (!message.empty()) ctx_.ReportStatus(StatusGrid::kMessage, message);
    return;
  }
  if (!ok) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne " + kind + "filen: " + files_.FileNameField());
    if (!message.empty()) ctx_.ReportStatus(StatusGrid::kMessage, message);
    return;
  }
  // The line-end state is reset so a half-sent line end of an earlier send does not carry over.
  port.lineEnds.Reset();
  bool sendOk = true;
  // The start bytes go raw, without the line-end rule, each echo-checked; the first failure skips
  // the data and end code.
  for (char c : startExtra_ + startCode_) {
    if (!(sendOk = SendEchoedRaw(static_cast<unsigned char>(c)))) break;
  }
  bool anySent = false;
  unsigned char last = 0;
  while (sendOk && !Terminated() && files_.HasMoreData()) {
    // With a one-byte stop code the send ends just after the stop byte has gone, even with data
    // left. A longer stop code does not end it here.
    if (anySent && IsFirst(stopChar_, last) && stopChar_.size() == 1) break;
    unsigned char b;
    if (!files_.NextByte(b)) break;
    sendOk = SendEchoed(b);
    last = b;
    anySent = true;
  }
  // A stop with data left counts as a failed send, so no end code goes.
  if (Terminated() && files_.HasMoreData()) sendOk = false;
  for (size_t i = 0; sendOk && i < endCode_.size(); ++i) {
    auto b = static_cast<unsigned char>(endCode_[i]);
    // In RCC mode the control does not echo the last byte of the end code.
    if (rcc_ && i + 1 == endCode_.size())
      sendOk = ports_.WriteChar(port, false, b) && ports_.FlushOutput(port);
    else
      sendOk = SendEchoedRaw(b);
  }
  ctx_.ConsoleFlush();
  const bool readError = files_.ReadFailed();
  if (readError) ctx_.ReportStatus(StatusGrid::kMessage, "Lesefeil i fil");
  const bool closed = files_.CloseFile();
  if (readError || !sendOk) ctx_.ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
  if (!closed) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lukke filen");
  } else if (sendOk && !readError) {
    // Only program sends are logged; tool, listing and acknowledgement sends are not.
    if (!tool && !listing && !acknowledgement)
      ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
    ctx_.ReportStatus(StatusGrid::kStatus, "Fil sendt");
    AfterSend(tool);
  } else {
    // After a failure, output still queued is purged so no more of the file reaches the control.
    ports_.PurgeOutput(port);
    ctx_.ReportStatus(StatusGrid::kMessage,
                      Terminated() ? "Sending stoppet av PC-en" : "Klarer ikke \xE5 sende ut tegn");
  }
  if (rcc_) {
    unsigned char dropped;
    // In RCC mode one more byte is read after every send, whatever its result; it is not echoed
    // and is dropped.
    ports_.ReadChar(port, false, dropped);
  }
  if (!message.empty()) ctx_.ReportStatus(StatusGrid::kMessage, message);
}

}  // namespace tavo
