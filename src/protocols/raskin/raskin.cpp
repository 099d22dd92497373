/*
 * Runs a Raskin control's operator-started transfers inside TapeChannel's loop, which calls
 * ChannelStarted once and SendRequested or FetchRequested on a request. A send opens the file,
 * checks that the control answers "R" with DLE "7", then writes each program line and waits for
 * the same answer before the next one, ending with EOT. A fetch writes the request and then sends
 * DLE "7" once for each line it reads until a line ends with EOT. A fetch that gets no lines
 * changes nothing, and one cut off before EOT is kept aside and never stored over the program.
 */
#include "protocols/raskin/raskin.h"


#include "channels/base/status_grid.h"
#include "core/host_fs.h"
#include "core/path_text.h"

namespace tavo {
namespace {

// Ends every send, complete or not, and marks a fetch's last answer.
constexpr unsigned char kEot = 0x04;
// Written as two literals so that "7" is not read as a third hex digit of the \x10 escape.
constexpr std::string_view kLineAck =
    "\x10"
    "7";
// The longest answer the control's handshake may bring before it is no
// answer at all.
constexpr size_t kMaxHandshake = 64;

// Digits only, with at least one that is not 0: "0042" gives true; "000", "" and "12a" give false.
bool IsPositiveNumber(const std::string& text) {
  if (text.empty()) return false;
  bool nonZero = false;
  for (char c : text) {
    // Sets the name "PC," is put in front of, and for "1.5" this gives false because of the dot.
    if (c < '0' || c > '9') return false;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}

}  // namespace

RaskinChannel::RaskinChannel(int machine, ChannelLinks links, std::string section)
    : TapeChannel(machine, std::move(links), std::move(section)) {}

// Only the last extension goes. "123.NC" gives "PC,123\r", "O12.H" gives "O12\r", "000.NC" gives
// "000\r" and "A.B.C" gives "A.B\r".
std::string RaskinChannel::FetchRequest(const std::string& fileName) {
  std::string name = ExtractFileName(fileName);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return (IsPositiveNumber(name) ? "PC," + name : name) + "\r";
}

// E.g. "%$O12 ab" gives "O12": the space and the lower-case letters are dropped, and so is a
// second "$".
std::string RaskinChannel::NameInReply(std::string_view line) {
  size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return {};
  std::string name;
  for (char c : line.substr(dollar + 1))
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_') name += c;
  return name;
}

// Keeps ports_ from adding its own line-end bytes, so each line goes out with the single CR that
// SendRequested puts after it.
void RaskinChannel::ChannelStarted() {
  // Line ends go as the program has them: the control takes CR alone.
  MachinePort().eob.clear();
}

// The status shows at once; the message goes through ReportStatus.
void RaskinChannel::Failed(const std::string& status, const std::string& message) {
  ctx_.ReportStatusNow(StatusGrid::kStatus, status);
  ctx_.ReportStatus(StatusGrid::kMessage, message);
}

// E.g. a stray "X" before DLE "7" makes got "X\x107", which never equals expected, so the loop
// reads on until the read fails and the result is false.
bool RaskinChannel::SendAndAwait(std::string_view text, std::string_view expected) {
  ComPort& port = MachinePort();
  if (!ports_.WriteString(port, text, true)) return false;
  ctx_.ConsoleFlush();
  std::string got;
  unsigned char b = 0;
  while (got != expected && !Terminated() && ports_.ReadChar(port, false, b)) {
    // Anything before the answer makes it no answer; keep reading until the
    // control is quiet so that nothing of it is taken for the next one.
    if (got.size() < kMaxHandshake) got.push_back(static_cast<char>(b));
  }
  return got == expected;
}

// A failed write returns ok and end both false. Neither CR nor EOT is kept in the line, so a lone
// EOT gives ok false with end true.
RaskinChannel::LineAnswer RaskinChannel::SendAndReadLine(std::string_view text) {
  ComPort& port = MachinePort();
  LineAnswer answer;
  if (!ports_.WriteString(port, text, true)) return answer;
  ctx_.ConsoleFlush();
  unsigned char b = 0;
  while (!Terminated() && ports_.ReadChar(port, false, b)) {
    if (b == '\r') break;
    if (b == kEot) {
      answer.end = true;
      break;
    }
    answer.line.push_back(static_cast<char>(b));
    // A line longer than any program line is cut here; the rest comes as
    // the next line.
    if (answer.line.size() >= ProgramFiles::kMaxLineLength) break;
  }
  answer.ok = !answer.line.empty();
  return answer;
}

void RaskinChannel::SendRequested() {
  ComPort& port = MachinePort();
  // Counts every attempt, failed ones included, as the status text shows.
  ++sendCount_;
  bool binary = false;
  std::string message, kind;
  const bool open = files_.OpenForSending(false, false, false, false, false, binary, message, kind);
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender til Raskin - " + std::to_string(sendCount_));
  // A program that is not there is said before the control is bothered.
  if (!open) {
    Failed("Sending avbrutt", "Umulig \xE5 \xE5pne filen " + files_.FileNameField());
    return;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sjekker om CNC er klar");
  // The file was opened above, so a control that does not answer closes it here.
  if (!SendAndAwait("R\r", kLineAck)) {
    files_.CloseFile();
    Failed("Sending avbrutt", "Fikk ikke kontakt med CNC");
    return;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender programkjerne");
  bool ok = true;
  std::string line;
  while (ok && files_.HasMoreData() && !Terminated()) {
    if (!files_.ReadProgramLine(line)) break;
    // The single CR after each line is the whole line end, since ChannelStarted emptied the port's
    // own.
    ok = SendAndAwait(line + "\r", kLineAck);
  }
  // Whole only when every line was acknowledged, none is left and the file read without error.
  const bool complete = ok && !files_.HasMoreData() && !files_.ReadFailed();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending slutt");
  ctx_.ReportStatus(StatusGrid::kMessage, complete ? "" : "Overf\xF8ring avbrutt");
  if (complete) {
    ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
    AfterSend(false);
  } else {
    ctx_.SetNoteResult(TransferResult::kCut);
  }
  files_.CloseFile();
  // EOT goes out after any send that got past the readiness check.
  ports_.WriteChar(port, true, kEot);
  ports_.FlushOutput(port);
}

void RaskinChannel::FetchRequested() {
  ComPort& port = MachinePort();
  const std::string field = files_.FileNameField();
  files_.SetCurrentName(field);
  const std::string request = FetchRequest(field);
  ++fetchCount_;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Henter fra Raskin - " + std::to_string(fetchCount_));
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sjekker om CNC er klar");
  // Counts the received bytes: each line plus its CR.
  port.byteCount = 0;
  LineAnswer answer;
  // The request is written first, then DLE "7" asks for the first line; a failed write leaves the
  // answer empty, which fails below.
  if (ports_.WriteString(port, request, true)) answer = SendAndReadLine(kLineAck);
  // A lone EOT passes here, and the check on any below reports it as no data.
  if (!answer.ok && !answer.end) {
    Failed("Sending avbrutt", "Fikk ikke kontakt med CNC");
    return;
  }
  // The name in the reply is used only when the name field did not give one.
  if (!files_.Names().nameFromField) {
    std::string name = NameInReply(answer.line);
    if (!name.empty()) files_.SetCurrentNameExt(name);
  }
  if (!files_.OpenReceiveBuffer()) {
    Failed("Henting avbrutt",
           "Umulig \xE5 \xE5pne filen: " + HostFs::ShownPath(files_.ReceiveBufferPath()));
    return;
  }
  bool writeOk = true, any = false;
  while (answer.ok && !answer.end && writeOk && !Terminated()) {
    writeOk = files_.WriteLine(answer.line);
    port.byteCount += static_cast<std::int64_t>(answer.line.size()) + 1;
    any = true;
    answer = SendAndReadLine(kLineAck);
  }
  ctx_.ConsoleFlush();
  if (!writeOk) {
    files_.CloseFile();
    Failed("Henting avbrutt", "Lagringsfeil");
    return;
  }
  if (!any) {
    // Nothing but the end: the program under that name stays as it is.
    files_.CloseFile();
    Failed("Ingen data mottatt", files_.CurrentName() + " er ikke endret");
    return;
  }
  if (!answer.end) {
    // Cut off before its end: kept aside, never stored over the program.
    ctx_.MarkNoteCut();
    files_.CloseFile();
    const std::string kept = files_.KeepReceived("henting avbrutt");
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Henting avbrutt");
    ctx_.ReportStatus(StatusGrid::kMessage, kept.empty() ? "Overf\xF8ring avbrutt"
                                                         : "Overf\xF8ring avbrutt - lagret som " +
                                                               HostFs::ShownPath(kept));
    return;
  }
  if (!files_.StoreNow()) {
    Failed("Henting avsluttet", kStoreFailedText);
    return;
  }
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Data lagret");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
}

}  // namespace tavo
