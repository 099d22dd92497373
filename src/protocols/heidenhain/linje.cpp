#include "protocols/heidenhain/linje.h"

#include <span>

#include "channels/base/status_grid.h"

namespace tavo {
namespace {

// A code counts only when it is set.
bool Has(const std::string& line, const std::string& code) {
  return !code.empty() && line.find(code) != std::string::npos;
}

}  // namespace

LineProtocolChannel::LineProtocolChannel(int machine, ChannelLinks links, std::string section)
    : TapeChannel(machine, std::move(links), std::move(section)) {}

LineProtocolChannel::LineRead LineProtocolChannel::ReceiveLine(bool waiting, std::string& line) {
  ComPort& port = MachinePort();
  line.clear();
  while (!Terminated()) {
    unsigned char b;
    if (!ports_.ReadCharChecked(port, true, !waiting, b)) break;
    if (b == '\r' || b == '\n') {
      if (line.empty()) continue;
      return {true, false};
    }
    line.push_back(static_cast<char>(b));
    if (!stopChar_.empty() && b == static_cast<unsigned char>(stopChar_[0])) return {true, true};
    if (line.size() >= kMaxLine) return {true, false, true};
  }
  return {};
}

ReceptionReply LineProtocolChannel::Receive() {
  ReceptionReply reply;
  std::string pending;
  bool next = false;
  do {
    next = ReceiveProgram(pending, reply);
  } while (next && !Terminated());
  ComPort& port = MachinePort();
  if (port.sendDelay) ports_.EndSend(port, false);
  return reply;
}

bool LineProtocolChannel::ReceiveProgram(std::string& pending, ReceptionReply& reply) {
  ComPort& port = MachinePort();
  reply = {};
  files_.ResetAnalysis();
  ++receptions_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar linjedata - " + std::to_string(receptions_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  ctx_.ReportStatusNow(StatusGrid::kCount, "");
  port.byteCount = static_cast<std::int64_t>(pending.size());
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen - " + files_.ReceiveBufferPath());
    pending.clear();
    return false;
  }
  bool startSeen = false, complete = false, writeOk = true, next = false, lastRead = true;
  // A piece of a long line goes without a line end: the program is stored
  // as it came.
  auto write = [&](const std::string& line, bool cut = false) {
    if (cut) {
      writeOk = files_.WriteRaw(
                    std::span(reinterpret_cast<const unsigned char*>(line.data()), line.size())) &&
                writeOk;
    } else {
      writeOk = files_.WriteLine(line) && writeOk;
    }
    files_.FeedHeadText(line);
    if (!cut) files_.FeedHeadText("\r\n");
  };
  if (!pending.empty()) {
    write(pending);
    startSeen = true;
    pending.clear();
  }
  std::string line;
  bool continued = false;  // the line goes on from a piece cut at the bound
  while (writeOk && !Terminated()) {
    // Once the program is complete only what follows at once belongs to it.
    LineRead r = ReceiveLine(!complete, line);
    lastRead = r.read;
    const bool hasStart = Has(line, startCode_);
    if (r.read && hasStart && !continued && (complete || (startSeen && startCode_ != endCode_))) {
      pending = line;
      next = true;
      break;
    }
    if (startSeen ? Has(line, endCode_) || Has(line, endSequence_) || r.stop : r.stop)
      complete = true;
    if (hasStart) startSeen = true;
    if (r.read || !line.empty()) write(line, r.cut);
    continued = r.cut;
    if (!r.read || r.stop) break;
  }
  ctx_.ConsoleFlush();
  // A reception the line or a stop of the channel cut off is never stored
  // over a program.
  Cut cut = !complete && !lastRead && !next ? CutOf(port) : Cut::kNone;
  if (cut != Cut::kNone) {
    FinishCutReception(cut, writeOk, reply);
    return false;
  }
  FinishReception(complete, writeOk, startSeen, reply);
  return next;
}

}  // namespace tavo
