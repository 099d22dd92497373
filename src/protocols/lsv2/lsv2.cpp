/*
 * Runs a channel that talks to the control in LSV2 telegrams over an Lsv2Link, which Started
 * creates and Stopping destroys. Pass is called on each poll. When the line is idle it serves the
 * operator's requests from the shared MesgType copy, and when an ENQ was answered or telegrams are
 * queued it lets ServeSlave handle the control's next telegram by its prefix. Programs go out as
 * blocks of the form "R " + code + text, each acknowledged with "T NB" and ended with "T FD". A
 * received program goes into the receive buffer and replaces the stored one only after "T FD". A
 * name that comes from the control passes NameFromControl before any file is opened.
 */
#include "protocols/lsv2/lsv2.h"

#include "channels/base/status_grid.h"
#include "channels/line/line_keeper.h"
#include "channels/line/raw_port.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/notation.h"
#include "core/path_text.h"
#include "core/text_util.h"
#include "protocols/heidenhain/command_parser.h"
#include "protocols/lsv2/lsv2_names.h"

namespace tavo {

namespace {

constexpr char kIllegal[] = "Ulovlig kommando";

}  // namespace

Lsv2Channel::Lsv2Channel(int machine, ChannelLinks links, std::string section)
    : TelegramChannel(machine, std::move(links), std::move(section)) {
  const SectionSettings& set = ctx_.Settings();
  // Clear and Terminator are upper-cased before their notation is
  // translated, and a notation error passes silently.
  shortClear_ = set.Bool("KortClear");
  clear_ = set.Upper("Clear");
  TranslateNotation(clear_);
  terminator_ = set.Upper("Terminator");
  TranslateNotation(terminator_);
  status_ = set.Bool("Status");
  alarmFilter_ = set.Upper("AlarmFilter");
  int size = set.Int("BlockSize");
  // BlockSize is clamped to between 8 and kMaxText, so a setting of 4 gives blocks of 8.
  blockSize_ =
      static_cast<size_t>(std::clamp(size, 8, static_cast<int>(Lsv2BlockReader::kMaxText)));
}

// ---- telegrams ----

bool Lsv2Channel::Lsv2Send(const std::string& text) {
  Lsv2Result r = link_->Send(text);
  // A failure is logged with the link's result text and the visible telegram. The caller sees only
  // a bool.
  if (r != Lsv2Result::kOk) ctx_.LogNote(true, Lsv2ResultText(r) + ": " + VisibleText(text));
  return r == Lsv2Result::kOk;
}

bool Lsv2Channel::Lsv2Receive(std::string& text, bool enqAnswered) {
  Lsv2Result r = link_->Receive(enqAnswered, text);
  if (r != Lsv2Result::kOk) ctx_.LogNote(true, Lsv2ResultText(r));
  return r == Lsv2Result::kOk;
}

bool Lsv2Channel::Lsv2ReceiveWaiting(std::string& text) {
  bool shown = false, ok = false;
  // "T WA" telegrams mean the control asks the PC to wait. Receiving goes on until another
  // telegram comes, the notice is shown once and then cleared, and the result is false if the wait
  // ends by termination or a failed receive.
  while ((ok = Lsv2Receive(text)) && text.starts_with("T WA") && !Terminated()) {
    if (!shown) ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 fortsettelse");
    shown = true;
  }
  if (shown) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  return ok && !text.starts_with("T WA");
}

bool Lsv2Channel::Lsv2ReceiveWithin(int seconds, std::string& text) {
  // For example, 60 seconds with a multiplier of 1000 gives 61 tries. A multiplier of 0 or less
  // counts as 1.
  int tries = seconds * 1000 / std::max(1, MachinePort().timeMultiplier) + 1;
  for (int i = 0; i < tries && !Terminated(); ++i)
    if (Lsv2Receive(text)) return true;
  return false;
}

bool Lsv2Channel::ReportQueued(std::string_view prefix) const {
  // The answer is false while no link exists.
  return link_ && link_->Queue().Contains(prefix);
}

std::string Lsv2Channel::TelegramName() {
  return Lsv2TelegramName(files_.FileNameField(), files_.Names().maxLength);
}

// ---- the loop ----

void Lsv2Channel::LineOpened() {
  MachinePort().timeOut = 3;
}

void Lsv2Channel::Started() {
  // A new link is made on each start, so the extra report prefixes are added to it again every
  // time.
  link_ = std::make_unique<Lsv2Link>(MachineLine(), MachineLine());
  for (const std::string& prefix : moreReports_)
    link_->AddReportPrefix(prefix);
  if (resetAtStart_) {
    // The byte count is zeroed so the reset is counted as a transfer of its own.
    MachinePort().byteCount = 0;
    ctx_.TransferStart();
    bool ok = ResetNc();
    ctx_.ConsoleFlush();
    ctx_.TransferEnd();
    ctx_.ReportStatusNow(StatusGrid::kMessage, ok ? "Reset OK" : "Reset feilet");
  }
}

void Lsv2Channel::Pass(bool got, unsigned char byte) {
  // An ENQ counts only when the link answers it.
  bool enq = got && byte == kLsv2Enq && link_->AnswerEnq();
  // Operator requests are served only when no byte came and no control telegram is queued.
  if (!got && link_->Queue().Empty()) ServeRequests(resetBeforeNamed_);
  if (enq || !link_->Queue().Empty()) ServeSlave(enq);
}

void Lsv2Channel::Stopping() {
  // Pass uses link_ without checking it, so it relies on Started having run and Stopping not
  // having run yet.
  link_.reset();
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
}

void Lsv2Channel::Begin(const std::string& status) {
  ctx_.ReportStatusNow(StatusGrid::kStatus, status);
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  ctx_.TransferStart();
  files_.ResetAnalysis();
}

void Lsv2Channel::End(const std::string& status) {
  ctx_.ConsoleFlush();
  ctx_.TransferEnd();
  ctx_.ReportStatusNow(StatusGrid::kStatus, status);
}

// Handles each kind of request in a fixed order within one call: fetch, send, start, magazine,
// unload. Each one clears its own flags, sets resultCode and posts the results before the next is
// handled.
void Lsv2Channel::ServeRequests(bool& resetBeforeNamed) {
  ctx_.FetchRequests();
  MesgType& c = ctx_.Copy();
  if (c.fetchRequest) {
    c.fetchRequest = false;
    Begin("Leser program");
    std::string name = files_.FileNameField();
    size_t dot = ExtPos(name);
    // The extension and its dot are removed, because ExtPos gives the position after the dot. For
    // example, "ABC.H" gives 4, and the name becomes "ABC".
    if (dot > 0) name.resize(dot - 1);
    bool ok = FetchProgram(name, false);
    End(ok ? "Program hentet" : "Overf\xF8ring feilet");
    c.resultCode = ok ? kResultDone : kResultFailed;
    ctx_.PostResults();
  }
  if (c.sendRequest || !c.sendProgramName.empty()) {
    const bool named = !c.sendProgramName.empty();
    Begin("Sender program");
    if (named) files_.SetCurrentNameExt(c.sendProgramName);
    bool ok = true;
    if (Conf().testMode) {
      ctx_.SleepWhileRunning(3000);
    } else {
      // resetBeforeNamed refers to the caller's member, so the reset happens only before the first
      // named send.
      if (named && resetBeforeNamed) {
        resetBeforeNamed = false;
        ok = ResetNc();
      }
      ok = ok && SendProgram();
    }
    End(ok ? "Program sendt" : "Overf\xF8ring feilet");
    if (ok) {
      files_.AfterSend(false);
      if (named) c.programSent = true;
    }
    c.sendRequest = false;
    c.sendProgramName.clear();
    // A send also clears a pending magazine request.
    c.magazineRequest = false;
    c.resultCode = ok ? kResultDone : kResultFailed;
    ctx_.PostResults();
  }
  if (!c.startProgramName.empty()) {
    Begin("Starter program");
    files_.SetCurrentNameExt(c.startProgramName);
    bool ok = true;
    if (Conf().testMode)
      ctx_.SleepWhileRunning(3000);
    else
      ok = StartProgram();
    End(!ok ? "Program start feilet" : Conf().testMode ? "Program kj\xF8rt" : "Program startet");
    c.startFailed = !ok;
    // programRun is set only in test mode, where the program counts as run.
    c.programRun = ok && Conf().testMode;
    c.startProgramName.clear();
    c.resultCode = ok ? kResultDone : kResultFailed;
    ctx_.PostResults();
  }
  if (c.magazineRequest) {
    Begin("Laster magasin");
    bool ok = true;
    if (Conf().testMode)
      ctx_.SleepWhileRunning(3000);
    else
      ok = LoadMagazine(static_cast<int>(c.requestNumber));
    End(ok ? "Magasin lastet" : "Magasinlasting feilet");
    c.magazineRequest = false;
    c.magazineReady = true;
    c.resultCode = ok ? kResultDone : kResultFailed;
    ctx_.PostResults();
  }
  if (c.unloadTool > 0) {
    const std::string number = std::to_string(c.unloadTool);
    Begin("Laster ut verkt\xF8y " + number);
    bool ok = UnloadTool(c.unloadTool, c.unloadPocket);
    End(ok ? "Lastet ut verkt\xF8y " + number : "Verkt\xF8yutlasting feilet");
    c.unloadTool = 0;
    c.resultCode = ok ? kResultDone : kResultFailed;
    ctx_.PostResults();
  }
}

void Lsv2Channel::ServeSlave(bool enqAnswered) {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "NC kommuniserer");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  ctx_.TransferStart();
  files_.ResetAnalysis();
  std::string telegram;
  bool ok = false;
  // ok stays false when the telegram cannot be read, so the transfer is reported as failed.
  if (link_->NextSlaveTelegram(enqAnswered, telegram) == Lsv2Result::kOk) {
    if (!HandleSlaveTelegram(telegram, ok))
      ctx_.ReportStatus(StatusGrid::kMessage, "Ukjent slavetelegram: " + VisibleText(telegram));
  } else {
    ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lese melding");
  }
  End(ok ? "Overf\xF8ring OK" : "Overf\xF8ring feilet");
}

// ---- the control's telegrams ----

bool Lsv2Channel::HandleSlaveTelegram(const std::string& telegram, bool& ok) {
  // Returns false only for an unknown telegram, and ok then is false too. The exact "T ST  " match
  // is tested before any of the prefixes.
  ok = true;
  if (telegram == "T ST  ") {
    ok = ReceiveTestProgram();
  } else if (telegram.starts_with("RDPP")) {
    // The name starts at the seventh character. A shorter telegram gives an empty name, which
    // NameFromControl then checks.
    ok = FetchProgram(Lsv2NameFromControl(telegram.size() > 6 ? telegram.substr(6) : "",
                                          files_.Names().maxLength),
                      true);
  } else if (telegram.starts_with("PR")) {
    ok = ProgramOffer(telegram);
  } else if (telegram.starts_with("TDPP")) {
    ok = ProgramRequest(telegram);
  } else if (telegram.starts_with("PT")) {
    ok = TransmitRequest(telegram);
  } else if (telegram.starts_with("R AL I")) {
    // An alarm report always leaves ok true.
    AlarmReport(telegram);
  } else if (telegram.starts_with("R ST I")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Status mottatt: " + VisibleText(telegram.substr(6)));
  } else if (telegram.starts_with("T BD")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Kontakt med NC gjenopprettet");
    ok = ResetNc();
  } else {
    ok = false;
    return false;
  }
  return true;
}

bool Lsv2Channel::NameFromControl(const std::string& name) {
  std::string why =
      heidenhain::NameProblem(name, static_cast<size_t>(std::max(1, files_.Names().maxLength)));
  if (why.empty() && !files_.Confined(ctx_.MachineDirectory() + name, true))
    why = "utenfor maskinens kataloger";
  if (!why.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Ugyldig filnavn fra maskinen: " + VisibleText(name) + " (" + why + ")");
    ctx_.LogEvent(false,
                  "Ugyldig filnavn fra maskinen avvist: " + VisibleText(name) + " (" + why + ")");
    return false;
  }
  files_.SetCurrentName(name);
  return true;
}

bool Lsv2Channel::OpenForSending(const std::string& missing) {
  bool binary = false, exists = false;
  bool open = files_.OpenProgramForSending(false, binary, exists);
  // The file must both open and exist. In every other case it is closed and the given message is
  // reported.
  if (open && exists) return true;
  files_.CloseFile();
  ctx_.ReportStatus(StatusGrid::kMessage, missing);
  return false;
}

bool Lsv2Channel::ProgramRequest(const std::string& telegram) {
  // When FilSjekk is set in the program section, every request for a program is answered with
  // TDPPF.
  if (ReadIniBool(kProgramSection, "FilSjekk", false)) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Sperret for overf\xF8ring");
    Lsv2Send("TDPPF");
    return false;
  }
  std::string name = telegram.size() > 7 ? telegram.substr(7) : "";
  name = Lsv2NameFromControl(name, files_.Names().maxLength);
  // A name that may not name a file is refused as a missing one.
  if (!NameFromControl(name) || !OpenForSending("Filen eksisterer ikke")) {
    Lsv2Send("TDPPF");
    return false;
  }
  // The file is closed again because SendProgram opens it once more itself.
  files_.CloseFile();
  return SendProgram();
}

bool Lsv2Channel::TransmitRequest(const std::string& telegram) {
  // "PT", the block code the control wants (2 characters), the name.
  std::string code = telegram.substr(2, 2);
  std::string name =
      Lsv2NameFromControl(telegram.size() > 4 ? telegram.substr(4) : "", files_.Names().maxLength);
  if (!NameFromControl(name) || !OpenForSending("Filen eksisterer ikke")) {
    Lsv2Send("M NR");
    return false;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender programkjerne");
  std::string reply;
  // Each step runs only if the one before succeeded. The last reply must arrive, but its content
  // is not checked.
  bool ok = Lsv2Send("M RT") && Lsv2Receive(reply) && reply == "T NB" && SendProgramLines(code) &&
            Lsv2Receive(reply);
  ctx_.ReportStatusNow(StatusGrid::kMessage, ok ? "" : "Overf\xF8ring avbrutt");
  if (!files_.CloseFile()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lukking av fil");
    ok = false;
  }
  return ok;
}

bool Lsv2Channel::ProgramOffer(const std::string& telegram) {
  // "PR", the block code the program will come in, the name.
  std::string code = telegram.substr(2, 2);
  if (!NameFromControl(Lsv2NameFromControl(telegram.size() > 4 ? telegram.substr(4) : "",
                                           files_.Names().maxLength))) {
    Lsv2Send("M NR");
    return false;
  }
  // "M OK" is sent even after a failed reception, and the result requires both the reception and
  // the "M OK".
  bool ok = Lsv2Send("M RR") && ReceiveProgramLines(code);
  return Lsv2Send("M OK") && ok;
}

bool Lsv2Channel::ReceiveTestProgram() {
  // The channel plays the control's part and takes a program.
  static const std::string kStatus = "R ST  1002006200000000000000000000000000000000000000000758";
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Mottar program for test");
  std::string t;
  // The same fixed status telegram is sent twice, around the control's "M AU  ", before the
  // program offer.
  if (!Lsv2Send(kStatus) || !Lsv2Receive(t) || t != "M AU  " || !Lsv2Send(kStatus)) return false;
  if (!Lsv2Receive(t) || !t.starts_with("PRCL") || !Lsv2Send("M RR  ") || !Lsv2Receive(t) ||
      !t.starts_with("R CL"))
    return false;
  ctx_.SleepWhileRunning(5000);
  if (!Lsv2Send("T NB") || !Lsv2Receive(t) || t != "T FD") return false;
  ctx_.SleepWhileRunning(500);
  if (!Lsv2Receive(t) || !t.starts_with("PRPP")) return false;
  std::string name =
      Lsv2NameFromControl(t.size() > 5 ? t.substr(5, 4) : "", files_.Names().maxLength);
  if (!NameFromControl(name) || !Lsv2Send("M RR  ")) return false;
  return ReceiveProgramLines("PP");
}

void Lsv2Channel::AlarmReport(const std::string& telegram) {
  if (telegram.size() < 7) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Ingen aktive alarmer");
    return;
  }
  std::string alarms = telegram.substr(6);
  std::string kept = Lsv2FilterAlarms(alarms, alarmFilter_);
  // alarmText keeps the first 30 characters of the filtered alarms. It is posted only when a
  // filter is set and something passed it.
  ctx_.Copy().alarmText = kept.substr(0, 30);
  if (!kept.empty() && !alarmFilter_.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Alarm sendt: " + VisibleText(kept));
    ctx_.PostResults();
  } else {
    ctx_.ReportStatus(StatusGrid::kMessage, "Alarm mottatt: " + VisibleText(alarms));
  }
}

// ---- programs ----

bool Lsv2Channel::SendProgram() {
  if (!OpenForSending("Filen " + files_.ResolvedPath() + " eksisterer ikke")) return false;
  std::string reply;
  bool ok = true;
  // The steps run in order (status, clear, PRPP offer, program blocks), each only if the one
  // before succeeded. Once the file has opened, it is closed on every path.
  if (status_) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Leser status");
    ok = Lsv2Send("T ST  ") && Lsv2Receive(reply) && Lsv2Send("M AU  ") && Lsv2Receive(reply);
    if (!ok) ctx_.ReportStatus(StatusGrid::kMessage, "Kan ikke lese NC status");
  }
  if (ok && (shortClear_ || !clear_.empty())) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Nullstiller minnet");
    ok = ClearMemory();
    if (!ok) ctx_.ReportStatus(StatusGrid::kMessage, "Kan ikke nullstille NC");
  }
  if (ok) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sjekker om NC er klar");
    // The control must answer "M RR  " with two trailing spaces. Anything else means it is not
    // ready.
    ok = Lsv2Send("PRPP" + TelegramName() + terminator_) && Lsv2Receive(reply) && reply == "M RR  ";
    if (ok)
      ctx_.SleepWhileRunning(1000);
    else
      ctx_.ReportStatus(StatusGrid::kMessage, "NC ikke klar");
  }
  if (ok) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender programkjerne");
    ok = SendProgramLines("PP");
    ctx_.ReportStatusNow(StatusGrid::kMessage, ok ? "" : "Overf\xF8ring avbrutt");
  }
  if (!files_.CloseFile()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lukking av fil");
    ok = false;
  }
  return ok;
}

bool Lsv2Channel::ClearMemory() {
  std::string reply;
  // Short clear sends one telegram and expects "M OK" back.
  if (shortClear_)
    return Lsv2Send("R CL" + TelegramName()) && Lsv2Receive(reply) && reply == "M OK";
  if (!Lsv2Send("PRCL" + TelegramName() + "\r\n") || !Lsv2Receive(reply)) return false;
  // The long form offers the clear program first. Only "M RR  " leads to sending it.
  if (reply != "M RR  ") return true;  // the control keeps its memory
  std::string order = "R CL%CL\r\n" + TelegramName() + "\r\n";
  if (!clear_.empty()) order += clear_ + "\r\n";
  order += "M30\r\n";
  if (!Lsv2Send(order)) return false;
  // The control's reply is awaited for up to 60 seconds but not checked. Only whether "T FD" was
  // sent decides the result.
  Lsv2ReceiveWithin(60, reply);
  bool done = Lsv2Send("T FD");
  ctx_.SleepWhileRunning(1000);
  return done;
}

bool Lsv2Channel::SendProgramLines(const std::string& code) {
  std::string carry, line, reply;
  bool more = true;
  // Lines, each with CR LF, are packed into a block while it stays below blockSize_. For example,
  // with blocks of 100, a block holding 90 bytes and a 20-byte line sends the 90 and carries the
  // line to the next block.
  while (more && !Terminated()) {
    std::string block = std::move(carry);
    carry.clear();
    bool lineRead = false;
    while (files_.ReadProgramLine(line)) {
      lineRead = true;
      line += "\r\n";
      if (block.size() + line.size() < blockSize_) {
        block += line;
        continue;
      }
      if (block.empty()) {
        // A line longer than a block goes in a block of its own.
        if (line.size() + 2 + code.size() > Lsv2BlockReader::kMaxText) {
          ctx_.ReportStatus(StatusGrid::kMessage, "Linjen er for lang for en blokk");
          return false;
        }
        block = line;
      } else {
        carry = line;
      }
      break;
    }
    if (files_.ReadFailed()) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lesing av fil");
      return false;
    }
    // A block that took the carried line but read nothing new ends the loop after it is sent.
    more = lineRead && (!carry.empty() || files_.HasMoreData());
    // An empty block only comes from a program with no lines, and that counts as a failed send.
    if (block.empty()) return false;
    if (!Lsv2Send("R " + code + block) || !Lsv2ReceiveWaiting(reply) || reply != "T NB")
      return false;
  }
  if (Terminated()) return false;
  if (!Lsv2Send("T FD")) return false;
  ctx_.LogSentEvent(files_.ResolvedPath(), files_.CurrentName());
  if (loadAfterSend_) {
    ctx_.SleepWhileRunning(2000);
    // Because LoadMagazine refuses in this class, this reports an illegal command, and its result
    // is ignored.
    LoadMagazine(static_cast<int>(ctx_.Copy().requestNumber));
  }
  return true;
}

bool Lsv2Channel::ReceiveProgramLines(const std::string& code) {
  bool opened = files_.OpenReceiveBuffer();
  ctx_.ReportStatusNow(StatusGrid::kMessage,
                       opened ? "Mottar programkjerne" : "Feil med \xE5pning av fil");
  bool complete = false, written = opened;
  std::string telegram;
  // Each "R " + code telegram has its text after the fourth character written, and is answered
  // with "T NB" even when the buffer did not open. Any other telegram stops the reception.
  while (!Terminated() && Lsv2Receive(telegram)) {
    if (telegram.starts_with("T FD")) {
      complete = true;
      break;
    }
    if (telegram.starts_with("R " + code)) {
      if (telegram.size() > 4)
        written = files_.WriteText(std::string_view(telegram).substr(4)) && written;
      if (!Lsv2Send("T NB")) ctx_.ReportStatus(StatusGrid::kMessage, "Fikk ikke sendt T NB");
      continue;
    }
    ctx_.ReportStatus(StatusGrid::kMessage, "Ukjent telegram: " + VisibleText(telegram));
    break;
  }
  if (!opened) return false;
  // Only a program the control finished replaces the stored one.
  bool stored = complete ? files_.StoreNow() : files_.CloseFile();
  if (!stored || !written) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lagring av fil");
    return false;
  }
  if (complete) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  // An unfinished program returns false even when the buffer closed without error.
  return complete;
}

bool Lsv2Channel::FetchProgram(const std::string& name, bool fromControl) {
  // A name from the operator is taken as it is, while one from the control has to pass
  // NameFromControl.
  if (!fromControl)
    files_.SetCurrentName(name);
  else if (!NameFromControl(name))
    return false;
  std::string reply;
  // The control must answer the PTPP request with "M RT  ". The PC then starts the transfer with
  // "T NB".
  if (!Lsv2Send("PTPP" + TelegramName() + "\r\n") || !Lsv2Receive(reply) || reply != "M RT  ")
    return false;
  if (!Lsv2Send("T NB")) return false;
  return ReceiveProgramLines("PP");
}

// ---- what this class cannot do ----

bool Lsv2Channel::LoadMagazine(int) {
  // This channel has no magazine, tool unload or program start commands. Each of these reports an
  // illegal command and fails.
  ctx_.ReportStatus(StatusGrid::kMessage, kIllegal);
  return false;
}

bool Lsv2Channel::UnloadTool(int, int) {
  ctx_.ReportStatus(StatusGrid::kMessage, kIllegal);
  return false;
}

bool Lsv2Channel::StartProgram() {
  ctx_.ReportStatus(StatusGrid::kMessage, kIllegal);
  return false;
}

bool Lsv2Channel::ResetNc() {
  ctx_.ReportStatus(StatusGrid::kMessage, "Resetter NC og setter statusmaske");
  // Sends "M CI  " and then "M ST  2000", pausing one second after each. The second is sent only
  // if the first went out.
  bool ok = Lsv2Send("M CI  ");
  ctx_.SleepWhileRunning(1000);
  if (ok) ok = Lsv2Send("M ST  2000");
  ctx_.SleepWhileRunning(1000);
  return ok;
}

}  // namespace tavo
