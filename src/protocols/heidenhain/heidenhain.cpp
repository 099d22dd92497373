/*
 * Drives the Heidenhain line protocol on a machine port. Receive drops stray protocol bytes and
 * sends program text to the line reception. SOH or ESC starts a command chain in which RunCommand,
 * EscCommand, ReceiveFromControl and SendToControl may each return a Pending: the SOH or ESC the
 * control sent early, and any block already read. The next command then runs without losing those
 * bytes. Blocks go out through FrameBlock and come in through BlockReader with ACK/NAK retries.
 * fileType_ and currentDirectory_ persist across commands and steer every path built from a
 * control name.
 */
#include "protocols/heidenhain/heidenhain.h"

#include <algorithm>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "core/path_text.h"
#include "core/win1252.h"
#include "programs/line_sorter.h"
#include "protocols/heidenhain/command_parser.h"

namespace tavo {

using namespace heidenhain;

namespace {

// Bytes that end the wait for the control's answer to a block.
bool IsReply(unsigned char b) {
  // SendBlock and its wait stop on any of these bytes as the control's answer; XOFF counts only
  // when the wait does not skip it.
  return b == kSoh || b == kEtx || b == kEot || b == kAck || b == kCr || b == kXoff || b == kNak ||
         b == kEsc;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Attempts at one block from the control, and at one line to it.
constexpr int kBlockAttempts = 5, kMeasuringAttempts = 3600, kLineAttempts = 5;
// Lines searched for the program's start line when StartSjekk is on.
constexpr int kStartLines = 25;

}  // namespace

HeidenhainChannel::HeidenhainChannel(int machine, ChannelLinks links, std::string section)
    : LineProtocolChannel(machine, std::move(links), std::move(section)) {
  const SectionSettings& set = ctx_.Settings();
  xoffBreak_ = set.Bool("XoffBrudd");
  startCheck_ = set.Bool("StartSjekk");
  endCheck_ = set.Bool("EndSjekk");
  lineCheck_ = set.Bool("LinjeSjekk");
  message_ = set.Bool("Melding");
  meMode_ = set.Bool("MEModus");
  measuring_ = set.Bool("Maaling");
  subdirectories_ = set.Bool("UnderKataloger");
  std::string ext = set.Upper("DefaultExt");
  // A DefaultExt of exactly one letter sets the default type; any other length, empty included,
  // gives 'H'.
  defaultExt_ = ext.size() == 1 ? ext[0] : 'H';
  fileType_ = defaultExt_;
  // D commands may move currentDirectory_, but startDirectory_ stays as the place to return to.
  startDirectory_ = currentDirectory_ = ctx_.MachineDirectory();
}

std::string HeidenhainChannel::ExtSuffix(char type) const {
  // Type '%' is handled as type 'D'.
  if (type == '%') type = 'D';
  if (type == defaultExt_) return ctx_.Extension();
  const std::string& ext = ctx_.Extension();
  // Another type takes the place of the default letter: extension ".HNC" (size 4) and type 'T'
  // gives ".T" + "NC" = ".TNC", and ".H" (size 2) gives ".T".
  size_t from = ext.size() == 2 || ext.size() >= 4 ? 2 : 1;
  return std::string(".") + type + (ext.size() > from ? ext.substr(from) : "");
}

bool HeidenhainChannel::IsToolFile() const {
  // Type 'T' or a name taken from the field makes a tool file, but only while tool handling is
  // configured.
  return (fileType_ == 'T' || nameFromField_) && !files_.Tools().None();
}

// ---- names ----

std::string HeidenhainChannel::CheckedPath(const std::string& name, bool forSending,
                                           std::string& path) const {
  // max(1, ...) keeps the length bound at least 1 even when maxLength is zero or negative.
  std::string why = NameProblem(name, static_cast<size_t>(std::max(1, files_.Names().maxLength)));
  if (!why.empty()) return why;
  path = currentDirectory_ + name + ExtSuffix(fileType_);
  // path is already filled when Confined refuses it.
  if (!files_.Confined(path, forSending)) return "utenfor maskinens kataloger";
  return {};
}

void HeidenhainChannel::Refused(const std::string& name, const std::string& why) {
  ctx_.ReportStatus(StatusGrid::kMessage,
                    "Ugyldig filnavn fra maskinen: " + VisibleText(name) + " (" + why + ")");
  ctx_.LogEvent(false,
                "Ugyldig filnavn fra maskinen avvist: " + VisibleText(name) + " (" + why + ")");
}

std::string HeidenhainChannel::SetNameFromControl(const std::string& given, bool forSending) {
  // Leading spaces are stripped; an all-space name becomes empty, since npos is clamped to the
  // size.
  std::string name = given.substr(std::min(given.find_first_not_of(' '), given.size()));
  nameFromField_ = false;
  // Only "0", with tool handling on and type 'H', skips the path check and takes the operator's
  // field instead.
  if (name == "0" && !files_.Tools().None() && fileType_ == 'H') {
    // The operator's name in the file-name field stands for "0".
    std::string field = files_.FileNameField();
    size_t dot = ExtPos(field);
    std::string plain = dot == 0 ? field : field.substr(0, dot - 1);
    // A field name other than "0" marks the name as from the field, which makes IsToolFile true.
    nameFromField_ = plain != "0";
    files_.SetCurrentName(plain + ExtSuffix(fileType_));
    return {};
  }
  std::string path;
  std::string why = CheckedPath(name, forSending, path);
  if (!why.empty()) {
    Refused(name, why);
    return why;
  }
  // In the machine's own directory the name is shown plainly.
  files_.SetCurrentName(currentDirectory_ == ctx_.MachineDirectory() ? name + ExtSuffix(fileType_)
                                                                     : path);
  // The machine flag is set only for an accepted name; a refused name leaves the current name as
  // it was.
  files_.nameFromMachine_ = true;
  return {};
}

// ---- blocks ----

HeidenhainChannel::Block HeidenhainChannel::ReceiveBlock(bool restart) {
  ComPort& port = MachinePort();
  // Without restart, bytes already fed stay in the reader, as RunCommand does with the SOH it has
  // read.
  if (restart) reader_.Restart();
  while (!Terminated()) {
    unsigned char b;
    if (!ports_.ReadChar(port, false, b)) break;
    // XON and XOFF never reach the reader.
    if (b == kXon || b == kXoff) continue;
    switch (reader_.Feed(b)) {
      case BlockReader::Step::kMore:
        continue;
      case BlockReader::Step::kEnd: {
        Block end{Block::kEnd, {}, reader_.EndByte()};
        unsigned char next;
        // After ETX one more byte is read; an EOT or SOH right behind it replaces the end byte so
        // the caller sees the next command, and any other byte read here is not pushed back.
        if (end.end == kEtx && ports_.ReadChar(port, false, next) && (next == kEot || next == kSoh))
          end.end = next;
        return end;
      }
      case BlockReader::Step::kGood:
        // The ACK goes out before the block is returned.
        ports_.WriteChar(port, false, kAck);
        ports_.FlushOutput(port);
        return {Block::kData, reader_.Data(), 0};
      case BlockReader::Step::kBad:
        if (reader_.Overflowed())
          ctx_.ReportStatusNow(StatusGrid::kMessage, "Blokken fra maskinen er lengre enn " +
                                                         std::to_string(kMaxBlock) + " tegn");
        ports_.WriteChar(port, false, kNak);
        ports_.FlushOutput(port);
        return {Block::kNak, {}, 0};
    }
  }
  // A read failure or a stop clears the reader and returns a default Block.
  reader_.Restart();
  return {};
}

HeidenhainChannel::Block HeidenhainChannel::ReceiveBlockRetry(bool restart) {
  // Only NAKed blocks are retried: 5 times, or 3600 with Maaling on when the block starts afresh;
  // any other outcome ends the loop.
  int attempts = measuring_ && restart ? kMeasuringAttempts : kBlockAttempts;
  Block block;
  for (int i = 0; i < attempts && !Terminated(); ++i) {
    // Later attempts always restart, since a NAKed block's data is dropped.
    block = ReceiveBlock(i == 0 ? restart : true);
    if (block.kind != Block::kNak) break;
  }
  // One trailing space, as FrameBlock may add, is dropped; the size check keeps the leading STX or
  // SOH, so STX "L 1 " becomes STX "L 1".
  if (block.kind == Block::kData && block.data.size() > 1 && block.data.back() == ' ')
    block.data.pop_back();
  return block;
}

bool HeidenhainChannel::SendBlock(const std::string& block, bool interruptible, bool giveUp,
                                  unsigned char& reply) {
  ComPort& port = MachinePort();
  reply = 0;
  bool written = true, interrupted = false;
  // Before each byte a waiting reply byte is polled, and a reply ends the write at once.
  if (interruptible) {
    for (char c : block) {
      unsigned char in;
      if (ports_.PollChar(port, in) && IsReply(in)) {
        reply = in;
        interrupted = true;
        break;
      }
      if (!ports_.WriteChar(port, false, static_cast<unsigned char>(c))) {
        written = false;
        break;
      }
    }
  } else {
    CharSet resume;
    resume.set(kXon);
    // The non-interruptible write waits on XON as its resume character.
    written = ports_.WriteStringWait(port, block, resume);
    if (!written) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Linjesending feilet");
      // With giveUp the wait below makes a single read, answer or not.
      giveUp = true;
    }
  }
  // Only a complete, uninterrupted write is flushed.
  if (written && !interrupted) written = ports_.FlushOutput(port);
  if (!interrupted) {
    // Waits for the answer: the control may take its time, so only a stop
    // of the channel, a lost line or give-up ends the wait without one.
    int reads = 0;
    bool shown = false;
    while (!Terminated() && !port.lost && port.IsOpen()) {
      unsigned char in;
      bool got = ports_.ReadChar(port, false, in);
      // After 10 reads a waiting message is shown once; it is cleared when the wait ends.
      if (++reads == 10) {
        ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 ACK");
        shown = true;
      }
      // XON is always skipped; XOFF is skipped unless XoffBrudd is on, in which case it ends the
      // wait as a reply.
      if (got && (in == kXon || (in == kXoff && !xoffBreak_))) continue;
      if (got && IsReply(in)) {
        reply = in;
        break;
      }
      if (giveUp) break;
    }
    if (shown) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  }
  // The end of the logged line is written only when the block went out.
  if (written) ctx_.LogEndLine();
  return written;
}

bool HeidenhainChannel::SendLineBlock(bool interruptible, bool giveUp, const std::string& text,
                                      unsigned char& reply) {
  // The block is framed once and resent unchanged on each attempt.
  const std::string block = FrameBlock(text, lineCheck_);
  reply = 0;
  for (int i = 0; i < kLineAttempts && !Terminated(); ++i) {
    if (!SendBlock(block, interruptible, giveUp, reply)) return false;
    // Any reply other than none or NAK ends the attempts. After five NAKs or silent waits the
    // result is still true, and reply keeps its last value for the caller.
    if (reply != 0 && reply != kNak) return true;
  }
  return true;
}

bool HeidenhainChannel::SendEnd(unsigned char& reply) {
  ComPort& port = MachinePort();
  reply = 0;
  ports_.WriteChar(port, false, kEtx);
  ports_.FlushOutput(port);
  unsigned char in;
  // The first byte other than XON or XOFF is taken as the answer to ETX.
  while (!Terminated() && ports_.ReadChar(port, true, in)) {
    if (in == kXon || in == kXoff) continue;
    reply = in;
    break;
  }
  // EOT or SOH counts as accepted; with EndSjekk on, any answer or none does.
  return reply == kEot || reply == kSoh || endCheck_;
}

// ---- the command loop ----

ReceptionReply HeidenhainChannel::Receive() {
  ReceptionReply reply;
  ComPort& port = MachinePort();
  const bool xonStart = port.xonStart;
  // xonStart is cleared for command handling and restored on each way out; the text path restores
  // it before delegating.
  port.xonStart = false;
  unsigned char b;
  while (!Terminated() && ports_.ReadChar(port, true, b)) {
    // Stray protocol bytes between commands are dropped.
    if (b == kXon || b == kXoff || b == kEtx || b == kEot || b == kAck || b == kNak) continue;
    if (b != kSoh && b != kEsc) {
      // Plain program text: the line reception takes it.
      port.xonStart = xonStart;
      ports_.PushBack(port, b);
      return LineProtocolChannel::Receive();
    }
    ctx_.ReportStatusNow(StatusGrid::kStatus, "Mottar Heidenhain-kommando");
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
    ports_.SetNullStrip(port, false);
    std::optional<Pending> pending = Pending{b, {}};
    // Each command may return the one the control already began, so commands chain until none is
    // pending or the channel stops.
    while (pending && !Terminated())
      pending = RunCommand(std::move(*pending));
    ports_.SetNullStrip(port, true);
  }
  port.xonStart = xonStart;
  return reply;
}

std::optional<HeidenhainChannel::Pending> HeidenhainChannel::RunCommand(Pending pending) {
  if (pending.byte == kEsc) return EscCommand();
  if (pending.byte != kSoh) return std::nullopt;
  Block block;
  // A block the previous command already read is used as it is instead of being read again.
  if (!pending.block.empty()) {
    block = {Block::kData, pending.block, 0};
  } else {
    // The SOH came already: it stays the block's first byte.
    reader_.Restart();
    reader_.Feed(kSoh);
    block = ReceiveBlockRetry(false);
  }
  // SOH as the end byte means the control began another command right after ETX.
  if (block.kind == Block::kEnd && block.end == kSoh) return Pending{kSoh, {}};
  if (block.kind != Block::kData) return std::nullopt;
  CommandBlock command;
  if (block.data.size() > 2 && ParseCommandBlock(block.data, command)) {
    // The type letter is kept for all later path building, including ExtSuffix.
    fileType_ = command.type;
    if (command.letter == 'A') return ReceiveFromControl(command.name);
    if (command.letter == 'E') return SendToControl(command.name);
    ctx_.ReportStatus(StatusGrid::kMessage, "Feiltelegram: " + VisibleText(block.data));
    return std::nullopt;
  }
  ctx_.ReportStatus(StatusGrid::kMessage, "Linjest\xF8y: " + VisibleText(block.data));
  return std::nullopt;
}

// ---- the control sends a program ----

std::optional<HeidenhainChannel::Pending> HeidenhainChannel::ReceiveFromControl(
    const std::string& name) {
  ComPort& port = MachinePort();
  files_.ResetAnalysis();
  ++receptions_;
  port.byteCount = 0;
  // A refused name does not stop the reception: the data is still read and later kept aside.
  const std::string refused = SetNameFromControl(name, false);
  ctx_.ReportStatusNow(StatusGrid::kStatus,
                       "Mottar Heidenhainprogram - " + std::to_string(receptions_));
  if (refused.empty()) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  if (!files_.OpenReceiveBuffer()) {
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Umulig \xE5 \xE5pne filen: " + files_.ReceiveBufferPath());
    return std::nullopt;
  }
  bool writeOk = true, complete = false, endLine = false, first = true;
  // The control may begin its next command (SOH) at once, its block read
  // already or not.
  bool nextCommand = false;
  std::string nextBlock;
  while (writeOk && !complete && !Terminated()) {
    Block block = ReceiveBlockRetry(true);
    // STX blocks are program lines; the STX is dropped before writing.
    if (block.kind == Block::kData && block.data[0] == static_cast<char>(kStx)) {
      std::string line = block.data.substr(1);
      writeOk = files_.WriteLine(line);
      // The end line is only noted; reception goes on until ETX or EOT.
      if (IsEndLine(line, first)) endLine = true;
      first = false;
    } else if (block.kind == Block::kData && block.data[0] == static_cast<char>(kSoh)) {
      // The control began its next command at once.
      complete = true;
      nextCommand = true;
      nextBlock = block.data;
    } else if (block.kind == Block::kEnd) {
      complete = true;
      if (block.end == kSoh) nextCommand = true;
    } else if (block.kind != Block::kData) {
      // A failed read after the end line still counts as the whole program.
      if (block.kind == Block::kFailed && endLine) complete = true;
      break;
    }
  }
  ctx_.ConsoleFlush();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Overf\xF8ring avsluttet");
  // The store comes first: the control hears "FIL LAGRET" only once the
  // program is in place.
  bool stored = false;
  if (!writeOk) {
    files_.CloseFile();
    ctx_.LogNotice("Heidenhainprogrammet " + files_.CurrentName() + " kunne ikke skrives til " +
                   HostFs::ShownPath(files_.ReceiveBufferPath()) + " - ingenting lagret");
    ctx_.ReportStatus(StatusGrid::kMessage, "Lagringsfeil");
  } else if (!refused.empty() || !complete) {
    files_.CloseFile();
    // Nothing that came is lost: it is kept where the row says.
    std::string kept = files_.KeepReceived(!refused.empty() ? "ugyldig filnavn fra maskinen"
                                                            : "ufullstendig mottak");
    std::string where = kept.empty() ? "" : " - lagret som " + HostFs::ShownPath(kept);
    ctx_.ReportStatus(StatusGrid::kMessage,
                      (!refused.empty() ? "Ugyldig filnavn fra maskinen: " + VisibleText(name) +
                                              " (" + refused + ")"
                                        : std::string("Program forkastet")) +
                          where);
  } else if (first) {
    // No line came: an empty program never replaces one on disk.
    files_.CloseFile();
    ctx_.ReportStatus(StatusGrid::kMessage, "Tomt program - ikke lagret");
  } else if (IsToolFile()) {
    stored = files_.CloseFile() && files_.StoreToolData();
    ctx_.ReportStatus(StatusGrid::kMessage,
                      stored ? "Verkt\xF8yfil lagret" : "Lagring av verkt\xF8yfil feilet");
  } else {
    stored = files_.StoreNow();
    // A store that succeeds but whose name was rejected counts as not stored, and no further
    // message is given here.
    if (stored && files_.NameRejected()) stored = false;
    if (!stored && !files_.NameRejected())
      ctx_.ReportStatus(StatusGrid::kMessage, "Lagringsfeil - renaming");
    if (stored) ctx_.ReportStatus(StatusGrid::kMessage, "Program lagret");
  }
  // No message goes out when the control has already begun its next command, so it is not sent
  // into that command.
  if (message_ && !Terminated() && !nextCommand) {
    unsigned char reply = 0;
    // giveUp makes a single read for the answer; an SOH there chains the next command.
    SendLineBlock(true, true, stored ? "FIL LAGRET" : "LAGRING FEILET", reply);
    if (reply == kSoh) nextCommand = true;
  }
  if (!nextCommand) return std::nullopt;
  // nextBlock is empty when only an SOH was seen, and RunCommand then reads the block itself.
  return Pending{kSoh, std::move(nextBlock)};
}

bool HeidenhainChannel::IsEndLine(const std::string& line, bool first) const {
  // The first line never counts, and only EndSjekk enables the check; "END PGM 1 MM" or "%1 G71"
  // matches.
  if (first || !endCheck_) return false;
  std::string upper = AnsiUpper(line);
  return (Contains(upper, "END") && (Contains(upper, "PGM") || Contains(upper, "TOOL"))) ||
         (Contains(upper, "%") && Contains(upper, "G7"));
}

// ---- the control asks for a program ----

HeidenhainChannel::NextLine HeidenhainChannel::NextSendLine(bool first, std::string& line,
                                                            bool& endLine) {
  endLine = false;
  auto next = [&]() -> NextLine {
    do {
      if (!files_.ReadProgramLine(line))
        return files_.ReadFailed() ? NextLine::kReadFailed : NextLine::kEnd;
    } while (line.empty());
    if (line == "\x03" || line == "\x04") return NextLine::kEnd;
    return NextLine::kLine;
  };
  NextLine r = next();
  if (r != NextLine::kLine) return r;
  // With StartSjekk, up to 25 lines (the first included) are searched for the start line; lines
  // before it are never sent.
  if (first && startCheck_) {
    auto isStart = [&] {
      std::string upper = AnsiUpper(line);
      return Contains(upper, "BEGIN") || (Contains(upper, "%") && Contains(upper, "G7"));
    };
    int read = 1;
    while (!isStart()) {
      if (read >= kStartLines || (r = next()) != NextLine::kLine) {
        // A read failure is returned as such rather than as a missing start line.
        if (r == NextLine::kReadFailed) return r;
        ctx_.ReportStatus(StatusGrid::kMessage, "StartSjekk: Programnavn mangler i filen");
        return NextLine::kStartMissing;
      }
      ++read;
    }
  }
  // first is passed on, so the start line itself never counts as the end line.
  endLine = IsEndLine(line, first);
  return NextLine::kLine;
}

HeidenhainChannel::FileSent HeidenhainChannel::SendFileToControl(bool listing,
                                                                 const std::string& name,
                                                                 unsigned char& reply) {
  ComPort& port = MachinePort();
  reply = 0;
  // Software flow needs both the XonXoff setting (default: XoffBrudd off) and xonXoff on the port.
  const bool flow = ctx_.Settings().Bool("XonXoff", !xoffBreak_) && port.xonXoff;
  const std::string refused = SetNameFromControl(name, true);
  ++sends_;
  port.byteCount = 0;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender Heidenhainprogram - " + std::to_string(sends_));
  if (!refused.empty()) {
    // Never another program: the control hears that none comes.
    if (!listing) SendEnd(reply);
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending feilet");
    return FileSent::kNoFile;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  const bool tool = files_.Tools().NeedsNoNameRequest() || IsToolFile();
  bool binary = false;
  std::string message, kind;
  if (!files_.OpenForSending(tool, false, false, false, false, binary, message, kind)) {
    if (!listing) SendEnd(reply);
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending feilet");
    ctx_.ReportStatus(StatusGrid::kMessage, "Umulig \xE5 \xE5pne filen " + files_.FileNameField());
    return FileSent::kNoFile;
  }
  if (flow) ports_.SwitchToSoftware(port, false, false);
  // reply starts as ACK so the loop runs its first pass.
  reply = kAck;
  bool sendOk = true, endMet = false, readFailed = false, startMissing = false;
  int lineNumber = 0;
  std::string line;
  while (sendOk && reply == kAck && !endMet && !Terminated()) {
    bool endLine = false;
    NextLine r = NextSendLine(lineNumber == 0, line, endLine);
    if (r == NextLine::kEnd) {
      endMet = true;
      break;
    }
    if (r != NextLine::kLine) {
      readFailed = r == NextLine::kReadFailed;
      startMissing = r == NextLine::kStartMissing;
      break;
    }
    ++lineNumber;
    // endMet is set before the last line is sent, so that line's wait makes only one read.
    endMet = endLine || !files_.HasMoreData();
    bool interruptible = listing && lineNumber >= 2 && lineNumber <= 9;
    sendOk = SendLineBlock(interruptible, endMet, line, reply);
  }
  // An entry without a line returns kNoFile, so SendToControl moves on to the next name.
  if (listing && lineNumber == 0) {
    // A file without a line to send is skipped in a directory send.
    if (flow) ports_.SwitchToHardware(port);
    files_.CloseFile();
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
    return FileSent::kNoFile;
  }
  // The last line must not have been refused for the file to count as sent.
  const bool done = endMet && sendOk && reply != kNak;
  // ETX goes out on end, read failure or missing start, unless the control already answered SOH or
  // EOT; SOH or ESC after ETX becomes reply for the caller.
  if ((endMet || readFailed || startMissing) && reply != kSoh && reply != kEot) {
    unsigned char end = 0;
    SendEnd(end);
    if (end == kSoh || end == kEsc) reply = end;
  }
  if (flow) ports_.SwitchToHardware(port);
  if (readFailed) ctx_.ReportStatus(StatusGrid::kFileName, "Lesefeil i fil");
  // A failed close returns kFailed before the success check.
  if (!files_.CloseFile()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lukke filen");
    return FileSent::kFailed;
  }
  if (!done) {
    ctx_.ReportStatus(StatusGrid::kStatus, "Sending avbrutt");
    return FileSent::kFailed;
  }
  ctx_.LogSentEvent(files_.SentPath(), files_.FileNameField());
  ctx_.ReportStatus(StatusGrid::kStatus, "Fil sendt");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  AfterSend(tool);
  return FileSent::kSent;
}

std::optional<HeidenhainChannel::Pending> HeidenhainChannel::SendToControl(
    const std::string& name) {
  unsigned char reply = 0;
  // A name that is not blank requests one file; a blank one requests the whole directory.
  if (name.find_first_not_of(' ') != std::string::npos) {
    SendFileToControl(false, name, reply);
    if (reply == kSoh || reply == kEsc) return Pending{reply, {}};
    return std::nullopt;
  }
  // The whole directory: the names of the current type without their
  // suffix, right-aligned to MaxLengde and sent in that order. The names
  // are sorted in bounded memory, so a directory of any size can be read.
  const std::string suffix = ExtSuffix(fileType_);
  const size_t width = static_cast<size_t>(std::max(1, files_.Names().maxLength));
  // Names are right-aligned to this width; with width 8, "12" becomes six spaces and "12".
  LineSorter sorter(files_.TempPrefix() + "HHKAT");
  bool sorted = HostFs::ForEachEntry(
      currentDirectory_ + "*" + suffix, HostFs::EntryKind::Files,
      [&](const std::string& file, const HostFs::EntryInfo&) {
        // Names that only equal the suffix or end otherwise are skipped; the suffix is compared
        // with SameText.
        if (file.size() <= suffix.size() ||
            !SameText(std::string_view(file).substr(file.size() - suffix.size()), suffix))
          return true;
        std::string plain = file.substr(0, file.size() - suffix.size());
        // A longer name cannot be told apart once cut: it is left out, never
        // sent under another program's name.
        if (plain.size() > width) {
          ctx_.LogNotice("For langt filnavn utelatt i katalogsending: " + file);
          return true;
        }
        // Add's result decides whether the enumeration goes on.
        return sorter.Add(std::string(width - plain.size(), ' ') + plain);
      });
  std::optional<Pending> left;
  bool broken = false;
  // Emit runs even when the enumeration failed; returning true from the callback moves to the next
  // name.
  sorted = sorter.Emit([&](std::string_view each) {
    if (Terminated()) return false;
    FileSent sent = SendFileToControl(true, std::string(each), reply);
    if (sent == FileSent::kNoFile) return true;
    broken = true;
    // After a file is sent or fails, only SOH from the control continues; otherwise broken stays
    // set and left stays empty.
    if (reply != kSoh) return false;
    // The control asks for the next file with SOH, DefaultExt, "E".
    reader_.Restart();
    reader_.Feed(kSoh);
    Block next = ReceiveBlockRetry(false);
    // An SOH ending the read is handed back as pending, and the listing stops since no data block
    // came.
    if (next.kind == Block::kEnd && next.end == kSoh) left = Pending{kSoh, {}};
    if (next.kind != Block::kData) return false;
    // The exact three bytes SOH, DefaultExt, 'E' continue the listing; any other block is handed
    // back for RunCommand.
    if (next.data != std::string{static_cast<char>(kSoh), defaultExt_, 'E'}) {
      left = Pending{kSoh, next.data};
      return false;
    }
    // The type goes back to the default for the next file.
    fileType_ = defaultExt_;
    broken = false;
    return true;
  }) && sorted;
  // A broken chain returns what is pending without a closing ETX.
  if (broken || Terminated()) return left;
  if (!sorted)
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Katalogen kunne ikke leses: " + HostFs::ShownPath(currentDirectory_));
  // The closing ETX ends the directory; an SOH answer chains the next command.
  SendEnd(reply);
  if (reply == kSoh) return Pending{kSoh, {}};
  return std::nullopt;
}

// ---- ESC commands ----

std::optional<HeidenhainChannel::Pending> HeidenhainChannel::EscCommand() {
  ComPort& port = MachinePort();
  EscCollector collector;
  // The ESC is fed first, so the collected bytes begin with it.
  collector.Feed(kEsc);
  while (!Terminated()) {
    unsigned char b;
    if (!ports_.ReadChar(port, true, b)) {
      // A read miss shows the overflow or the first 30 collected bytes.
      ctx_.ReportStatusNow(StatusGrid::kMessage,
                           collector.Overflowed() ? "Kommandoen fra maskinen er lengre enn " +
                                                        std::to_string(kMaxEscCommand) + " tegn"
                                                  : VisibleText(collector.Bytes().substr(0, 30)));
      ctx_.ReportStatus(StatusGrid::kStatus, "Ugyldig kommando");
      return std::nullopt;
    }
    if (b == kXon || b == kXoff) continue;
    switch (collector.Feed(b)) {
      case EscCollector::Step::kMore:
        continue;
      case EscCollector::Step::kSoh:
        return Pending{kSoh, {}};
      case EscCollector::Step::kDirectory:
        DirectoryRequest();
        return std::nullopt;
      case EscCollector::Step::kFile:
        FileCommand(collector.Bytes());
        return std::nullopt;
    }
  }
  return std::nullopt;
}

void HeidenhainChannel::DirectoryRequest() {
  const std::string& ext = ctx_.Extension();
  // When the extension's second character is the default type, the type letter becomes a wildcard:
  // ".HNC" with 'H' gives "*.?NC", while ".TXT" gives "*.*TXT".
  std::string pattern = ext.size() >= 2 && ext[1] == defaultExt_
                            ? "*.?" + ext.substr(2)
                            : "*.*" + (ext.size() > 1 ? ext.substr(1) : std::string());
  files_.SetCurrentName(currentDirectory_ == ctx_.MachineDirectory() ? pattern
                                                                     : currentDirectory_ + pattern);
  // With listing true, Send takes the tape path below.
  Send(false, true, false, false);
}

void HeidenhainChannel::FileCommand(const std::string& bytes) {
  heidenhain::FileCommand command;
  if (!ParseFileCommand(bytes, command)) return;
  // F carries no type, so fileType_ stays as it was.
  if (command.type != 0) fileType_ = command.type;
  std::string path, why;
  // Both names pass CheckedPath for receiving, and each refusal is reported.
  auto checked = [&](const std::string& name, std::string& out) {
    why = CheckedPath(name, false, out);
    if (!why.empty()) Refused(name, why);
    return why.empty();
  };
  switch (command.letter) {
    case 'D':
      // Without UnderKataloger an empty name goes to the check, which refuses it.
      if (subdirectories_ && command.first.empty()) {
        currentDirectory_ = startDirectory_;
      } else if (checked(command.first, path)) {
        // A directory is entered, a file is deleted, and otherwise the current directory returns
        // to the start or the missing file is reported.
        if (subdirectories_ && HostFs::DirectoryExists(path)) {
          // path carries the type suffix from CheckedPath, so only a directory whose name ends in
          // that suffix is entered.
          currentDirectory_ = path + "\\";
        } else if (HostFs::FileExists(path)) {
          if (HostFs::DeleteFile(path))
            ctx_.LogEvent(false, "Slettet av maskinen: " + HostFs::ShownPath(path));
          else
            ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 slette " + command.first);
        } else if (subdirectories_) {
          currentDirectory_ = startDirectory_;
        } else {
          ctx_.ReportStatus(StatusGrid::kMessage, "Filen finnes ikke: " + command.first);
        }
      }
      break;
    case 'F':
      if (checked(command.first, path) && !HostFs::DirectoryExists(path) &&
          !HostFs::CreateDirectory(path))
        ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 lage katalogen " + command.first);
      break;
    case 'N': {
      std::string target;
      // The rename runs only when both names pass.
      if (checked(command.first, path) && checked(command.second, target)) {
        if (HostFs::Rename(path, target, false))
          ctx_.LogEvent(false, "Omd\xF8pt av maskinen: " + HostFs::ShownPath(path) + " til " +
                                   HostFs::ShownPath(target));
        else
          ctx_.ReportStatus(StatusGrid::kMessage,
                            "Klarer ikke \xE5 gi " + command.first + " navnet " + command.second);
      }
      break;
    }
    // P and any other letter end up here; the type a P carries is already kept.
    default:
      ctx_.ReportStatus(StatusGrid::kMessage,
                        "P:" + VisibleText(command.argument) + " Hvilken kommando er dette ?");
      break;
  }
  ComPort& port = MachinePort();
  // ETX follows every parsed command, refused or not; a command that does not parse gets no
  // answer.
  ports_.WriteChar(port, true, kEtx);
  ports_.FlushOutput(port);
}

// ---- a send the operator starts ----

void HeidenhainChannel::Send(bool tool, bool listing, bool errorAcknowledgement,
                             bool acknowledgement) {
  ComPort& port = MachinePort();
  // A plain send is neither a tool send, a listing nor an acknowledgement.
  const bool plain = !tool && !listing && !acknowledgement;
  // Without a handshake a plain send only resets the link and, with Melding on, tells the control.
  if (!port.handShake && plain) {
    // Resets the link: the control's own send starts afresh.
    for (unsigned char b : {kAck, kEtx, kEot})
      ports_.WriteChar(port, true, b);
    ports_.FlushOutput(port);
    if (message_) {
      unsigned char reply = 0;
      SendLineBlock(true, true, "CNC RESATT", reply);
    }
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
    return;
  }
  if (meMode_ || listing) {
    // Software flow is on only for the tape send and hardware flow is restored after it.
    if (port.xonXoff) ports_.SwitchToSoftware(port, false, false);
    TapeChannel::Send(tool, listing, errorAcknowledgement, acknowledgement);
    ports_.SwitchToHardware(port);
    // After a listing outside ME mode the current name becomes "0000" plus the extension.
    if (!meMode_) files_.SetCurrentName("0000" + ctx_.Extension());
    return;
  }
  // Outside ME mode, a send the operator starts is not made here; only the ready latch is set.
  if (port.xonXoff) ctx_.ReportStatusNow(StatusGrid::kMessage, "Sending blokkert (ME-modus)");
  // The control must drop its ready signal before another send can start.
  port.readyLatch = true;
}

}  // namespace tavo
