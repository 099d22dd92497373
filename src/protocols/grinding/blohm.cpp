/*
 * Builds and reads the machine's 3964R telegrams and runs one correction transfer per operator
 * request. Execute waits for a request and sets phase_. SendCorrections polls R977, writes R976=1,
 * sends the program through SendCorrectionFile, writes R976=0 and then writes phase_ into R978.
 * Every step that expects an answer goes through Exchange, which pairs one SendBlohm with one
 * ReceiveBlohm and checks the reply header.
 */
#include "protocols/grinding/blohm.h"

#include "core/config.h"

namespace tavo {

// A header shorter than 8 is padded with blanks, and a longer one goes as it is. One length byte
// precedes the body, so a body over 255 bytes wraps in it. Example: "PRRPA" with no data gives a
// body of 8 + 2 = 10 and a telegram of 11 + 1 + 10 + 2 = 24 bytes.
std::string BlohmTelegram(std::string_view header, std::string_view data) {
  std::string body(header);
  if (body.size() < 8) body.resize(8, ' ');
  body.append(2, '\0');
  body.append(data);
  std::string t("\x00\x00\x41\x44\x22\x02\x00\x06\x07\x07\x00", 11);
  t.push_back(static_cast<char>(body.size() & 0xFF));
  t += body;
  t += "\x10\x03";
  return t;
}

// Positions count in the text left after every NUL byte is dropped. The header is characters 8 to
// 15 with trailing blanks trimmed. A text of 8 characters or fewer yields an empty header, which
// no expected header in this file matches.
void ParseBlohmReply(std::string_view telegram, std::string& header, std::string& data) {
  std::string text;
  for (char c : telegram)
    if (c != '\0') text.push_back(c);
  header = text.size() > 8 ? text.substr(8, 8) : std::string();
  while (!header.empty() && header.back() == ' ')
    header.pop_back();
  // From the 16th character up to the third-last (before DLE ETX).
  data = text.size() > 17 ? text.substr(15, text.size() - 17) : std::string();
}

BlohmChannel::BlohmChannel(int machine, ChannelLinks links)
    : GrindingChannel(machine, std::move(links), "Blohm", {}) {}

void BlohmChannel::Execute() {
  phase_ = 1;
  RunLoop([this] {
    ctx_.FetchRequests();
    MesgType& c = ctx_.Copy();
    // A program name alone is enough to start a transfer. A pass with neither a name nor a send
    // request does nothing.
    if (!c.sendRequest && c.sendProgramName.empty()) return;
    const bool named = !c.sendProgramName.empty();
    if (named) {
      files_.SetCurrentNameExt(c.sendProgramName);
      // A named request takes its phase from the request number. An unnamed one uses phase 0,
      // which SendCorrections writes into R978.
      phase_ = c.requestNumber;
    } else {
      phase_ = 0;
    }
    ctx_.TransferStart();
    files_.ResetAnalysis();
    bool ok = true;
    // In test mode nothing goes to the line: the phase is shown for three seconds and the transfer
    // counts as successful.
    if (Conf().testMode) {
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Simulerer sending");
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Fase " + std::to_string(phase_));
      ctx_.SleepWhileRunning(3000);
    } else {
      ok = SendCorrections();
    }
    ctx_.ConsoleFlush();
    ctx_.TransferEnd();
    if (ok) {
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Korreksjoner sendt");
      ctx_.ReportStatusNow(StatusGrid::kMessage, "");
    } else {
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Overf\xF8ring feilet");
    }
    // Only a named request gets programSent or startFailed set. Both request fields are cleared
    // whatever the outcome.
    if (named) (ok ? c.programSent : c.startFailed) = true;
    c.sendRequest = false;
    c.sendProgramName.clear();
    PostDone(ok);
  });
}

bool BlohmChannel::SendBlohm(std::string_view header, std::string_view data) {
  Result3964R r = link_.Send(MachineLine(), BlohmTelegram(header, data));
  if (r != Result3964R::kOk)
    ctx_.LogNotice("Blohm " + std::string(header) + ": " + ResultText3964R(r));
  return r == Result3964R::kOk;
}

bool BlohmChannel::ReceiveBlohm(std::string& header, std::string& data) {
  std::string telegram;
  Result3964R r = link_.Receive(MachineLine(), telegram);
  if (r != Result3964R::kOk) {
    ctx_.LogNotice("Blohm svar: " + ResultText3964R(r));
    return false;
  }
  ParseBlohmReply(telegram, header, data);
  return true;
}

bool BlohmChannel::Exchange(std::string_view header, std::string_view data,
                            std::string_view expected, std::string* replyData) {
  std::string replyHeader, reply;
  // The reply is read only when the send succeeded. replyData is filled even when the reply header
  // differs, but the result is then false.
  if (!SendBlohm(header, data) || !ReceiveBlohm(replyHeader, reply)) return false;
  if (replyData) *replyData = reply;
  return replyHeader == expected;
}

bool BlohmChannel::WriteBlohmParameter(const std::string& assignment) {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Skriver parameter " + assignment);
  // The second exchange runs only after the first is answered TNRPA. It carries the assignment as
  // a short program text between "% RPA1" and "M02" and must be answered RERPA.
  bool ok = Exchange("PRRPA", "", "TNRPA") &&
            Exchange("RNRPA E", "% RPA1\n" + assignment + "\nM02\n", "RERPA");
  if (ok) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Parameter " + assignment + " satt");
  } else {
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending avbrutt");
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Klarte ikke \xE5 sette " + assignment);
  }
  return ok;
}

bool BlohmChannel::SendCorrectionFile() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender fil");
  bool ok = Exchange("PRTOA", "", "TNTOA");
  if (ok) {
    bool binary = false, exists = false;
    ok = files_.OpenProgramForSending(false, binary, exists);
    std::string last;
    // Example: 250 non-blank bytes go as blocks of 116, 116 and 18, the last padded with blanks to
    // 116. Each block must be answered TNTOA.
    while (ok && !Terminated()) {
      std::string block;
      unsigned char b = 0;
      // Blanks are left out: the machine takes the program without them.
      while (block.size() < kBlohmBlockSize && files_.NextByte(b))
        if (b != ' ') block.push_back(static_cast<char>(b));
      if (block.empty()) break;
      block.resize(kBlohmBlockSize, ' ');
      // last keeps the final block so the closing "RNTOA E" telegram can repeat it. With no
      // non-blank bytes at all it stays empty.
      last = block;
      ok = Exchange("RNTOA", block, "TNTOA");
    }
    files_.CloseFile();
    // The file is closed even when opening failed or an exchange broke off. A read error or a stop
    // fails the whole transfer.
    if (files_.ReadFailed() || Terminated()) ok = false;
    // The closing telegram waits for no reply.
    if (ok) ok = SendBlohm("RNTOA E", last);
  }
  if (ok) {
    if (ctx_.NoteDirection() == TransferDirection::kOut) ctx_.SetNoteResult(TransferResult::kSent);
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Fil sendt");
  } else {
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending avbrutt");
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Feil med overf\xF8ring av fil");
  }
  return ok;
}

bool BlohmChannel::SendCorrections() {
  if (!files_.ProgramExists()) {
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Sende korreksjoner");
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Korreksjonsfil eksisterer ikke");
    // The three-second pause keeps the message on screen before Execute reports the failure.
    ctx_.SleepWhileRunning(3000);
    return false;
  }
  MachinePort().byteCount = 0;
  const std::string phase = std::to_string(phase_);
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender korreksjoner (" + phase + ")");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 R977 = 0");
  // Each poll sends the read request, expects the header "RNRPA E1" and answers with RERPA without
  // waiting. Any failure or a stop ends the send. Otherwise the next poll comes after five
  // seconds, with no limit on the number of polls.
  for (;;) {
    std::string data;
    bool ok = Exchange("PTRPA  1", " 00977000977", "RNRPA E1", &data);
    if (ok) ok = SendBlohm("RERPA", "");
    if (!ok || Terminated()) {
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending avbrutt");
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Mottok ikke R977 = 0");
      return false;
    }
    if (data.find("R 977 =0") != std::string::npos) break;
    ctx_.SleepWhileRunning(5000);
  }
  // The steps run in order and && stops at the first that fails, so no later write goes out.
  return WriteBlohmParameter("R976=1") && SendCorrectionFile() && WriteBlohmParameter("R976=0") &&
         WriteBlohmParameter("R978=" + phase);
}

}  // namespace tavo
