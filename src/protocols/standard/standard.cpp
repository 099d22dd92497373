#include "protocols/standard/standard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/operator.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/win1252.h"

namespace tavo {
namespace {

bool IsOneByte(const std::string& text, unsigned char byte) {
  return text.size() == 1 && static_cast<unsigned char>(text[0]) == byte;
}

bool IsFirstByte(const std::string& text, unsigned char byte) {
  return !text.empty() && static_cast<unsigned char>(text[0]) == byte;
}

CharSet SetOf(const std::string& text) {
  CharSet set;
  for (char c : text)
    set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace

TapeChannel::TapeChannel(int machine, ChannelLinks links, std::string section)
    : LineChannel(machine, std::move(links), std::move(section)) {
  const SectionSettings& set = ctx_.Settings();
  startCode_ = set.UpperNotation("StartKode");
  startCode2_ = set.UpperNotation("StartKode2");
  endCode_ = set.UpperNotation("SluttKode");
  endCode_ = set.UpperNotation("StoppKode", endCode_);
  stopChar_ = set.UpperNotation("StoppTegn");
  startExtra_ = set.UpperNotation("StartEkstra");
  stopExtra_ = set.UpperNotation("StoppEkstra");
  endSequence_ = set.UpperNotation("StoppKode2");
  endSequence_ = set.UpperNotation("StoppFeil", endSequence_);
  storeAll_ = set.Bool("LagreAlt");
  handShakeTest_ = set.Bool("HandShakeTest");
  startStopOut_ = set.Bool("StartStoppKodeUt");
  stopCharOut_ = set.Bool("StoppTegnUt");
  waitTime_ = set.Int("VenteTid");
  sendDelay_ = set.Int("SendDelay");
  pauseTime_ = set.Int("PauseTid");
  pauseChars_ = SetOf(set.UpperNotation("PauseTegn"));
  charDelay_ = set.Int("TegnDelay");
  delayChars_ = SetOf(set.UpperNotation("DelayTegn"));
  dropDelayChars_ = set.Bool("FjernDelayTegn");
  delayAfter_ = set.Bool("DelayEtter");
  int leader = set.Int("Leader");
  leader = set.Int("FeedHoles", leader);
  // The leader is part of the text sent before the start code. A leader is
  // feed holes on a tape: a few hundred at most.
  startExtra_ = std::string(static_cast<size_t>(std::clamp(leader, 0, 65536)), '\0') + startExtra_;
  trailer_ = set.Int("Trailer");
  trailer_ = set.BoundedInt("MaxNull", trailer_);
  systemNulls_ = set.BoundedInt("SystemNuller");
  acknowledgeTime_ = set.Int("KvitteringsTid");
  fetchCommand_ = set.Bool("HenteKommando");
  fast_ = set.Bool("Hurtig");
  handShake_ = set.Bool("HandShake");
  portName_ = MachinePortName(ctx_.SectionName(), machine);
  keeper_ = LineKeeper(ports_, port_, portName_, [this] { return OpenLine(); });
}

bool TapeChannel::OpenLine() {
  bool ok = ports_.OpenPort(portName_, startCode_ + endCode_ + stopChar_, handShake_, port_);
  if (ok && sendDelay_ > 0 && !port_.xonXoff) port_.sendDelay = true;
  return ok;
}

bool TapeChannel::OpenMachinePort() {
  bool ok = OpenLine();
  ports_.ReportOpenFailure(ok, portName_, port_.openError);
  receptions_ = sends_ = 0;
  return ok;
}

void TapeChannel::LineLost() {
  port_.pending.reset();
  port_.sendNow = false;
  countdown_ = 0;
  keeper_.Lost();
}

void TapeChannel::WaitForLine() {
  keeper_.Wait();
}

bool TapeChannel::AfterSend(bool toolDataSent) {
  maySend_ = files_.AfterSend(toolDataSent);
  return maySend_;
}

void TapeChannel::SendRequested() {
  ports_.StartSend(port_, waitTime_, true);
}

void TapeChannel::Execute() {
  files_.RescueStoreLeftovers();
  portOpen_ = OpenMachinePort();
  files_.ResetAnalysis();
  // A device server that is not there yet (switched off, still starting)
  // is waited for as a line that was lost; a local port that cannot be
  // opened is a fault of the settings.
  const bool awaitServer = !portOpen_ && IsNetworkDevice(port_.device);
  if (awaitServer) {
    keeper_.NotYet(port_.openError);
  }
  if (!portOpen_ && !awaitServer) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Startet ikke - kunne ikke \xE5pne " + portName_);
  } else {
    double passes = acknowledgeTime_ * 1000.0 / std::max(1, port_.timeMultiplier);
    acknowledgePasses_ = static_cast<int>(std::lround(passes));
    if (acknowledgePasses_ > 0 && waitTime_ > 0) ++acknowledgePasses_;
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Kj\xF8rer kommunikasjon");
    ChannelStarted();
    countdown_ = 0;

    while (!Terminated()) {
      // With TerminateOnError the next idle read ends the channel instead.
      if (port_.lost && !port_.terminateOnError) LineLost();
      port_.byteCount = 0;
      port_.lineEnds.Reset();
      if (handShake_) {
        ports_.PollHardwareStart(port_);
      } else {
        port_.sendNow = false;
      }
      if (!port_.sendNow && !port_.pending) {
        unsigned char b;
        if (!port_.IsOpen()) {
          WaitForLine();
        } else if (ports_.ReadChar(port_, true, b)) {
          if (handShake_ && port_.xonXoff && b == kXon) {
            port_.sendNow = true;
            ports_.SwitchToSoftware(port_, false, false);
            port_.byteCount = 0;
          } else if (handShake_ && port_.xonXoff && b == kXoff) {
            port_.sendNow = false;
          } else {
            port_.pending = b;
          }
        }
        ctx_.eventTime = ctx_.ChannelClock().Now();
      }
      EveryPass(port_.sendNow || port_.pending.has_value());

      if (!port_.sendNow && !port_.pending) {
        ctx_.FetchRequests();
        MesgType& requests = ctx_.Copy();
        if (requests.toolDataRequest) {
          files_.storeProgram_ = false;
          files_.toolNameRequest_ = true;
          files_.directoryRequest_ = false;
          requests.toolDataRequest = false;
          requests.sendRequest = false;
          countdown_ = 0;
        }
        if (requests.sendRequest) {
          files_.toolNameRequest_ = files_.directoryRequest_ = files_.printRequest_ = false;
          ctx_.TransferStart();
          SendRequested();
          ctx_.ConsoleFlush();
          ctx_.TransferEnd();
          requests.sendRequest = false;
          files_.MarkNameUsed();
          countdown_ = 0;
        }
        if (requests.fetchRequest) {
          requests.fetchRequest = false;
          ctx_.TransferStart();
          files_.ResetAnalysis();
          FetchRequested();
          ctx_.ConsoleFlush();
          ctx_.TransferEnd();
        }
        if (countdown_ > 0) {
          if (countdown_ == 2 && waitTime_ > 0) ports_.StartSend(port_, waitTime_, true);
          --countdown_;
        }
        IdlePass();
      }

      if (fetchCommand_ && port_.sendNow && maySend_) {
        port_.sendNow = false;
        if (port_.xonXoff) {
          ctx_.ReportStatusNow(StatusGrid::kMessage, "Sending blokkert");
          ports_.SwitchToHardware(port_);
        }
      }
      if (!port_.sendNow && !port_.pending) continue;

      ctx_.TransferStart();
      files_.ResetAnalysis();

      if (port_.sendDelay && !port_.pending && port_.sendNow) {
        unsigned char b;
        if (ports_.ReadChar(port_, true, b)) {
          port_.pending = b;
          port_.sendNow = false;
        }
      }
      if (port_.pending) {
        port_.sendNow = false;
        ReceptionReply reply;
        std::string field = files_.FileNameField();
        const std::string& sysExt = Conf().sysExt;
        size_t at = sysExt.empty() ? 0 : Pos(AnsiUpper(sysExt), field);
        if (files_.SystemProgram() && at > 1) {
          ReceiveSystemFile(field, reply);
        } else {
          reply = Receive();
        }
        if (reply.errorAcknowledge && files_.ErrorAcknowledgement().empty())
          reply.errorAcknowledge = false;
        if (reply.acknowledge || reply.errorAcknowledge) {
          errorDue_ = reply.errorAcknowledge;
          countdown_ = acknowledgePasses_;
        }
      }
      if (ports_.SendWanted(port_)) {
        if (countdown_ > 0) {
          Send(false, false, errorDue_, true);
          countdown_ = 0;
        } else if (files_.Listings() && files_.NameIsPattern()) {
          Send(false, true, false, false);
        } else if (!files_.Tools().None() && (files_.Tools().NeedsNoNameRequest() ||
                                              files_.IsToolFileName() || files_.AutoToolDue())) {
          Send(true, false, false, false);
        } else {
          Send(false, false, false, false);
        }
        ports_.SwitchToHardware(port_);
      }
      ctx_.ConsoleFlush();
      files_.MarkNameUsed();
      ctx_.TransferEnd();
    }
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  }
  ctx_.ReportStatus(StatusGrid::kStatus, "Kj\xF8rer ikke");
  ChannelStopped();
  ports_.ClosePort(port_);
  portOpen_ = false;
  ctx_.ChannelClock().SleepMs(100);
}

ReceptionReply TapeChannel::Receive() {
  ReceptionReply reply;
  ++receptions_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar data - " + std::to_string(receptions_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen: " + files_.ReceiveBufferPath());
  } else {
    files_.SetEndSequence(endSequence_);
    bool startSeen = startCode_.empty(), endSeen = false, writeOk = true, matched = false;
    bool stopped = false;
    // Program text before the start code means the beginning of a program
    // was lost (emptied from the line when the port was opened, say, while
    // the machine kept punching): its start code, if one comes, belongs to
    // a later program or is the last line of this one. Such a reception has
    // no start of its own. Only printable characters count: leader bytes,
    // line ends and control codes before a start code are normal.
    bool textBefore = false;
    ports_.GatherReception(port_, true);
    Bytes span;
    // With HandShakeTest the line is held still after the 100th byte, so a
    // span ends there.
    auto limit = [&]() -> size_t {
      return handShakeTest_ && port_.byteCount < 100 ? static_cast<size_t>(100 - port_.byteCount)
                                                     : SIZE_MAX;
    };
    while (!Terminated() && ports_.PeekSpan(port_, !startSeen || endSeen, span, limit(), true)) {
      // A stop character ends the reception; it is not part of the program.
      size_t n = span.size();
      if (!stopChar_.empty()) {
        if (const void* at = std::memchr(span.data(), stopChar_[0], n)) {
          n = static_cast<size_t>(static_cast<const unsigned char*>(at) - span.data()) + 1;
          stopped = true;
        }
      }
      Bytes bytes = span.first(n);
      size_t i = 0;
      for (; i < n && !startSeen; ++i) {
        unsigned char b = bytes[i];
        if (b > ' ' && b < 0x7F && !IsFirstByte(startCode_, b)) textBefore = true;
        if (IsFirstByte(startCode_, b)) startSeen = true;
      }
      // The end code counts only after the start: with "%" for both, the
      // first "%" starts the program and does not end it.
      if (startSeen && !endSeen && endCode_.size() == 1 &&
          std::memchr(bytes.data() + i, endCode_[0], n - i))
        endSeen = true;
      files_.FeedHead(bytes);
      files_.MatchEndSequence(bytes, matched);
      // Once the buffer cannot take more, the rest of the transmission is
      // still read off the line (and dropped): it must not come in as new
      // transfers.
      if (writeOk && !files_.WriteReceived(stopped ? bytes.first(n - 1) : bytes)) writeOk = false;
      ports_.TakeSpan(port_, n);
      if (handShakeTest_ && port_.byteCount == 100) Sleep(15000);
      if (stopped) break;
    }
    ports_.GatherReception(port_, false);
    if (stopped) {
      unsigned char b;
      for (size_t i = 1; i < stopChar_.size(); ++i)
        if (!ports_.ReadChar(port_, true, b)) break;
    }
    ctx_.ConsoleFlush();
    if (!startCode_.empty() && textBefore) startSeen = false;
    // Silence is how a transmission ends; a lost line or a stop of the
    // channel cuts it off, and what came then is never a whole program.
    Cut cut = !stopped && !endSeen && !matched ? CutOf(port_) : Cut::kNone;
    bool complete = endSeen || matched || (endCode_.empty() && startSeen);
    if (cut != Cut::kNone) {
      FinishCutReception(cut, writeOk, reply);
    } else if (complete || storeAll_ || port_.byteCount <= files_.Noise()) {
      FinishReception(complete, writeOk, startSeen, reply);
    } else {
      files_.CloseFile();
      reply.acknowledge = false;
      reply.errorAcknowledge = true;
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Lagring avbrutt");
      ctx_.ReportStatus(StatusGrid::kMessage, "Datamottak ikke komplett");
    }
  }
  if (port_.sendDelay) ports_.EndSend(port_, false);
  return reply;
}

void TapeChannel::FinishReception(bool complete, bool writeOk, bool startSeen,
                                  ReceptionReply& reply) {
  reply.errorAcknowledge = true;
  reply.acknowledge = false;
  if (!(complete && writeOk)) ctx_.ReportStatus(StatusGrid::kStatus, "Henting avbrutt");
  if (!writeOk) {
    files_.CloseFile();
    ctx_.LogNotice("Mottak av " + std::to_string(port_.byteCount) +
                   " tegn kunne ikke skrives til " + HostFs::ShownPath(files_.ReceiveBufferPath()) +
                   " - ingenting lagret");
    ctx_.ReportStatus(StatusGrid::kMessage, "Lagringsfeil");
    return;
  }
  bool noise = false;
  bool stored = files_.CloseAndAnalyse(port_.byteCount, noise);
  // A program that came without its start code does not replace the one
  // stored under its name, and is no request either: a short program ending
  // in M30 reads like one, and answering it would send the machine a
  // program in return. What came is kept aside for the operator.
  const bool fetchRequest = !files_.StoreProgram() && !files_.ToolDataReceived() &&
                            !files_.ToolNameRequest() && !files_.PrintRequest() &&
                            !files_.DirectoryRequest() && !files_.MacroHandled();
  if (stored && !noise && (files_.StoreProgram() || fetchRequest) && !startSeen) {
    files_.KeepReceived("mangler startkode");
    ctx_.ReportStatus(StatusGrid::kMessage, "Data forkastet - mangler startkode");
    return;
  }
  // With LagreAlt a reception cut off is kept, and reported so.
  if (stored && !noise) stored = files_.StoreAnalysed(complete, storeAll_);
  // A faulty reception is kept as a .Gal file and reported below; any other
  // failure of the store is reported here, never as stored.
  if (!stored && !(files_.ReceptionFaulty() && files_.StoreProgram())) {
    // The row keeps the short texts; the file, the reason and where the
    // received data lies are in the event log (the store and the keeping
    // write them there).
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Henting avsluttet");
    ctx_.ReportStatus(StatusGrid::kMessage, kStoreFailedText);
    return;
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, files_.MacroHandled() ? "Makro" : "Data mottatt");
  if (noise) {
    bool reset = !stopChar_.empty() && files_.HeadText() == stopChar_;
    ctx_.ReportStatus(StatusGrid::kMessage, reset ? "Maskin resatt" : "Linjest\xF8y");
    reply.errorAcknowledge = false;
    return;
  }
  if (files_.StoreProgram()) {
    reply.acknowledge = true;
    if (complete) {
      ctx_.ReportStatusNow(StatusGrid::kStatus, files_.Extend() ? "Fil utvidet" : "Data lagret");
      if (files_.ReceptionFaulty()) {
        ctx_.ReportStatus(StatusGrid::kMessage, "Lagret som .GAL-fil");
      } else {
        // A name the machine may not use was replaced; that stays visible.
        if (!files_.NameRejected()) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
        reply.errorAcknowledge = false;
      }
    } else {
      ctx_.ReportStatus(StatusGrid::kMessage, "Lagret med timeout");
    }
    return;
  }
  if (files_.ToolDataReceived()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Verkt\xF8ydata mottatt");
  } else if (files_.ToolNameRequest()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Filnavn (verkt\xF8y) mottatt");
  } else if (files_.PrintRequest()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Skriver ut " + files_.CurrentName());
    // Printing comes with the reports; until then the request is answered
    // plainly.
    ctx_.ReportStatus(StatusGrid::kMessage, "Utskrift av " + files_.CurrentName() + " feilet");
  } else if (files_.DirectoryRequest()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Katalog klar for sending");
  } else if (!files_.MacroHandled()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Filnavn mottatt");
  }
  reply.errorAcknowledge = false;
  maySend_ = false;
  ports_.StartSend(port_, waitTime_, false);
}

TapeChannel::Cut TapeChannel::CutOf(const ComPort& port) const {
  if (Terminated()) return Cut::kStopped;
  return port.readFailed ? Cut::kLineLost : Cut::kNone;
}

void TapeChannel::FinishCutReception(Cut cut, bool writeOk, ReceptionReply& reply) {
  reply.acknowledge = false;
  reply.errorAcknowledge = true;
  // What is kept of it is kept as a cut-off transfer in the journal.
  ctx_.MarkNoteCut();
  const std::string why =
      cut == Cut::kStopped ? "Mottaket ble stoppet av PC-en" : "Linjen ble brutt under mottaket";
  ctx_.ReportStatus(StatusGrid::kStatus, "Henting avbrutt");
  if (!writeOk) {
    files_.CloseFile();
    ctx_.LogNotice(why + "; mottaket kunne ikke skrives til " +
                   HostFs::ShownPath(files_.ReceiveBufferPath()));
    ctx_.ReportStatus(StatusGrid::kMessage, why + " - Lagringsfeil");
    return;
  }
  bool noise = false;
  if (!files_.CloseAndAnalyse(port_.byteCount, noise) || noise) {
    ctx_.ReportStatus(StatusGrid::kMessage, why);
    return;
  }
  // Never stored over the program: a program is kept as its .Gal file, a
  // request that was cut off is not acted on.
  std::string kept;
  if (files_.StoreProgram()) {
    files_.SetReceptionFaulty(true);
    files_.StoreAnalysed(false, true);
    kept = files_.KeptPath();
  }
  // The log line first: the row's text is what the operator waits for.
  if (kept.empty()) {
    ctx_.LogNotice(why + " etter " + std::to_string(port_.byteCount) + " tegn");
    ctx_.ReportStatus(StatusGrid::kMessage, why);
  } else {
    const std::string shown = HostFs::ShownPath(kept);
    ctx_.LogNotice(why + " etter " + std::to_string(port_.byteCount) + " tegn; lagret som " +
                   shown);
    // A .Gal file lies beside the program; anything else is named in full.
    bool gal = kept.size() > 4 && SameText(kept.substr(kept.size() - 4), ".Gal");
    ctx_.ReportStatus(StatusGrid::kMessage,
                      why + " - lagret som " + (gal ? ExtractFileName(kept) : shown));
  }
}

void TapeChannel::Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) {
  ++sends_;
  bool binary = false;
  std::string message, kind;
  bool ok = files_.OpenForSending(tool, listing, false, errorAcknowledgement, acknowledgement,
                                  binary, message, kind);
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender " + kind + "data - " + std::to_string(sends_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  SendKind sendKind{tool, listing, acknowledgement};
  if (ok && binary) {
    SendBinary(sendKind);
  } else if (ok && fast_) {
    SendFast(sendKind);
  } else {
    port_.blockwiseAllowed =
        !listing && !acknowledgement && (!tool || files_.Tools().NeedsNoNameRequest());
    if (!ok) {
      ctx_.ReportStatus(StatusGrid::kStatus, "Sending feilet");
      ctx_.ReportStatus(StatusGrid::kMessage,
                        "Umulig \xE5 \xE5pne " + kind + "filen " + files_.FileNameField());
      Sleep(3000);
    } else {
      bool writeOk =
          ports_.WriteString(port_, startExtra_ + (startStopOut_ ? startCode_ : ""), false);
      bool startSeen = startCode_.empty(), endSeen = false;
      std::int64_t endCount = 0;
      int count = 0;
      unsigned char last = 0;
      bool anySent = false;
      // Bytes that mean something to the send come one by one below;
      // everything between them goes in runs.
      CharSet special;
      for (const std::string* code : {&startCode_, &endCode_, &stopChar_})
        if (!code->empty()) special.set(static_cast<unsigned char>((*code)[0]));
      if (pauseTime_ > 0) special |= pauseChars_;
      if (charDelay_ > 0) special |= delayChars_;
      files_.PrepareRuns(special);
      unsigned char run[ComPort::kSpanSize];
      while (writeOk && !Terminated() && files_.HasMoreData()) {
        if (anySent && IsOneByte(stopChar_, last)) break;
        if (size_t n = files_.TakeRun(run, sizeof run); n > 0) {
          writeOk = ports_.WriteDataRun(port_, endSeen, run, n);
          count += static_cast<int>(n);
          last = run[n - 1];
          anySent = true;
          continue;
        }
        unsigned char b;
        if (!files_.NextByte(b)) break;
        ++count;
        // The end code counts only after the start: with "%" for both, the
        // first "%" starts the program and does not end it.
        bool endNow = !endSeen && startSeen && IsOneByte(endCode_, b);
        if (endNow) endSeen = true;
        if (IsFirstByte(startCode_, b)) startSeen = true;
        // Bytes go out in runs; a pause or a delay ends the run first, so
        // the machine has everything before it when the line goes still.
        if (pauseTime_ > 0 && pauseChars_.test(b) && count > 5) {
          writeOk = ports_.WriteData(port_, endSeen, b) && ports_.FlushOutput(port_);
          ctx_.ConsoleFlush();
          ctx_.ReportStatusNow(StatusGrid::kMessage, "Pause.....");
          Sleep(static_cast<std::int64_t>(pauseTime_) * 1000);
          ctx_.ReportStatusNow(StatusGrid::kMessage, "");
        } else if (charDelay_ > 0 && delayChars_.test(b)) {
          writeOk = ports_.FlushOutput(port_);
          ctx_.ConsoleFlush();
          if (!delayAfter_) Sleep(charDelay_);
          if (writeOk && !dropDelayChars_) writeOk = ports_.WriteData(port_, endSeen, b);
          if (delayAfter_) {
            writeOk = ports_.FlushOutput(port_) && writeOk;
            Sleep(charDelay_);
          }
        } else {
          writeOk = ports_.WriteData(port_, endSeen, b);
        }
        // Where the end code stands in the output: it counts once the line
        // has taken it.
        if (endNow)
          endCount = writeOk ? port_.byteCount + static_cast<std::int64_t>(port_.BytesWaiting())
                             : std::numeric_limits<std::int64_t>::max();
        last = b;
        anySent = true;
      }
      if (writeOk) writeOk = ports_.FlushOutput(port_);
      size_t unsent = port_.unsent;
      endSeen = endSeen && port_.byteCount >= endCount;
      bool trailerComplete = false;
      if (writeOk) writeOk = WriteEnd(false, trailerComplete);
      ReportSendEnd(sendKind, writeOk, endSeen, trailerComplete, "", unsent);
    }
  }
  if (!message.empty()) ctx_.ReportStatus(StatusGrid::kMessage, message);
  port_.blockwiseAllowed = true;
}

bool TapeChannel::WriteEnd(bool fast, bool& trailerComplete) {
  trailerComplete = false;
  bool ok = startStopOut_ ? ports_.WriteString(port_, endCode_ + stopExtra_, false)
                          : ports_.WriteString(port_, stopExtra_, true);
  bool stopCharOk = fast ? stopChar_.size() == 1 : !stopChar_.empty();
  if (ok && stopCharOk && stopCharOut_) ok = ports_.WriteString(port_, stopChar_, true);
  if (!ports_.FlushOutput(port_)) ok = false;
  Sleep(100);
  bool trailer = fast ? stopChar_.empty()
                      : stopChar_.empty() || (startStopOut_ && !endCode_.ends_with(stopChar_));
  if (ok && trailer) {
    trailerComplete = true;
    for (int i = 0; i < trailer_ && trailerComplete; ++i)
      trailerComplete = ports_.WriteData(port_, true, 0);
    trailerComplete = ports_.FlushOutput(port_) && trailerComplete;
  }
  return ok;
}

void TapeChannel::ReportSendEnd(const SendKind& kind, bool ok, bool endSeen, bool trailerComplete,
                                const std::string& failedText, size_t unsent) {
  // The send loops end quietly when the channel is stopped; with data left
  // the program did not go out, whatever the end and trailer writes made of
  // it.
  if (Terminated() && files_.HasMoreData()) ok = false;
  ports_.EndSend(port_, trailerComplete);
  bool atEnd = true;
  // A machine that stops reading with at most five bytes to go has the
  // program: the byte it stopped at and five more. Bytes that were written
  // and did not go are among those.
  bool sent =
      ok || (unsent == 0 ? files_.AtEndAfter(5, atEnd)
                         : unsent <= 6 && files_.AtEndAfter(static_cast<int>(6 - unsent), atEnd));
  ctx_.ConsoleFlush();
  bool readError = files_.ReadFailed();
  if (readError) ctx_.ReportStatus(StatusGrid::kMessage, "Lesefeil i fil");
  bool closed = files_.CloseFile();
  if (readError || !ok) {
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
    if (!failedText.empty()) ctx_.ReportStatus(StatusGrid::kMessage, failedText);
  }
  if (!closed) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lukke filen");
    return;
  }
  if (sent || endSeen) {
    if (!kind.tool && !kind.listing && !kind.acknowledgement)
      ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
    ctx_.ReportStatus(StatusGrid::kStatus, "Fil sendt");
    AfterSend(kind.tool);
  } else {
    ports_.PurgeOutput(port_);
    // Say who ended it: the PC (the channel is stopping), the line going
    // away, or the machine.
    if (Terminated())
      ctx_.ReportStatus(StatusGrid::kMessage, "Sending stoppet av PC-en");
    else if (port_.lost || !port_.IsOpen())
      ctx_.ReportStatus(StatusGrid::kMessage, "Sending avbrutt - linjen er borte");
    else
      ctx_.ReportStatus(StatusGrid::kMessage, "CNC-maskinen har avbrutt overf\xF8ringen");
  }
}

void TapeChannel::SendFast(const SendKind& kind) {
  ctx_.TransferEnd();
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Hurtigsending aktivert");
  bool ok = ports_.WriteString(port_, startExtra_ + (startStopOut_ ? startCode_ : ""), false);
  unsigned char block[1024];
  while (ok && !Terminated()) {
    size_t n = files_.ReadBlock(block, sizeof block);
    size_t written = 0;
    if (n > 0) {
      ok = ports_.WriteBlock(port_, block, n, written) && written == n;
      port_.byteCount += static_cast<std::int64_t>(written);
    }
    if (n < sizeof block) break;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  bool trailerComplete = false;
  if (ok) ok = WriteEnd(true, trailerComplete);
  ReportSendEnd(kind, ok, false, trailerComplete, "Klarer ikke \xE5 sende ut tegn");
}

void TapeChannel::SendBinary(const SendKind& kind) {
  ctx_.LogEndLine();
  port_.binary = true;
  bool ok = true;
  for (int i = 0; ok && i < systemNulls_; ++i)
    ok = ports_.WriteData(port_, false, 0);
  unsigned char block[1024];
  while (ok && !Terminated()) {
    size_t n = files_.ReadBlock(block, sizeof block);
    for (size_t i = 0; ok && i < n; ++i)
      ok = ports_.WriteData(port_, false, block[i]);
    if (n < sizeof block) break;
  }
  if (ok) ok = ports_.FlushOutput(port_);
  size_t unsent = port_.unsent;
  Sleep(100);
  bool trailerComplete = ok;
  for (int i = 0; trailerComplete && i < trailer_; ++i)
    trailerComplete = ports_.WriteData(port_, true, 0);
  trailerComplete = ports_.FlushOutput(port_) && trailerComplete;
  ReportSendEnd(kind, ok, false, trailerComplete, "Klarer ikke \xE5 sende ut tegn", unsent);
  port_.binary = false;
}

void TapeChannel::ReceiveSystemFile(const std::string& name, ReceptionReply& reply) {
  int cutStart = ctx_.Settings().BoundedInt("KuttSystemStart");
  int cutEnd = ctx_.Settings().BoundedInt("KuttSystemSlutt");
  port_.binary = true;
  reply = {};
  ++receptions_;
  ctx_.ReportStatus(StatusGrid::kStatus, "Mottar systemfil - " + std::to_string(receptions_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen: " + files_.ReceiveBufferPath());
    port_.binary = false;
    return;
  }
  std::int64_t received = 0;
  bool ok = true;
  Bytes span;
  ports_.GatherReception(port_, true);
  while (ok && !Terminated() && ports_.PeekSpan(port_, false, span)) {
    // The first KuttSystemStart bytes are dropped.
    size_t skip = received < cutStart ? std::min<size_t>(span.size(), cutStart - received) : 0;
    ok = skip == span.size() || files_.WriteRaw(span.subspan(skip));
    received += static_cast<std::int64_t>(span.size());
    ports_.TakeSpan(port_, span.size());
  }
  ports_.GatherReception(port_, false);
  ctx_.ConsoleFlush();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Data mottatt");
  bool store = received >= cutStart + cutEnd + 10 &&
               ctx_.ChannelOperator().AskYesNo(ctx_.SectionName(),
                                               "Vil du lagre mottatte data som " + name + " ?");
  if (store) {
    files_.SetCurrentNameText(name);
    bool stored = files_.CutReceiveBuffer(cutEnd) && files_.StoreNow();
    if (stored) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Data lagret - " + name);
      files_.ShowFileName("0000" + NcExt());
    } else {
      ctx_.ReportStatus(StatusGrid::kMessage, "Lagring feilet");
    }
  } else {
    files_.CloseFile();
    ctx_.ReportStatus(StatusGrid::kMessage, "Data forkastet");
  }
  port_.binary = false;
}

}  // namespace tavo
