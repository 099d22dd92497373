#pragma once
// A channel's side of the exchange with the UI thread, the first part of
// its context. Requests are picked up from this machine's slot in the
// machine status table and results handed back; status texts, console text
// and the message window all go through synchronised calls, so the channel
// never touches a model itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channels/base/channel_links.h"
#include "channels/base/channel_loop.h"
#include "channels/base/machine_records.h"
#include "core/clock.h"
#include "core/operator.h"
#include "core/transfer_journal.h"

namespace tavo {

class ChannelMessages {
 public:
  // Runs on the UI thread (the factory creates channels there); reads the
  // channel's settings.
  ChannelMessages(ChannelLoop& loop, int machine, ChannelLinks links);
  ChannelMessages(const ChannelMessages&) = delete;
  ChannelMessages& operator=(const ChannelMessages&) = delete;

  // The loop of the channel this context belongs to: its stop and pauses.
  ChannelLoop& Loop() const { return loop_; }
  bool Terminated() const { return loop_.Terminated(); }

  int Machine() const { return machine_; }
  // The working copy of the requests and results.
  MesgType& Copy() { return copy_; }

  // Requests and results (synchronised).
  void FetchRequests();
  void PostResults();
  void RefreshFileName();
  void SetResultText(std::string_view text);
  // Writes the text only while the message buffer is empty, and then empties
  // the caller's text, so the caller offers it again until it has gone out.
  void OfferResultText(std::string& text);
  void PostResultLine(std::string_view a, std::string_view b);
  // Runs fn on the UI thread with this machine's entry in the machine table
  // (for the buffers a channel shares with windows and commands). False when
  // the channel has no table or the UI loop has stopped: fn did not run.
  bool WithEntry(const std::function<void(MesgType&)>& fn);

  // Status grid (synchronised, except InitCell).
  void SetStatusCell(int column, const std::string& text, bool pause);
  void SetCellOf(int row, int column, const std::string& text);
  // For constructors (on the UI thread): column 1 is set only when empty.
  void InitCell(int column, const std::string& text);
  void SetCellTag(int column, int value);
  std::string GetStatusCell(int column);
  std::string GetCellOf(int row, int column);
  void SetCharCount(bool add, std::int64_t value);
  static std::string HexText(unsigned char b);

  // Console.
  void ConsoleText(bool primary, bool received, std::int64_t count, std::string_view text);
  void ConsoleFlush();
  // Console text is waiting to be handed over.
  bool ConsolePending() const { return !queue_.empty(); }
  void ConsoleEndLine();
  void TransferStart();
  // Ends what the window shows of a transfer, and writes the journal's
  // record of it once it has its result (see WriteNote).
  void TransferEnd();

  // The message window (synchronised); an empty text closes it.
  void ShowMessageWindow(bool error, const std::string& text, bool held);

  bool ShowConsole() const { return showConsole_; }
  bool LineBreakOnCrLf() const { return lineBreakOnCrLf_; }
  std::int64_t CharCount() const { return charCount_; }

  // Sleeps for ms in steps of at most 100 ms and returns early once the
  // channel is asked to terminate, so a long pause never holds up its end.
  void SleepWhileRunning(std::int64_t ms);
  // The operator and the clock of this channel: its links' services, else
  // the process's defaults.
  Operator& ChannelOperator() const {
    return links_.services.op ? *links_.services.op : CurrentOperator();
  }
  Clock& ChannelClock() const {
    return links_.services.clock ? *links_.services.clock : CurrentClock();
  }

  // Runs fn on the UI thread and waits for it; false when the UI loop has
  // stopped (fn did not run).
  bool Sync(const std::function<void()>& fn);
  void SetLineBreakOnCrLf(bool on) { lineBreakOnCrLf_ = on; }
  const ChannelServices& Services() const { return links_.services; }
  std::span<const SettingsTable* const> SettingsTables() const { return links_.settingsTables; }

  // The journal's record of the transfer under way, a note (none when the
  // channel has no journal). The program files begin it where a program
  // starts to come or go and give it the bytes stored or sent; the places
  // where transfers end give it its result; TransferEnd, the next note or
  // the end of the channel writes it, with the row's text at that moment.
  //
  // Begins a note for program (the path as shown). A note still open is
  // written first, unless it is a send of the same program without a
  // result yet (a program opened again goes on as the same transfer).
  void BeginNote(TransferDirection direction, const std::string& program);
  bool NoteOpen() const { return note_.has_value(); }
  std::optional<TransferDirection> NoteDirection() const;
  // The bytes of the transfer: the file (its path as shown; empty keeps the
  // one given) and their size and hash.
  void SetNoteFile(const std::string& program, std::uint64_t size, const std::string& sha256);
  // How the transfer ended; the first result given stands. A note marked
  // as cut off takes kCut for a keeping (kKeptAside).
  void SetNoteResult(TransferResult result);
  void MarkNoteCut() { noteCut_ = note_.has_value(); }
  // Forgets the note: what it began is no transfer that ended (a file that
  // stays to be tried again).
  void DropNote() { note_.reset(); }
  // What to do with an open note that has no result when it is to be
  // written; force: the transfer is over whatever the program files think.
  enum class NoteState { kWait, kWrite, kDrop };
  NoteState ConcludeNote(bool force);
  // The program files of the channel know better whether a transfer without
  // a result has ended; they answer ConcludeNote while they are set.
  void SetNoteConcluder(std::function<NoteState(bool force)> fn) { concluder_ = std::move(fn); }
  // Hands the note to the journal (with the row's text and the machine's
  // name read now) once it has its result or ConcludeNote says so.
  void WriteNote(bool force);
  // Writes the note still open when the channel's loop has ended.
  void Finished();

 private:
  bool ConsoleActive() const;
  ChannelLoop& loop_;
  std::function<NoteState(bool force)> concluder_;
  void HandOverQueue();  // on the UI thread

  int machine_;
  ChannelLinks links_;
  MesgType copy_;
  bool showConsole_;
  bool demo_;
  bool acknowledgeAlarm_;
  bool lineBreakOnCrLf_ = true;
  // Console text not yet handed over, with its port kind and direction.
  std::string queue_;
  bool queuePrimary_ = true, queueReceived_ = true;
  std::int64_t queueSince_ = 0;  // clock tick of the oldest text in the queue
  // A batch of console text is on its way to the UI thread.
  std::shared_ptr<std::atomic<bool>> consoleInFlight_ = std::make_shared<std::atomic<bool>>(false);
  std::int64_t charCount_ = 0;
  bool messageWindowShown_ = false;
  // This channel claimed the console at the start of its transfer.
  bool ownsConsole_ = false;
  // The journal's note of the transfer under way.
  std::string protocol_;
  std::optional<TransferRecord> note_;
  bool noteResult_ = false, noteCut_ = false;
  std::int64_t noteStartMs_ = 0, noteEndMs_ = 0;
};

}  // namespace tavo
