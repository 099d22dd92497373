/*
 * Serves an Okuma control's own LSV2 commands on top of Lsv2Channel. HandleSlaveTelegram picks a
 * handler by the first four characters of the telegram and passes unknown ones to the base class.
 * Each handler runs a short exchange through Lsv2Send and Lsv2Receive, and checks the control's
 * name or pattern before it touches the machine directory. LoopPass watches the port's ready line:
 * ready_ keeps the line between passes, so each change is reported once, and when the line comes
 * up with Reset off the control is contacted through ResetNc.
 */
#include "protocols/lsv2/lsv2_okuma.h"

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "protocols/lsv2/okuma_listing.h"

namespace tavo {

namespace {

// The name after the four-character code, without trailing blanks and
// line ends.
std::string NameAfterCode(const std::string& telegram) {
  // A telegram of four characters or fewer gives an empty name; any trailing byte up to blank is
  // trimmed, e.g. "PTPMO1234 \r" gives "O1234".
  std::string name = telegram.size() > 4 ? telegram.substr(4) : "";
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ')
    name.pop_back();
  return name;
}

// What a listing may add to "DIPM" and still go in one block.
constexpr size_t kListingBytes = Lsv2BlockReader::kMaxText - 4;

}  // namespace

OkumaLsv2Channel::OkumaLsv2Channel(int machine, ChannelLinks links, std::string section)
    : Lsv2Channel(machine, std::move(links), std::move(section)) {
  // The same setting feeds resetAtStart_ in the base class and, through reset_, keeps LoopPass
  // from contacting the control on its own.
  reset_ = ctx_.Settings().Bool("Reset");
  resetAtStart_ = reset_;
}

void OkumaLsv2Channel::LoopPass() {
  ComPort& port = MachinePort();
  bool ready = ports_.LineReady(port, true);
  // Only a change of the line is acted on; ready_ starts false, so a line that is already up at
  // the first pass counts as a change.
  if (ready == ready_) return;
  ready_ = ready;
  ctx_.ReportStatusNow(StatusGrid::kStatus, ready ? "NC klar for kommunikasjon" : "NC inaktiv");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  // When the line drops, or when Reset is set, the count cell is cleared and no contact is made.
  if (!ready || reset_) {
    ctx_.ReportStatusNow(StatusGrid::kCount, "");
    return;
  }
  // The control has just become ready: contact it.
  port.byteCount = 0;
  ctx_.TransferStart();
  ResetNc();
  ctx_.ConsoleFlush();
  ctx_.TransferEnd();
}

bool OkumaLsv2Channel::ResetNc() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Kontakter NC");
  ComPort& port = MachinePort();
  // Up to kContactAttempts ENQs, each followed by one read; an EOT or ENQ back counts as contact.
  // Between attempts it waits kContactPauseSeconds in one-second sleeps, so a stop is noticed
  // within a second. No wait follows the last attempt: at most 8 tries with 7 pauses of 17 s.
  for (int attempt = 1; attempt <= kContactAttempts && !Terminated(); ++attempt) {
    bool written = ports_.WriteData(port, false, kLsv2Enq) && ports_.FlushOutput(port);
    ctx_.ConsoleFlush();
    unsigned char b = 0;
    if (written && ports_.ReadChar(port, false, b) && (b == kLsv2Eot || b == kLsv2Enq)) return true;
    if (attempt == kContactAttempts) break;
    for (int s = 0; s < kContactPauseSeconds && !Terminated(); ++s)
      ctx_.SleepWhileRunning(1000);
  }
  return false;
}

bool OkumaLsv2Channel::HandleSlaveTelegram(const std::string& telegram, bool& ok) {
  // substr takes whatever there is of a shorter telegram, so a short one falls through to the base
  // class.
  const std::string code = telegram.substr(0, 4);
  if (code == "PTCM") {
    ok = StartSequence();
  } else if (code == "LIPM") {
    ok = Listing(telegram);
  } else if (code == "PTPM") {
    ok = ProgramFetch(telegram);
  } else if (code == "MCPM") {
    ctx_.ReportStatus(StatusGrid::kMessage, "Filnavnsekvens");
    ok = Lsv2Send("M OK");
  } else if (code == "PRPM") {
    ok = ProgramOffer(telegram);
  } else {
    ctx_.ReportStatus(StatusGrid::kMessage, "Ingen Okuma kommando");
    return Lsv2Channel::HandleSlaveTelegram(telegram, ok);
  }
  // true means the telegram was this class's, whatever ok says.
  return true;
}

void OkumaLsv2Channel::Refuse(const std::string& name, const std::string& why) {
  ctx_.ReportStatus(StatusGrid::kMessage,
                    "Ugyldig filnavn fra maskinen: " + VisibleText(name) + " (" + why + ")");
  ctx_.LogEvent(false,
                "Ugyldig filnavn fra maskinen avvist: " + VisibleText(name) + " (" + why + ")");
}

// Three steps, each looking for "T NB": "M RT", then "R CM00" with the machine directory, then "T
// FD". Any other reply ends the sequence early but still returns true; only a failed send or
// receive returns false.
bool OkumaLsv2Channel::StartSequence() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Okuma oppstartssekvens");
  std::string reply;
  if (!Lsv2Send("M RT") || !Lsv2Receive(reply)) return false;
  if (reply != "T NB") return true;
  if (!Lsv2Send("R CM00" + ctx_.MachineDirectory()) || !Lsv2Receive(reply)) return false;
  if (reply != "T NB") return true;
  if (!Lsv2Send("T FD") || !Lsv2Receive(reply)) return false;
  if (reply == "M OK") ctx_.ReportStatus(StatusGrid::kMessage, "Oppstartssekvens slutt");
  return true;
}

bool OkumaLsv2Channel::Listing(const std::string& telegram) {
  const OkumaListRequest request = ParseOkumaListRequest(std::string_view(telegram).substr(4));
  // A pattern with a problem is refused with "M NP" before anything on disk is read.
  if (std::string why = OkumaPatternProblem(request.pattern); !why.empty()) {
    Refuse(request.pattern, why);
    Lsv2Send("M NP");
    return false;
  }
  // A pattern without '*' names one file, and that file must exist before any listing is made.
  const bool single = request.pattern.find('*') == std::string::npos;
  if (single) {
    ctx_.ReportStatusNow(StatusGrid::kFileName, request.pattern);
    if (!HostFs::FileExists(ctx_.MachineDirectory() + request.pattern)) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Filsjekk, filen eksisterer ikke");
      return Lsv2Send("M NP");
    }
  }
  // The listing is made before the control is told to expect it, so a
  // directory that cannot be read is answered as an empty one is not.
  OkumaListing listing;
  if (!BuildOkumaListing(ctx_.MachineDirectory(), request, files_.TempPrefix() + "Lipm",
                         kListingBytes, listing)) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Sending av kataloginnhold feilet");
    ctx_.LogNote(true, "Kan ikke lese katalogen " + ctx_.MachineDirectory());
    Lsv2Send("M NP");
    return false;
  }
  std::string reply;
  if (!Lsv2Send("M RT") || !Lsv2Receive(reply)) return false;
  // A reply beginning "T BD" ends the exchange without the listing and counts as success.
  if (reply.starts_with("T BD")) return true;
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender kataloginnhold");
  ctx_.ReportStatusNow(StatusGrid::kFileName, request.pattern);
  // listing.cut means entries were left out to fit kListingBytes; the note gives how many lines
  // went.
  if (listing.cut)
    ctx_.LogNote(false, "Katalogen er kuttet til det ett telegram rommer: " +
                            std::to_string(listing.lines) + " linjer sendt");
  // "DIPM" with the listing must be answered "T NB"; then "T FD" goes out, and the reply to it is
  // received but not checked.
  bool ok = Lsv2Send("DIPM" + listing.text) && Lsv2Receive(reply) && reply == "T NB" &&
            Lsv2Send("T FD") && Lsv2Receive(reply);
  ctx_.ReportStatusNow(StatusGrid::kMessage,
                       ok ? "Kataloginnhold sendt" : "Sending av kataloginnhold feilet");
  return ok;
}

bool OkumaLsv2Channel::ProgramFetch(const std::string& telegram) {
  // A refused name and a file that cannot be opened are both answered "M NR".
  if (!NameFromControl(NameAfterCode(telegram)) || !OpenForSending("Filen eksisterer ikke")) {
    Lsv2Send("M NR");
    return false;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender programkjerne");
  std::string reply;
  // "M RT" must get "T NB"; then the program blocks go under kProgramCode, and the control must
  // answer "M OK".
  bool ok = Lsv2Send("M RT") && Lsv2Receive(reply) && reply == "T NB" &&
            SendProgramLines(kProgramCode) && Lsv2Receive(reply) && reply == "M OK";
  if (ok)
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  else
    ctx_.ReportStatus(StatusGrid::kMessage, "Overf\xF8ring avbrutt");
  // Once the file is open it is closed on every path, and a failed close turns success into
  // failure.
  if (!files_.CloseFile()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lukking av fil");
    ok = false;
  }
  return ok;
}

bool OkumaLsv2Channel::ProgramOffer(const std::string& telegram) {
  if (!NameFromControl(NameAfterCode(telegram))) {
    Lsv2Send("M NR");
    return false;
  }
  // Characters 2 and 3 of the telegram give the block code, e.g. "PRPM..." gives "PM". "M RR"
  // takes the offer, and "M OK" follows only when the blocks arrived.
  return Lsv2Send("M RR") && ReceiveProgramLines(telegram.substr(2, 2)) && Lsv2Send("M OK");
}

}  // namespace tavo
