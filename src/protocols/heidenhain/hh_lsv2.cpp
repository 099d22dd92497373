/*
 * Runs the operator's Send and Fetch transfers as LSV2 file telegrams on top of the Heidenhain
 * channel. Each button goes through RunExchange, which sets up the port, creates a link that lives
 * only for that one exchange, calls HHSendProgram or HHFetchProgram, then puts the port back and
 * posts the result. Both exchanges log in first, change to UnderKatalog when it is set, and log
 * out once login has succeeded. Sending streams blocks packed by HhPackBlock, with carry_ holding
 * the line that overflowed the last block. Fetching writes into the receive buffer and stores only
 * a program the control finished with "T_FD".
 */
#include "protocols/heidenhain/hh_lsv2.h"

#include <algorithm>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/notation.h"
#include "core/path_text.h"
#include "protocols/heidenhain/command_parser.h"
#include "protocols/heidenhain/hh_lsv2_text.h"

namespace tavo {

namespace {

// The longest name a fetched program may be stored under.
constexpr size_t kMaxStoreName = 255;
// "S_FL" before the data of a block.
constexpr size_t kBlockCode = 4;

}  // namespace

HeidenhainLsv2Channel::HeidenhainLsv2Channel(int machine, ChannelLinks links, std::string section)
    : HeidenhainChannel(machine, std::move(links), std::move(section)) {
  // Terminator follows each packed program line and the name in "C_FL" and "R_FL"; like
  // UnderKatalog it is translated from the settings' notation before use.
  terminator_ = ctx_.Settings().Text("Terminator");
  TranslateNotation(terminator_);
  subdirectory_ = ctx_.Settings().Text("UnderKatalog");
  TranslateNotation(subdirectory_);
  // With the site profile, HHFileName gives the control names ending in ".I" instead of the
  // inherited type letter.
  if (IsSiteProfile()) SetFileType('I');
}

std::string HeidenhainLsv2Channel::HHFileName(const std::string& path) const {
  return HhControlName(path, ctx_.MachineDirectory(), files_.Names().maxLength, IsSiteProfile(),
                       FileType());
}

// ---- the operator's buttons ----

void HeidenhainLsv2Channel::SendRequested() {
  RunExchange(&HeidenhainLsv2Channel::HHSendProgram);
}

void HeidenhainLsv2Channel::FetchRequested() {
  RunExchange(&HeidenhainLsv2Channel::HHFetchProgram);
}

void HeidenhainLsv2Channel::RunExchange(bool (HeidenhainLsv2Channel::*exchange)()) {
  ComPort& port = MachinePort();
  // The telegrams carry NUL, XON and XOFF as data, and no line end may be
  // translated.
  if (port.xonXoff) ports_.SwitchToHardware(port);
  ports_.SetNullStrip(port, false);
  // The end-of-block text is held aside and cleared for the exchange, then moved back once the
  // link is gone.
  std::string eob = std::move(port.eob);
  port.eob.clear();
  const int timeOut = port.timeOut;
  // link_ exists only during an exchange, so telegram calls made at any other time return false at
  // once.
  link_ = std::make_unique<Lsv2Link>(MachineLine(), MachineLine(),
                                     Lsv2LinkOptions::OneExchangeAtATime());

  const bool ok = (this->*exchange)();

  link_.reset();
  // The link sets its own read attempts; the line protocol keeps its own.
  port.timeOut = timeOut;
  port.eob = std::move(eob);
  ports_.SetNullStrip(port, true);
  // Back to the flow control the channel waits in between transfers.
  ports_.SwitchToHardware(port);
  ctx_.Copy().resultCode = ok ? kResultDone : kResultFailed;
  ctx_.PostResults();
}

// ---- telegrams ----

bool HeidenhainLsv2Channel::HHSendTelegram(const std::string& text) {
  if (!link_) return false;
  Lsv2Result r = link_->Send(text);
  // A failed send is logged with the link's result text and the telegram made visible.
  if (r != Lsv2Result::kOk) ctx_.LogNote(true, Lsv2ResultText(r) + ": " + VisibleText(text));
  return r == Lsv2Result::kOk;
}

bool HeidenhainLsv2Channel::HHReceiveTelegram(std::string& text, bool enqAnswered) {
  text.clear();
  if (!link_) return false;
  Lsv2Result r = link_->Receive(enqAnswered, text);
  if (r != Lsv2Result::kOk) ctx_.LogNote(true, Lsv2ResultText(r));
  return r == Lsv2Result::kOk;
}

bool HeidenhainLsv2Channel::HHReceiveWaiting(std::string& text) {
  bool shown = false, ok = false;
  // The loop repeats while the control answers "T WA" and shows the waiting message only once. A
  // stop of the channel ends it with "T WA" still in text, which makes the result false.
  while ((ok = HHReceiveTelegram(text)) && text.starts_with("T WA") && !Terminated()) {
    if (!shown) ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 fortsettelse");
    shown = true;
  }
  if (shown) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  return ok && !text.starts_with("T WA");
}

// ---- logging in and out ----

bool HeidenhainLsv2Channel::HHLogin() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Logger p\xE5 NC");
  std::string reply;
  // The login telegram ends in a NUL, and only a reply of exactly "T_OK" counts.
  if (!HHSendTelegram(std::string("A_LGFILE") + '\0') || !HHReceiveTelegram(reply) ||
      reply != "T_OK")
    return false;
  if (subdirectory_.empty()) return true;
  // "C_DC" changes the control's directory; its name ends in a NUL rather than terminator_.
  if (HHSendTelegram("C_DC" + subdirectory_ + '\0') && HHReceiveTelegram(reply) && reply == "T_OK")
    return true;
  // Logged in, but not where the programs are: the control is let go.
  HHLogout();
  return false;
}

void HeidenhainLsv2Channel::HHLogout() {
  std::string reply;
  // The reply to "A_LO" is read but not checked, and a failed send skips the read.
  if (HHSendTelegram("A_LO")) HHReceiveTelegram(reply);
}

// ---- programs ----

bool HeidenhainLsv2Channel::HHNextBlock(std::string& block, bool& more) {
  // The line source is the open program, and carry_ holds the overflow line from one call to the
  // next.
  return HhPackBlock([this](std::string& line) { return files_.ReadProgramLine(line); },
                     terminator_, IsSiteProfile(), carry_, block, more);
}

bool HeidenhainLsv2Channel::HHSendProgram() {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sende program");
  bool binary = false, exists = false;
  // A file that opens but does not exist also counts as missing; the file is closed either way.
  if (!files_.OpenProgramForSending(false, binary, exists) || !exists) {
    files_.CloseFile();
    ctx_.ReportStatus(StatusGrid::kMessage, "Filen " + files_.ResolvedPath() + " eksisterer ikke");
    return false;
  }
  const std::string name = HHFileName(files_.ResolvedPath());
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sende " + name);
  bool ok = false;
  if (!HHLogin()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "P\xE5logging feilet");
  } else {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sjekker om NC er klar");
    std::string reply;
    // Any reply to "C_FL" other than "T_OK" is reported as the file already existing.
    if (!HHSendTelegram("C_FL" + name + terminator_) || !HHReceiveTelegram(reply) ||
        reply != "T_OK") {
      ctx_.ReportStatus(StatusGrid::kMessage, "Filen eksisterer fra f\xF8r");
    } else {
      ctx_.SleepWhileRunning(1000);
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender programkjerne");
      // Cleared so that no line from an earlier transfer leads the first block.
      carry_.clear();
      bool more = true;
      ok = true;
      while (ok && more && !Terminated()) {
        std::string block;
        // For an empty program the first block is empty, so HHNextBlock returns false and the send
        // fails.
        ok = HHNextBlock(block, more);
        if (files_.ReadFailed()) {
          // What was read of a file that cannot be read to its end never goes.
          ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lesing av fil");
          ok = false;
        } else if (ok && block.size() + kBlockCode > Lsv2BlockReader::kMaxText) {
          ctx_.ReportStatus(StatusGrid::kMessage, "Linjen er for lang for en blokk");
          ok = false;
        }
        // Each block must be acknowledged "T_OK", with any "T WA" waits passed over.
        ok = ok && HHSendTelegram("S_FL" + block) && HHReceiveWaiting(reply) && reply == "T_OK";
      }
      // "T_FD" goes only when every block went and the channel was not stopped; no reply to it is
      // read.
      ok = ok && !Terminated() && HHSendTelegram("T_FD");
      if (ok) ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
      ctx_.ReportStatusNow(StatusGrid::kMessage, ok ? "" : "Overf\xF8ring avbrutt");
      carry_.clear();
    }
    HHLogout();
  }
  // A file that cannot be closed turns a successful transfer into a failure.
  if (!files_.CloseFile()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lukking av fil");
    ok = false;
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending ferdig");
  return ok;
}

bool HeidenhainLsv2Channel::HHFetchProgram() {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Motta program");
  // The program is stored in the machine's directory under the field's
  // file name; the control gets the name made from the field.
  const std::string field = files_.FileNameField();
  const std::string storeName = ExtractFileName(field);
  // The file-name part of the field must pass NameProblem within 255 characters and stay inside
  // the machine's directory.
  std::string why = heidenhain::NameProblem(storeName, kMaxStoreName);
  if (why.empty() && !files_.Confined(ctx_.MachineDirectory() + storeName, false))
    why = "utenfor maskinens kataloger";
  // HHFileName always adds "." and the type letter, so fewer than 3 characters means the base name
  // is empty; an empty base gives ".H", which has 2 characters.
  if (why.empty() && HHFileName(field).size() < 3) why = "tomt navn";
  if (!why.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Ugyldig filnavn: " + VisibleText(field) + " (" + why + ")");
    return false;
  }
  if (!HHLogin()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "P\xE5logging feilet");
    return false;
  }
  // The store name becomes the current name before the receive buffer opens.
  files_.SetCurrentName(storeName);
  const std::string name = HHFileName(field);
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Motta " + name);
  bool ok = HHSendTelegram("R_FL" + name + terminator_);
  if (ok) {
    const bool opened = files_.OpenReceiveBuffer();
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         opened ? "Mottar programkjerne" : "Feil med \xE5pning av fil");
    // broken stays true when the loop ends on a failed receive, a stop, or a "T_OK" that could not
    // be sent.
    bool complete = false, written = opened, any = false, broken = true;
    std::string telegram;
    while (!Terminated() && HHReceiveTelegram(telegram)) {
      if (telegram.starts_with("S_FL")) {
        // Each line of the control's file ends with NUL.
        std::string data = telegram.substr(kBlockCode);
        // The NULs that end each line become CRs, so "G1\0G2\0" is written as "G1\rG2\r".
        std::replace(data.begin(), data.end(), '\0', '\r');
        // Writing goes on after a failure, but written then stays false.
        if (opened) written = files_.WriteText(data) && written;
        any = any || !data.empty();
        if (HHSendTelegram("T_OK")) continue;
      } else if (telegram.starts_with("T_FD")) {
        complete = true;
        broken = false;
      } else {
        ctx_.ReportStatus(StatusGrid::kMessage, "Ukjent telegram: " + VisibleText(telegram));
        broken = false;
      }
      break;
    }
    if (broken) ctx_.ReportStatus(StatusGrid::kMessage, "Overf\xF8ring avbrutt");
    // From here only StoreNow can make the fetch succeed.
    ok = false;
    if (opened && complete && written) {
      ok = files_.StoreNow();
      if (!ok)
        ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lagring av fil");
      else
        ctx_.ReportStatusNow(StatusGrid::kMessage, "");
    } else if (opened) {
      // Only a program the control finished replaces the stored one; what
      // came of an unfinished one is kept for the operator.
      files_.CloseFile();
      if (!written) ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lagring av fil");
      // Partial data is kept only when some text arrived, and the reason names a write error or an
      // unfinished reception.
      if (any) files_.KeepReceived(complete ? "skrivefeil under mottak" : "ufullstendig mottak");
    }
  }
  // The logout also follows a failed "R_FL" send.
  HHLogout();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottak ferdig");
  return ok;
}

}  // namespace tavo
