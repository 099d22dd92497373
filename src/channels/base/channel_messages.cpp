/*
 * Carries out a channel's exchange with the UI thread. Requests are copied out of the machine
 * table and results merged back in synchronised calls. Grid cells are set by posted calls that
 * don't wait, and console text is queued and handed over in batches. Only the channel that claimed
 * the console in TransferStart queues text; the others publish their byte count to the count
 * board. A journal note runs from BeginNote through SetNoteFile and SetNoteResult until WriteNote
 * hands it to the journal, asking ConcludeNote when no result was set.
 */
#include "channels/base/channel_messages.h"

#include <algorithm>
#include <charconv>

#include "core/clock.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/operator.h"
#include "core/win1252.h"

namespace tavo {
namespace {

// The longest text written into a machine's message buffer; longer texts are cut to this many
// characters.
constexpr size_t kMaxResultText = 255;
// Queued console text beyond this many bytes is flushed before more is appended.
constexpr size_t kConsoleQueueLimit = 64 * 1024;
// Console text older than this is flushed, so a running transfer shows within about a tenth of a
// second.
constexpr std::int64_t kConsoleIntervalMs = 100;

}  // namespace

ChannelMessages::ChannelMessages(ChannelLoop& loop, int machine, ChannelLinks links)
    : loop_(loop), machine_(machine), links_(std::move(links)) {
  std::string section = MachineSection(machine);
  showConsole_ = ReadIniBool(section, "Vis", true);
  // The program section's value, when present, overrides the machine's; the machine's value
  // (default true) stays only when the program section has no Vis key.
  showConsole_ = ReadIniBool(kProgramSection, "Vis", showConsole_);
  demo_ = ReadIniBool(kProgramSection, "Demo", false);
  acknowledgeAlarm_ = ReadIniBool(section, "KvitterAlarm", false);
  protocol_ = ReadIniUpper(section, "Protokoll", "Standard");
}

bool ChannelMessages::Sync(const std::function<void()>& fn) {
  return links_.ui && links_.ui->Sync(fn);
}

void ChannelMessages::SleepWhileRunning(std::int64_t ms) {
  while (ms > 0 && !Terminated()) {
    std::int64_t step = std::min<std::int64_t>(ms, 100);
    ChannelClock().SleepMs(step);
    ms -= step;
  }
}

void ChannelMessages::FetchRequests() {
  // A channel made without a machine table (benchmarks) has no requests.
  if (!links_.records) return;
  // Copying and clearing happen in one synchronised call, so a request the UI sets is either taken
  // now or left for the next fetch, never lost in between.
  Sync([this] {
    MesgType& e = (*links_.records)[static_cast<size_t>(machine_)];
    copy_.sendRequest = e.sendRequest;
    // A remote start aimed at this machine counts as a send request once; resetting remoteStart to
    // 0 keeps it from firing again.
    if (!e.sendRequest && links_.records->remoteStart == machine_) {
      copy_.sendRequest = true;
      links_.records->remoteStart = 0;
    }
    copy_.fetchRequest = e.fetchRequest;
    copy_.deleteRequest = e.deleteRequest;
    copy_.toolDataRequest = e.toolDataRequest;
    copy_.magazineRequest = e.magazineRequest;
    copy_.unloadTool = e.unloadTool;
    copy_.unloadPocket = e.unloadPocket;
    copy_.sendProgramName = e.sendProgramName;
    copy_.startProgramName = e.startProgramName;
    copy_.requestNumber = e.requestNumber;
    copy_.requestText = e.requestText;
    copy_.requestByte = e.requestByte;
    // requestByte and resultCode are saved here and restored after ClearRequests, so they survive
    // the clearing.
    std::uint8_t keep = e.requestByte;
    std::uint8_t code = e.resultCode;
    e.ClearRequests();
    e.requestByte = keep;
    e.resultCode = code;
  });
}

bool ChannelMessages::WithEntry(const std::function<void(MesgType&)>& fn) {
  if (!links_.records) return false;
  return Sync([&] { fn((*links_.records)[static_cast<size_t>(machine_)]); });
}

// Results are only ever set in the shared entry here, never cleared: flags are ORed in, and the
// result code is passed on only when it is failed or done. The last tool is passed on only when it
// has a count, while cellState is always copied.
void ChannelMessages::PostResults() {
  if (links_.records)
    Sync([this] {
      MesgType& e = (*links_.records)[static_cast<size_t>(machine_)];
      if (copy_.magazineReady) e.magazineReady = true;
      if (copy_.startFailed) e.startFailed = true;
      if (copy_.programSent) e.programSent = true;
      if (copy_.programRun) e.programRun = true;
      if (copy_.resultCode == kResultFailed || copy_.resultCode == kResultDone)
        e.resultCode = copy_.resultCode;
      if (!copy_.alarmText.empty()) e.alarmText = copy_.alarmText;
      if (copy_.lastTool.count > 0) e.lastTool = copy_.lastTool;
      e.cellState = copy_.cellState;
    });
  // The copy's results are reset whether or not the table took them, so each result is posted once
  // and the next cycle starts from pending.
  copy_.magazineReady = copy_.startFailed = copy_.programSent = copy_.programRun = false;
  copy_.resultCode = kResultPending;
  copy_.alarmText.clear();
  copy_.lastTool.count = 0;
}

void ChannelMessages::RefreshFileName() {
  if (links_.refreshFileName) Sync([this] { links_.refreshFileName(machine_); });
}

// Empty text is ignored, so this call never clears the buffer. The buffer is written only when the
// entry has one; the text is cut to kMaxResultText.
void ChannelMessages::SetResultText(std::string_view text) {
  if (text.empty() || !links_.records) return;
  Sync([this, text] {
    auto& buffer = (*links_.records)[static_cast<size_t>(machine_)].messageBuffer;
    if (buffer) *buffer = std::string(text.substr(0, kMaxResultText));
  });
}

// Unlike SetResultText, this call never overwrites text the buffer still holds. The caller's text
// is cleared only when it was taken.
void ChannelMessages::OfferResultText(std::string& text) {
  if (!links_.records) return;
  Sync([this, &text] {
    auto& buffer = (*links_.records)[static_cast<size_t>(machine_)].messageBuffer;
    if (buffer && buffer->empty()) {
      *buffer = text.substr(0, kMaxResultText);
      text.clear();
    }
  });
}

// Reads the buffer's presence and the machine's name in one synchronised call, then writes
// "NAME,a,b". The name is taken as AnsiUpper returns it, and it is empty when there is no grid.
void ChannelMessages::PostResultLine(std::string_view a, std::string_view b) {
  bool hasBuffer = false;
  std::string name;
  Sync([&] {
    hasBuffer = links_.records &&
                (*links_.records)[static_cast<size_t>(machine_)].messageBuffer.has_value();
    name = AnsiUpper(links_.grid ? links_.grid->Cell(machine_, StatusGrid::kName) : "");
  });
  if (hasBuffer) SetResultText(name + "," + std::string(a) + "," + std::string(b));
}

void ChannelMessages::SetStatusCell(int column, const std::string& text, bool pause) {
  SetCellOf(machine_, column, text);
  // The pause runs on the channel's clock after the cell update has been posted, not after it has
  // been shown.
  if (pause) ChannelClock().SleepMs(250);
}

void ChannelMessages::SetCellOf(int row, int column, const std::string& text) {
  // The channel does not wait for the table: the calls run in the order they
  // were made, ahead of any later call that waits.
  if (links_.ui && links_.grid)
    links_.ui->Post([grid = links_.grid, row, column, text] { grid->SetCell(row, column, text); });
}

// Writes the grid directly, without a synchronised call, so it is meant only for code already on
// the UI thread. A file name already in the cell is kept.
void ChannelMessages::InitCell(int column, const std::string& text) {
  if (!links_.grid) return;
  if (column == StatusGrid::kFileName && !links_.grid->Cell(machine_, column).empty()) return;
  links_.grid->SetCell(machine_, column, text);
}

void ChannelMessages::SetCellTag(int column, int value) {
  if (links_.ui && links_.grid)
    links_.ui->Post(
        [grid = links_.grid, row = machine_, column, value] { grid->SetTag(row, column, value); });
}

std::string ChannelMessages::GetStatusCell(int column) {
  return GetCellOf(machine_, column);
}

// Returns an empty text when the UI loop has stopped or there is no grid.
std::string ChannelMessages::GetCellOf(int row, int column) {
  std::string text;
  Sync([&] {
    if (links_.grid) text = AnsiUpper(links_.grid->Cell(row, column));
  });
  return text;
}

// With add, the value is added to the number already in the count cell. For example, "1200" plus
// 300 gives 1500; a cell that is empty or not wholly a number counts as 0.
void ChannelMessages::SetCharCount(bool add, std::int64_t value) {
  Sync([&] {
    if (!links_.grid) return;
    std::int64_t base = 0;
    if (add) {
      std::string text = links_.grid->Cell(machine_, StatusGrid::kCount);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), base);
      if (ec != std::errc() || end != text.data() + text.size()) base = 0;
    }
    charCount_ = base + value;
    // The count board's entry is forgotten so that it cannot later overwrite the count just set.
    if (links_.counts) links_.counts->Forget(machine_);
    links_.grid->SetCell(machine_, StatusGrid::kCount, std::to_string(charCount_));
  });
}

// Two upper-case hex digits; for example, 0x3C gives "3C".
std::string ChannelMessages::HexText(unsigned char b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

bool ChannelMessages::ConsoleActive() const {
  bool active = !links_.appActive || links_.appActive->load();
  return showConsole_ && (active || demo_);
}

// On the UI thread, hands over the whole queue and the current count in one go, then empties the
// queue.
void ChannelMessages::HandOverQueue() {
  if (links_.console) links_.console->AddTraffic(machine_, queuePrimary_, queueReceived_, queue_);
  if (links_.grid) links_.grid->SetCell(machine_, StatusGrid::kCount, std::to_string(charCount_));
  queue_.clear();
}

void ChannelMessages::ConsoleText(bool primary, bool received, std::int64_t count,
                                  std::string_view text) {
  // The count is kept even when the console is inactive, so TransferEnd and the count board have
  // the latest value.
  charCount_ = count;
  if (!ConsoleActive()) return;
  // The console shows only the machine that claimed it; the text of every
  // other channel would be dropped on the UI thread, so it is not queued.
  // Its count still reaches the table, a few times a second.
  if (!ownsConsole_) {
    if (links_.counts) links_.counts->Publish(machine_, charCount_, ChannelClock().TickMs());
    return;
  }
  // The text goes to the UI thread in batches: when the port or the
  // direction changes, when a batch is large, and a few times a second, so
  // a running transfer scrolls by without a trip to the UI per line.
  if (!queue_.empty() && (primary != queuePrimary_ || received != queueReceived_ ||
                          queue_.size() > kConsoleQueueLimit))
    ConsoleFlush();
  // queueSince_ marks when the first text of a batch arrived. With text at ticks 1000 and 1060 the
  // batch waits; text at 1100 makes it 100 ms old, so it is flushed.
  std::int64_t now = ChannelClock().TickMs();
  if (queue_.empty()) queueSince_ = now;
  queue_.append(text);
  queuePrimary_ = primary;
  queueReceived_ = received;
  if (now - queueSince_ >= kConsoleIntervalMs) ConsoleFlush();
}

void ChannelMessages::ConsoleFlush() {
  if (!showConsole_ || queue_.empty()) return;
  // A batch goes to the UI thread without the channel waiting for it, one
  // at a time: while one is still on its way the next one waits, so a busy
  // UI slows the channel down instead of piling up text.
  if (links_.ui && !consoleInFlight_->exchange(true)) {
    // The posted call holds its own share of the flag, so it can clear the flag however late it
    // runs.
    auto done = consoleInFlight_;
    bool posted = links_.ui->Post([console = links_.console, grid = links_.grid, machine = machine_,
                                   primary = queuePrimary_, received = queueReceived_,
                                   count = charCount_, text = std::move(queue_), done] {
      if (console) console->AddTraffic(machine, primary, received, text);
      if (grid) grid->SetCell(machine, StatusGrid::kCount, std::to_string(count));
      done->store(false);
    });
    // If the post was refused, the flag is cleared at once, or every later batch would fall back
    // to waiting.
    if (!posted) done->store(false);
    // queue_ was moved into the call; clearing it leaves an empty queue for the next batch.
    queue_.clear();
    return;
  }
  // While a batch is still in flight, this one is handed over synchronously and the channel waits.
  // If the UI loop has stopped, the text is dropped.
  if (!Sync([this] { HandOverQueue(); })) queue_.clear();
}

void ChannelMessages::ConsoleEndLine() {
  if (!ConsoleActive() || !ownsConsole_) return;
  // The pending text is flushed first, so the line end follows it.
  ConsoleFlush();
  Sync([this] {
    // EndLine is sent only if the console still belongs to this machine when the call runs.
    if (links_.console && links_.console->Owner() == machine_) links_.console->EndLine(machine_);
  });
}

void ChannelMessages::TransferStart() {
  Sync([this] {
    if (!showConsole_ || !links_.console) return;
    // ownsConsole_ is set inside the UI thread call, so it matches the console's own record of its
    // owner.
    ownsConsole_ = links_.console->Claim(machine_, lineBreakOnCrLf_);
    if (ownsConsole_) {
      if (links_.label && links_.grid)
        links_.label->SetText(links_.grid->Cell(machine_, StatusGrid::kName));
    }
  });
}

void ChannelMessages::TransferEnd() {
  Sync([this] {
    bool active = !links_.appActive || links_.appActive->load();
    // When this channel's text did not reach the console, the count cell gets the transfer's total
    // here. Otherwise the flushed batches have already written it.
    if ((!showConsole_ || (!active && !demo_) || !ownsConsole_) && links_.grid) {
      // The count of the whole transfer, not one left on the board before it.
      if (links_.counts) links_.counts->Forget(machine_);
      links_.grid->SetCell(machine_, StatusGrid::kCount, std::to_string(charCount_));
    }
    if (!showConsole_) return;
    bool released = links_.console && links_.console->Release(machine_);
    ownsConsole_ = false;
    if (messageWindowShown_) {
      ChannelOperator().ShowChannelMessage(machine_, "", false);
      messageWindowShown_ = false;
    }
    // The label names the machine only when this channel actually held the console.
    if (released && links_.label && links_.grid)
      links_.label->SetText("Siste maskin - " + links_.grid->Cell(machine_, StatusGrid::kName));
  });
  // This call is outside the synchronised call and not forced, so a note still waiting for the
  // program files' verdict stays open.
  WriteNote(false);
}

void ChannelMessages::BeginNote(TransferDirection direction, const std::string& program) {
  if (!links_.services.journal) return;
  // Reopening the same outgoing program before it has a result keeps the note and its start time.
  // Only the size and hash are reset, for SetNoteFile to fill again.
  if (note_ && !noteResult_ && direction == TransferDirection::kOut &&
      note_->direction == direction && note_->program == program) {
    note_->size = 0;
    note_->sha256.clear();
    return;
  }
  // Any earlier note is written forced, so a new transfer never loses the record of the one before
  // it.
  WriteNote(true);
  note_.emplace();
  note_->machine = machine_;
  note_->direction = direction;
  note_->protocol = protocol_;
  note_->program = program;
  noteResult_ = noteCut_ = false;
  noteStartMs_ = noteEndMs_ = ChannelClock().TickMs();
}

std::optional<TransferDirection> ChannelMessages::NoteDirection() const {
  if (!note_) return std::nullopt;
  return note_->direction;
}

void ChannelMessages::SetNoteFile(const std::string& program, std::uint64_t size,
                                  const std::string& sha256) {
  if (!note_) return;
  if (!program.empty()) note_->program = program;
  note_->size = size;
  note_->sha256 = sha256;
}

void ChannelMessages::SetNoteResult(TransferResult result) {
  if (!note_ || noteResult_) return;
  // A cut-off note records a keeping as kCut, since the bytes did not all arrive.
  if (noteCut_ && result == TransferResult::kKeptAside) result = TransferResult::kCut;
  note_->result = result;
  note_->time = ChannelClock().Now();
  noteResult_ = true;
  // The end tick is taken at the first result, so the duration excludes any time the note then
  // waits to be written.
  noteEndMs_ = ChannelClock().TickMs();
}

ChannelMessages::NoteState ChannelMessages::ConcludeNote(bool force) {
  // Without a concluder, an unforced write waits, while a forced one records the transfer as cut.
  if (concluder_) return concluder_(force);
  if (!force) return NoteState::kWait;
  SetNoteResult(TransferResult::kCut);
  return NoteState::kWrite;
}

void ChannelMessages::WriteNote(bool force) {
  if (!note_) return;
  if (!noteResult_) {
    NoteState state = ConcludeNote(force);
    if (state == NoteState::kWait) return;
    // A note is dropped when the concluder says so, or when it says write but set no result.
    if (state == NoteState::kDrop || !noteResult_) {
      note_.reset();
      return;
    }
  }
  TransferRecord record = std::move(*note_);
  note_.reset();
  // The duration is held at 0 or more, so a note whose end tick is earlier than its start records
  // 0.
  record.durationMs = std::max<std::int64_t>(0, noteEndMs_ - noteStartMs_);
  std::string status, message;
  Sync([&] {
    if (!links_.grid) return;
    record.machineName = links_.grid->Cell(machine_, StatusGrid::kName);
    status = links_.grid->Cell(machine_, StatusGrid::kStatus);
    message = links_.grid->Cell(machine_, StatusGrid::kMessage);
  });
  // Joins the row's texts with ": " only when both are present. For example, status "Ferdig" with
  // no message gives "Ferdig".
  record.text = status.empty() || message.empty() ? status + message : status + ": " + message;
  if (links_.services.journal) links_.services.journal->Record(std::move(record));
}

void ChannelMessages::Finished() {
  WriteNote(true);
}

void ChannelMessages::ShowMessageWindow(bool error, const std::string& text, bool held) {
  Sync([&] {
    Operator& op = ChannelOperator();
    // With alarm acknowledgement on, an error goes to an error box instead of the channel's
    // message window.
    if (error && acknowledgeAlarm_) {
      op.ShowError("Feil", text);
      return;
    }
    if (text.empty()) {
      if (messageWindowShown_) op.ShowChannelMessage(machine_, "", false);
      messageWindowShown_ = false;
      return;
    }
    op.ShowChannelMessage(machine_, text, error);
    messageWindowShown_ = true;
    // The window stays still for a moment, and the channel waits with it.
    if (error)
      ChannelClock().SleepMs(2500);
    else if (held)
      ChannelClock().SleepMs(1000);
  });
}

}  // namespace tavo
