/*
 * Runs a part-number dialog in front of an ordinary tape reception. Receive looks at the first
 * byte: anything but "!" is pushed back and handled by TapeReaderChannel, while "!" starts the
 * dialog. In the dialog a command letter is read, answered with a prompt, and ReadPartName
 * collects and checks the typed part number, leaving it in partName_. HybridSend or HybridReceive
 * then moves the program line by line with a ">" handshake. Say, ReadPartName and the transfers
 * set lastIoFailed_ on a port failure, and Receive reads that flag to report an aborted reception.
 */
#include "protocols/hybrid/hybrid.h"

#include "channels/base/status_grid.h"
#include "core/control_chars.h"
#include "core/host_fs.h"
#include "core/path_text.h"

namespace tavo {
namespace {

// ETX closes every prompt. EOT, CR, "!" and DC2 end a typed part number, and BS and SUB erase its
// last character. A SUB at the start of an upload line ends the upload.
constexpr unsigned char kEtx = 0x03, kEot = 0x04, kBs = 0x08, kDc2 = 0x12, kSub = 0x1A;
constexpr char kDownloadReady[] = "Ready To Send*";
constexpr char kUploadReady[] = "Ready To Receive*>";

// Maps the command letter to its prompt text. An unknown letter still gets a prompt, the "Error"
// one, and the dialog goes on to read a part number after it.
std::string Prompt(unsigned char letter) {
  std::string what;
  switch (letter) {
    case 'R':
      what = "Upload Part";
      break;
    case 'S':
      what = "Download Part";
      break;
    case 'T':
      what = "Filnavn";
      break;
    default:
      what = "Error";
  }
  // For example, letter 'R' gives CR LF "Upload Part # " followed by ETX.
  return "\r\n" + what + " # " + static_cast<char>(kEtx);
}

std::string NewPartPrompt() {
  return std::string("\r\nNEW PART # ") + static_cast<char>(kEtx);
}

std::string NotFoundPrompt(const std::string& name) {
  return name + " FILE NOT FOUND, PART # " + static_cast<char>(kEtx);
}

}  // namespace

PartNumberDialogChannel::PartNumberDialogChannel(int machine, ChannelLinks links,
                                                 std::string section)
    : TapeReaderChannel(machine, std::move(links), std::move(section)) {}

// A failed write or flush sets lastIoFailed_, so Receive reports the reception as aborted even
// when the caller only breaks out of its loop.
bool PartNumberDialogChannel::Say(std::string_view text) {
  ComPort& port = MachinePort();
  bool ok = ports_.WriteString(port, text, false) && ports_.FlushOutput(port);
  if (!ok) lastIoFailed_ = true;
  return ok;
}

ReceptionReply PartNumberDialogChannel::Receive() {
  ReceptionReply reply;
  // Both the flag and the file analysis are reset for each reception, because the dialog paths
  // below only ever set the flag to true.
  lastIoFailed_ = false;
  files_.ResetAnalysis();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar data");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  ComPort& port = MachinePort();
  unsigned char b;
  // The first byte is read with the full wait. Silence returns a default reply, after the aborted
  // status is shown.
  if (!ports_.ReadChar(port, true, b)) {
    lastIoFailed_ = true;
  } else if (b != '!') {
    // The byte is put back so that the tape reader sees the stream from its first byte.
    ports_.PushBack(port, b);
    return TapeReaderChannel::Receive();
  } else {
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar Hybrid Filnavn");
    PartName part;
    // Each pass reads one command letter. A part number that ends with "!" sets again, so the next
    // pass reads a new letter.
    do {
      unsigned char letter;
      if (!ports_.ReadChar(port, true, letter)) {
        lastIoFailed_ = true;
        break;
      }
      bool written = Say(Prompt(letter));
      ctx_.LogEndLine();
      if (!written) break;
      // Only 'S' is checked as a download. Every other letter, 'T' and unknown letters included,
      // goes through the upload checks in ReadPartName, but a transfer starts only for 'S' or 'R'.
      part = ReadPartName(letter == 'S');
      if (part.ok && letter == 'S') {
        HybridSend();
        break;
      }
      if (part.ok && letter == 'R') {
        reply.acknowledge = HybridReceive();
        break;
      }
      if (part.dc2) {
        // DC2 is put back so the tape reception begins with it, as if the dialog had not happened.
        ports_.PushBack(port, kDc2);
        return TapeReaderChannel::Receive();
      }
    } while (part.again && !Terminated());
  }
  if (lastIoFailed_) ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottak avbrutt");
  ctx_.ConsoleFlush();
  return reply;
}

bool PartNumberDialogChannel::OverwriteAnswered() {
  ComPort& port = MachinePort();
  unsigned char answer = 0;
  bool came = false;
  // Waits through up to kIdleReads full read time-outs for the first byte of the answer, and stops
  // early if the channel is terminated.
  for (int i = 0; i < kIdleReads && !came && !Terminated(); ++i)
    came = ports_.ReadChar(port, true, answer);
  if (!came) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Ikke svar p\xE5 sp\xF8rsm\xE5let om overskriving");
    return false;
  }
  // What the control types after its answer, up to its CR, is read away.
  unsigned char b = answer;
  // Reads away the rest of what the control typed. The loop stops at CR, after kMaxPartNumber
  // bytes, or at the first read that finds nothing waiting.
  for (size_t n = 0; b != '\r' && n < kMaxPartNumber && ports_.ReadChar(port, false, b); ++n) {
  }
  // For example, 'Y' or 'j' allow the overwrite, and 'N', 'n' or '7' refuse it.
  return answer != 'N' && answer != 'n' && answer != '7';
}

PartNumberDialogChannel::PartName PartNumberDialogChannel::ReadPartName(bool download) {
  ComPort& port = MachinePort();
  PartName result;
  bool retry = false;
  do {
    retry = false;
    partName_.clear();
    bool tooLong = false;
    int idle = 0;
    unsigned char last = 0;
    while (!Terminated()) {
      // The loop ends here without a byte read, so last holds an earlier byte and none of ok,
      // again or dc2 can come from a CR, "!" or DC2 ending.
      if (port.sendNow && port.xonXoff) break;  // an XON: the control wants to read
      unsigned char b;
      if (!ports_.ReadChar(port, true, b)) {
        // A timed-out read sets last to a space, so a silent end never counts as a CR, "!" or DC2
        // ending.
        last = ' ';
        // idle counts only reads in a row that found nothing. Any byte resets it to zero.
        if (++idle >= kIdleReads) {
          lastIoFailed_ = true;  // the control stopped typing
          break;
        }
        continue;
      }
      idle = 0;
      last = b;
      if (b == kEot || b == '\r' || b == '!' || b == kDc2) break;
      // Slashes become backslashes. Only digits, '-', '.' and backslash are kept, and every other
      // byte is dropped without notice.
      if (b == '/') b = '\\';
      if ((b >= '0' && b <= '9') || b == '-' || b == '.' || b == '\\') {
        // Characters past kMaxPartNumber are dropped, and tooLong makes the name be refused once
        // CR comes.
        if (partName_.size() < kMaxPartNumber)
          partName_.push_back(static_cast<char>(b));
        else
          tooLong = true;
      } else if ((b == kBs || b == kSub) && !partName_.empty()) {
        partName_.pop_back();
      }
    }
    result.ok = last == '\r';
    result.again = last == '!';
    result.dc2 = last == kDc2;
    // An empty name becomes "0000". A name without an extension (ExtPos 0) gets the configured one
    // appended, so "1234" becomes "1234" followed by ctx_.Extension().
    if (partName_.empty()) partName_ = "0000";
    if (ExtPos(partName_) == 0) partName_ += ctx_.Extension();
    files_.SetCurrentName(partName_);
    // Only a CR ending goes on to the checks. "!", DC2, silence and XON return here with the name
    // already set.
    if (!result.ok) break;
    if (!Say("\r\n")) break;
    // The part number names a program in the machine's directory and
    // nowhere else.
    const std::string path = files_.ResolveDirectory(true, partName_) + partName_;
    // A refused name is reported and the prompt is sent again. retry stays true, and continue goes
    // to the while condition, so the next round reads a fresh name.
    if (tooLong || !files_.Confined(path, download)) {
      ctx_.ReportStatus(StatusGrid::kMessage,
                        tooLong ? "Delenummeret fra maskinen er for langt (over " +
                                      std::to_string(kMaxPartNumber) + " tegn)"
                                : "Ugyldig filnavn fra maskinen: " + partName_);
      ctx_.LogEvent(false, "Ugyldig delenummer fra maskinen avvist: " + partName_);
      retry = true;
      if (!Say(download ? NotFoundPrompt(partName_) : NewPartPrompt())) break;
      continue;
    }
    if (download) {
      if (!HostFs::FileExists(path)) {
        retry = true;
        if (!Say(NotFoundPrompt(partName_))) break;
      } else if (!Say(kDownloadReady)) {
        break;
      }
    } else {
      // An existing upload target is asked about first. A refusal or silence sets retry and sends
      // NEW PART. Otherwise, and for a new file, the control is told to send.
      if (HostFs::FileExists(path)) {
        if (!Say(partName_ + " Exists, Overwrite?, Y OR N " + static_cast<char>(kEtx))) break;
        retry = !OverwriteAnswered();
      }
      if (!Say(retry ? NewPartPrompt() : kUploadReady)) break;
    }
  } while (retry && !Terminated());
  // Any port failure or termination during the dialog cancels the transfer, even after a CR
  // ending.
  if (lastIoFailed_ || Terminated()) result.ok = false;
  ctx_.LogEndLine();
  return result;
}

bool PartNumberDialogChannel::HybridReceive() {
  ComPort& port = MachinePort();
  files_.ResetAnalysis();
  ++receptions_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar Hybrid-data - " + std::to_string(receptions_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen - " + files_.ReceiveBufferPath());
    return false;
  }
  // No gathering between reads: the control waits for ">" before each
  // line, so a pause would stall every line.
  std::string line;
  line.reserve(kMaxLine);
  bool writeOk = true, ended = false, anyLine = false;
  // Empty lines are never written, so a CR LF pair stores one line. Once a write fails, writeOk
  // stays false and the read loop stops.
  auto flushLine = [&] {
    if (line.empty()) return;
    writeOk = files_.WriteLine(line) && writeOk;
    anyLine = true;
    line.clear();
  };
  Bytes span;
  while (writeOk && !ended && !Terminated() && ports_.PeekSpan(port, false, span)) {
    size_t i = 0;
    for (; i < span.size() && writeOk; ++i) {
      const unsigned char b = span[i];
      if (b == '\r' || b == '\n') {
        flushLine();
        // The control waits for ">" before its next line; it goes out
        // with the next read of the line.
        if (b == '\n') ports_.WriteChar(port, true, '>');
        continue;
      }
      // SUB ends the upload only at the start of a line. Inside a line it is stored as data.
      if (b == kSub && line.empty()) {
        ended = true;
        // i is advanced past the SUB so that TakeSpan consumes it with the bytes before it.
        ++i;
        break;
      }
      line.push_back(static_cast<char>(b));
      // A long line is split. For example, 600 bytes without a line end are stored as lines of
      // 250, 250 and 100.
      if (line.size() >= kMaxLine) flushLine();
    }
    // Only the bytes handled are consumed. After a write failure the rest of the span stays in the
    // port.
    ports_.TakeSpan(port, i);
  }
  ports_.FlushOutput(port);
  flushLine();
  ctx_.ConsoleFlush();
  files_.SetCurrentName(partName_);
  // An upload with no SUB that stopped because of termination or a read failure is finished as a
  // cut reception and is not stored here.
  if (!ended && (Terminated() || port.readFailed)) {
    ReceptionReply reply;
    FinishCutReception(Terminated() ? Cut::kStopped : Cut::kLineLost, writeOk, reply);
    return false;
  }
  // Nothing came: the program under that number stays as it is.
  if (!anyLine) {
    files_.CloseFile();
    ctx_.ReportStatusNow(StatusGrid::kStatus, ended ? "Ingen data mottatt" : "Henting avbrutt");
    ctx_.ReportStatus(StatusGrid::kMessage, "Tom overf\xF8ring - " + partName_ + " er ikke endret");
    return false;
  }
  // Lines that arrived without a closing SUB are still stored when every write succeeded, and the
  // status shows the upload as interrupted.
  bool stored = writeOk && files_.StoreNow();
  if (!writeOk) files_.CloseFile();
  if (stored && ended)
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Fil lagret");
  else if (stored)
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Henting avbrutt");
  else
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Feil med filen");
  if (!stored) ctx_.ReportStatus(StatusGrid::kMessage, writeOk ? kStoreFailedText : "Lagringsfeil");
  return stored;
}

void PartNumberDialogChannel::HybridSend() {
  ComPort& port = MachinePort();
  ++sends_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender Hybrid-data - " + std::to_string(sends_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  bool binary = false, exists = false;
  // If the file cannot be opened, the status is shown, the channel sleeps for 3000 ms and returns
  // without sending anything.
  if (!files_.OpenProgramForSending(false, binary, exists)) {
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending feilet");
    ctx_.ReportStatus(StatusGrid::kMessage, "Umulig \xE5 \xE5pne filen " + files_.SentPath());
    Sleep(3000);
    return;
  }
  bool ok = true;
  std::string line;
  while (ok && !files_.ReadFailed() && files_.HasMoreData() && !Terminated()) {
    unsigned char b;
    // Every line waits for the control's ">" using a read that does not wait. No byte, or any
    // other byte, stops the send.
    if (!ports_.ReadChar(port, false, b) || b != '>') {
      ok = false;
      break;
    }
    line.clear();
    // Empty program lines are skipped, and each line goes out with LF only.
    while (line.empty() && files_.HasMoreData() && files_.ReadProgramLine(line)) {
    }
    if (line.empty()) break;
    ok = ports_.WriteString(port, line, false) && ports_.WriteString(port, "\n", false);
  }
  // EndSend learns whether the whole program went out. Data left over or a read failure means the
  // send is reported as aborted and AfterSend is skipped.
  const bool dataLeft = files_.HasMoreData();
  ports_.EndSend(port, !dataLeft);
  ctx_.ConsoleFlush();
  if (dataLeft || files_.ReadFailed()) {
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
  } else {
    ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
    ctx_.ReportStatus(StatusGrid::kStatus, "Fil sendt");
    AfterSend(false);
  }
  if (!files_.CloseFile()) ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lukke filen");
}

}  // namespace tavo
