#include "protocols/tape/echo.h"

#include "channels/base/status_grid.h"
#include "core/config.h"

namespace tavo {
namespace {

bool IsFirst(const std::string& code, unsigned char b) {
  return !code.empty() && static_cast<unsigned char>(code[0]) == b;
}

}  // namespace

TEcho::TEcho(int machine, ChannelLinks links, std::string section)
    : TBtr(machine, std::move(links), std::move(section)) {
  const SectionSettings& set = Settings();
  rcc_ = set.Bool("RCC");
  rccSendOnly_ = set.Bool("RCCBareSend");
  rccOldStart_ = set.Bool("RCCGammel");
  repeats_ = set.BoundedInt("Repeter");
}

bool TEcho::SendEchoedRaw(unsigned char byte) {
  ComPort& port = MachinePort();
  for (int attempt = 0; attempt <= repeats_ && !Terminated(); ++attempt) {
    if (!WriteChar(port, true, byte) || !FlushOutput(port)) {
      port.unsent = 0;
      continue;
    }
    unsigned char echo;
    if (!ReadChar(port, false, echo)) continue;
    return echo == byte;
  }
  return false;
}

bool TEcho::SendEchoed(unsigned char byte) {
  ComPort& port = MachinePort();
  LineEndRule rule{port.eob, port.binary, port.tvCheck, port.tvTegn};
  return port.lineEnds.Put(rule, byte, [&](unsigned char b) { return SendEchoedRaw(b); });
}

bool TEcho::ReceiveEchoed(unsigned char& byte) {
  ComPort& port = MachinePort();
  if (!ReadChar(port, false, byte)) return false;
  return WriteChar(port, false, byte);
}

bool TEcho::WaitStartEchoed(bool found, unsigned char& byte) {
  int count = 0;
  while (true) {
    if (++count > kMaxLeader || Terminated()) {
      unsigned char dropped;
      ReceiveEchoed(dropped);
      return false;
    }
    if (!ReceiveEchoed(byte)) return false;
    FeedHead(byte);
    if (IsFirst(stopChar_, byte)) return found;
    if (!found) {
      found = IsFirst(startCode_, byte);
      continue;
    }
    if (byte != '\r' && byte != '\n' && !IsFirst(startCode_, byte)) return true;
  }
}

bool TEcho::ReceiveProgramEchoed(bool following, bool& acknowledge, bool& errorAcknowledge) {
  ComPort& port = MachinePort();
  // Each program is a reception of its own, with its own name.
  ResetAnalysis();
  ++receptions_;
  ReportStatusNow(StatusGrid::kStatus, "Mottar Echo-data - " + std::to_string(receptions_));
  ReportStatusNow(StatusGrid::kMessage, "");
  if (!OpenReceiveBuffer()) {
    ReportStatus(StatusGrid::kMessage, "Umulig \xE5 \xE5pne filen: " + ReceiveBufferPath());
    return false;
  }
  if (following) {
    port.byteCount = 1;
    FeedHead(static_cast<unsigned char>(startCode_[0]));
  }
  // No gathering between reads: the control waits for each echo before it
  // sends the next byte, so a pause would stall every byte.
  unsigned char first = 0;
  const bool startSeen = WaitStartEchoed(following, first);
  bool writeOk = true, endReceived = false, lastReadOk = false, next = false;
  if (startSeen && !IsFirst(stopChar_, first)) {
    writeOk = WriteReceived(first);
    Bytes span;
    while (writeOk && !endReceived && !Terminated() && PeekSpan(port, false, span)) {
      size_t end = span.size();
      for (size_t i = 0; i < span.size(); ++i) {
        if (IsFirst(endCode_, span[i])) {
          end = i;
          endReceived = true;
          break;
        }
      }
      const size_t taken = endReceived ? end + 1 : span.size();
      // Every byte read goes back, the end code too; they go out together
      // before the line is read again.
      for (size_t i = 0; i < taken; ++i)
        WriteChar(port, false, span[i]);
      FeedHead(span.first(taken));
      if (end > 0 && !WriteReceived(span.first(end))) writeOk = false;
      TakeSpan(port, taken);
    }
    lastReadOk = endReceived;
    // The program is complete once its end code came; the trailer after it
    // changes nothing about that.
    if (endReceived) {
      unsigned char b;
      while (!Terminated() && ReceiveEchoed(b)) {
        if (IsFirst(stopChar_, b)) break;
        if (IsFirst(startCode_, b)) {
          next = true;
          break;
        }
      }
    }
  }
  FlushOutput(port);
  ConsoleFlush();
  if (startSeen && !lastReadOk && (Terminated() || port.readFailed) && !IsFirst(stopChar_, first)) {
    FinishCutReception(Terminated() ? Cut::kStopped : Cut::kLineLost, writeOk, acknowledge,
                       errorAcknowledge);
    return false;
  }
  FinishReception(lastReadOk, writeOk, startSeen, acknowledge, errorAcknowledge);
  return next;
}

void TEcho::Receive(bool& acknowledge, bool& errorAcknowledge) {
  if (!rcc_) {
    TBtr::Receive(acknowledge, errorAcknowledge);
    return;
  }
  acknowledge = errorAcknowledge = false;
  ComPort& port = MachinePort();
  unsigned char b;
  if (!ReadChar(port, true, b)) return;
  const bool sendWanted = rccSendOnly_ || (rccOldStart_ ? b == 0 : b != 0);
  if (sendWanted) {
    PurgePort(port);
    const bool tool =
        !Tools().None() && (Tools().NeedsNoNameRequest() || IsToolFileName() || AutoToolDue());
    Send(tool, false, false, false);
    toolNameRequest_ = false;
    return;
  }
  WriteChar(port, false, b);
  bool following = false;
  do {
    following = ReceiveProgramEchoed(following, acknowledge, errorAcknowledge);
  } while (following && !Terminated());
}

void TEcho::Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) {
  ComPort& port = MachinePort();
  if (port.byteCount > 1) port.byteCount = 0;
  ++sends_;
  ReportStatusNow(StatusGrid::kStatus, "Sender Echo-data - " + std::to_string(sends_));
  ReportStatusNow(StatusGrid::kMessage, "");
  bool binary = false;
  std::string message, kind;
  bool ok = OpenForSending(tool, listing, false, errorAcknowledgement, acknowledgement, binary,
                           message, kind);
  if (ok && binary) {
    SendBinary(SendKind{tool, listing, acknowledgement});
    if (!message.empty()) ReportStatus(StatusGrid::kMessage, message);
    return;
  }
  if (!ok) {
    ReportStatus(StatusGrid::kMessage, "Umulig \xE5 \xE5pne " + kind + "filen: " + FileNameField());
    if (!message.empty()) ReportStatus(StatusGrid::kMessage, message);
    return;
  }
  port.lineEnds.Reset();
  bool sendOk = true;
  for (char c : startExtra_ + startCode_) {
    if (!(sendOk = SendEchoedRaw(static_cast<unsigned char>(c)))) break;
  }
  bool anySent = false;
  unsigned char last = 0;
  while (sendOk && !Terminated() && HasMoreData()) {
    if (anySent && IsFirst(stopChar_, last) && stopChar_.size() == 1) break;
    unsigned char b;
    if (!NextByte(b)) break;
    sendOk = SendEchoed(b);
    last = b;
    anySent = true;
  }
  if (Terminated() && HasMoreData()) sendOk = false;
  for (size_t i = 0; sendOk && i < endCode_.size(); ++i) {
    auto b = static_cast<unsigned char>(endCode_[i]);
    // In RCC mode the control does not echo the last byte of the end code.
    if (rcc_ && i + 1 == endCode_.size())
      sendOk = WriteChar(port, false, b) && FlushOutput(port);
    else
      sendOk = SendEchoedRaw(b);
  }
  ConsoleFlush();
  const bool readError = ReadFailed();
  if (readError) ReportStatus(StatusGrid::kMessage, "Lesefeil i fil");
  const bool closed = CloseFile();
  if (readError || !sendOk) ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
  if (!closed) {
    ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lukke filen");
  } else if (sendOk && !readError) {
    if (!tool && !listing && !acknowledgement) LogSentEvent(SentPath(), FileNameField());
    ReportStatus(StatusGrid::kStatus, "Fil sendt");
    AfterSend(tool);
  } else {
    PurgeOutput(port);
    ReportStatus(StatusGrid::kMessage,
                 Terminated() ? "Sending stoppet av PC-en" : "Klarer ikke \xE5 sende ut tegn");
  }
  if (rcc_) {
    unsigned char dropped;
    ReadChar(port, false, dropped);
  }
  if (!message.empty()) ReportStatus(StatusGrid::kMessage, message);
}

}  // namespace tavo
