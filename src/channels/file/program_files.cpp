/*
 * Moves program data between a machine channel and the host's files. On reception, bytes go to a
 * numbered temporary receive buffer. The first bytes also feed a head buffer, and AnalyseHead
 * reads from it whether the machine sent a macro event, a tool-name or tool-data transfer, a
 * directory or print request, a fetch or a store. CloseAndAnalyse and StoreAnalysed, or
 * CloseAndStore, then copy the buffer to its target. On sending, OpenForSending opens a tool
 * table, listing, acknowledgement text or program for reading. NextByte, TakeRun and the line
 * readers then hand out bytes after upper-casing, swapping, dropping and end-of-data (SUB, 26)
 * handling, while Fill hashes the sent program for the journal note. One `file_` serves reading or
 * writing (`writing_`), and CloseFile resets all reading state.
 */
#include "channels/file/program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channels/base/status_grid.h"
#include "core/derived_settings.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/text_copy.h"

namespace tavo {
namespace {

// CR and LF each count on their own, so a CRLF pair is two line-end bytes to the callers.
bool IsLineEnd(unsigned char b) {
  return b == '\r' || b == '\n';
}

// Replaces the first occurrence of what in text.
void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  // Pos yields 0 when `what` is absent, so the nonzero position is both the test and the place
  // where Delete and Insert splice.
  if (size_t p = Pos(what, text)) {
    Delete(text, static_cast<std::ptrdiff_t>(p), static_cast<std::ptrdiff_t>(what.size()));
    Insert(with, text, static_cast<std::ptrdiff_t>(p));
  }
}

}  // namespace

// Reads every setting from the channel's INI section once. The head buffer gets its size from
// HeadLimit and its start name from StartNavn.
ProgramFiles::ProgramFiles(ChannelContext& ctx)
    : MachineFiles(ctx),
      head_(HeadLimit(ctx.SectionName()), ReadIniUpper(ctx.SectionName(), "StartNavn", "", true)) {
  // The context calls back into this object to conclude its journal note; the destructor removes
  // the callback again.
  ctx_.SetNoteConcluder([this](bool force) { return ConcludeNote(force); });
  const std::string& s = ctx_.SectionName();
  names_ = ReadNameSettings(s);
  ReadIniCharSet(s, "KatalogTegn", "/", katalogTegn_);
  toolStore_ = ReadIniUpper(s, "ToolLagre", "", true);
  fixedDirectory_ = ReadIniBool(s, "FastKatalog", true);
  // A value in the channel's own section wins, then the program section's value, then false;
  // InnKatalog and MaksMottakMB follow the same chain.
  outDirectory_ = ReadIniBool(s, "UtKatalog", ReadIniBool(kProgramSection, "UtKatalog", false));
  inDirectory_ = ReadIniBool(s, "InnKatalog", ReadIniBool(kProgramSection, "InnKatalog", false));
  origToolName_ = ReadIniBool(s, "OrigToolNavn", true);
  useFetchName_ = ReadIniBool(s, "BrukHenteProgram", true);
  ignoreName_ = ReadIniUpper(s, "IgnorerFilNavn", "", true);
  macro_ = ReadMacroSettings(s);
  ReadIniCharSet(s, "FjernLinje", "", dropLine_);
  ReadIniCharSet(s, "FjernTegn", "", dropChars_);
  noFile_ = ReadIniUpper(s, "IngenFil", "", true);
  errorFile_ = ReadIniUpper(s, "FeilFil", "", true);
  noise_ = ReadIniInt(s, "Noise", 5);
  listing_ = ReadListingSettings(s, ctx_.MachineDirectory());
  listings_ = listing_.type != ListingType::kNone;
  // UtvidEkstra is cut to at most 50 characters.
  extendExtra_ = tavo::Copy(ReadIniUpper(s, "UtvidEkstra", "", true), 1, 50);
  extendKeyword_ = ReadIniUpper(s, "Utvid", "", true);
  upperCase_ = ReadIniBool(s, "StoreBokstaver", false);
  swapFrom_ = ReadIniString(s, "ByttFra", "", true);
  swapTo_ = ReadIniString(s, "ByttTil", "", true);
  // Filtered upper-cases a byte before swapping it, so the swap strings must be upper-case too or
  // their lower-case letters would never match.
  if (upperCase_) {
    swapFrom_ = AnsiUpper(swapFrom_);
    swapTo_ = AnsiUpper(swapTo_);
  }
  // Swapping stays off unless both strings are non-empty and of equal length; the identity table
  // built below is then never used.
  swapping_ = !swapFrom_.empty() && swapFrom_.size() == swapTo_.size();
  for (size_t i = 0; i < swap_.size(); ++i)
    swap_[i] = static_cast<unsigned char>(i);
  // Example: ByttFra "AA" and ByttTil "XY" first map 'A' to 'Y' at index 1, then to 'X' at index
  // 0, so 'A' is sent as 'X'.
  if (swapping_) {
    // The first occurrence of a character in ByttFra decides.
    for (size_t i = swapFrom_.size(); i-- > 0;)
      swap_[static_cast<unsigned char>(swapFrom_[i])] = static_cast<unsigned char>(swapTo_[i]);
  }
  dropSpace_ = ReadIniBool(s, "FjernSpace", false);
  textFormat_ = ReadIniBool(s, "TekstFormat", true);
  // TekstFormatCNC, when present, overrides TekstFormat.
  textFormat_ = ReadIniBool(s, "TekstFormatCNC", textFormat_);
  acknowledgement_ = ReadIniUpper(s, "Kvittering", "[CR]%[CR](FIL LAGRET)[CR]%[CR]", true);
  errorAcknowledgement_ = ReadIniUpper(s, "FeilMelding", "", true);
  subOk_ = ReadIniBool(s, "SubOK", false);
  // A reception larger than this is cut off (a line that never sends its
  // stop character must not fill the disk).
  int maxMb = ReadIniInt(s, "MaksMottakMB", ReadIniInt(kProgramSection, "MaksMottakMB", 2048));
  // Zero or a negative value removes the limit. The default of 2048 gives 2048 × 1024 × 1024 =
  // 2147483648 bytes; the cast to 64 bits comes first so the product cannot overflow int.
  maxReceive_ = maxMb > 0 ? static_cast<std::int64_t>(maxMb) * 1024 * 1024 : INT64_MAX;
}

// The callback is cleared before anything else, so the context cannot reach this object during or
// after its destruction.
ProgramFiles::~ProgramFiles() {
  ctx_.SetNoteConcluder(nullptr);
  if (file_) std::fclose(file_);
}

// ---- reception ----

bool ProgramFiles::OpenReceiveBuffer() {
  // Any file still open for reading or writing is finished first, and an inbound journal note
  // starts with no name yet.
  CloseFile();
  ctx_.BeginNote(TransferDirection::kIn, "");
  receptionFaulty_ = false;
  lineEndState_ = 0;
  rawStore_ = false;
  written_ = 0;
  writeFailed_ = false;
  // Tries the base name, then base+"0" up to base+"8": ten names in all. If none opens, the result
  // is false, `file_` stays null and `rxPath_` keeps the base name.
  std::string base = TempPrefix() + "RX";
  rxPath_ = base;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = attempt == 0 ? base : base + std::to_string(attempt - 1);
    file_ = HostFs::OpenFile(name, "wb");
    if (file_) {
      rxPath_ = name;
      writing_ = true;
      return true;
    }
  }
  return false;
}

// The limit is checked before writing, so at most `maxReceive_` bytes ever reach the file. The
// limit message appears once, because `writeFailed_` stops every later call at the first test.
bool ProgramFiles::WriteByte(unsigned char byte) {
  if (!file_ || !writing_ || writeFailed_) return false;
  if (written_ >= maxReceive_) {
    writeFailed_ = true;
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Mottaket er st\xF8rre enn " +
                                                   std::to_string(maxReceive_ / (1024 * 1024)) +
                                                   " MB og ble avbrutt");
    return false;
  }
  // Only the channel's own thread writes this file: no stream lock per byte.
  if (putc_unlocked(byte, file_) == EOF) {
    writeFailed_ = true;
    return false;
  }
  ++written_;
  return true;
}

// Writes only as much as still fits under the limit. The first byte past it then goes through
// WriteByte, which reports the limit. Example: 10 bytes with room for 4 writes 4, then
// WriteByte(bytes[4]) fails and reports.
bool ProgramFiles::WriteBytes(std::span<const unsigned char> bytes) {
  if (!file_ || !writing_ || writeFailed_) return false;
  // Up to the size limit; WriteByte then reports the limit.
  auto room = static_cast<size_t>(std::max<std::int64_t>(0, maxReceive_ - written_));
  size_t n = std::min(bytes.size(), room);
  if (n > 0 && fwrite_unlocked(bytes.data(), 1, n, file_) != n) {
    writeFailed_ = true;
    return false;
  }
  written_ += static_cast<std::int64_t>(n);
  return n == bytes.size() || WriteByte(bytes[n]);
}

// `ok` is placed after the call so that every byte is still attempted after a failure. Once the
// line-end style is known and no characters are to be dropped, the rest goes out in one block.
bool ProgramFiles::WriteReceived(std::span<const unsigned char> bytes) {
  bool ok = true;
  // The line-end style is learnt from the first line ends; bytes to drop
  // must go one by one.
  while (!bytes.empty() && (lineEndState_ < 3 || dropChars_.any())) {
    ok = WriteReceived(bytes.front()) && ok;
    bytes = bytes.subspan(1);
  }
  return (bytes.empty() || WriteBytes(bytes)) && ok;
}

// State 3 ends line-end learning. It also makes StoreAnalysed and StoreNow pass true as the last
// argument to StoreReceived.
bool ProgramFiles::WriteRaw(std::span<const unsigned char> bytes) {
  lineEndState_ = 3;
  return WriteBytes(bytes);
}

// A dropped byte counts as written. It is neither tracked nor counted in `written_`.
bool ProgramFiles::WriteReceived(unsigned char byte) {
  if (dropChars_.test(byte)) return true;
  if (lineEndState_ < 3) TrackLineEnd(byte);
  return WriteByte(byte);
}

bool ProgramFiles::WriteRaw(unsigned char byte) {
  lineEndState_ = 3;
  return WriteByte(byte);
}

// Text written here drops no characters but still teaches the line-end style.
bool ProgramFiles::WriteText(std::string_view text) {
  bool ok = true;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (lineEndState_ < 3) TrackLineEnd(b);
    ok = WriteByte(b) && ok;
  }
  return ok;
}

// Marks the data as raw, then ends the line with CRLF. If the CR fails, the LF is not attempted.
bool ProgramFiles::WriteLine(std::string_view text) {
  lineEndState_ = 3;
  bool ok = true;
  for (char c : text)
    ok = WriteByte(static_cast<unsigned char>(c)) && ok;
  return WriteByte('\r') && WriteByte('\n') && ok;
}

// Feed returns true when the head is ready. AnalyseHead then runs, and its own guard keeps it to
// once per reception.
void ProgramFiles::FeedHead(unsigned char byte) {
  if (head_.Full()) return;
  if (head_.Feed(byte)) AnalyseHead();
}

void ProgramFiles::FeedHead(std::span<const unsigned char> bytes) {
  for (unsigned char b : bytes) {
    if (head_.Full()) return;
    if (head_.Feed(b)) AnalyseHead();
  }
}

void ProgramFiles::FeedHeadText(std::string_view text) {
  if (head_.Full()) return;
  if (head_.FeedText(text)) AnalyseHead();
}

// Clears the per-reception analysis. `primary_` and `machineRequest_` are left as they are.
void ProgramFiles::ResetAnalysis() {
  head_.Reset();
  currentName_.clear();
  analysed_ = false;
  storeProgram_ = extend_ = directoryRequest_ = printRequest_ = false;
  toolNameRequest_ = toolDataReceived_ = macroHandled_ = false;
  nameFromMachine_ = false;
  receptionFaulty_ = false;
}

// `primary_` goes into the recognition and is replaced by the result. A name taken from the file
// name field never counts as coming from the machine. Example: with the default KatalogTegn "/",
// "SUB/P1" becomes "SUB\P1", and with shared directories "..\SUB\P1".
NameResult ProgramFiles::RecogniseName(NameMode mode) {
  NameInputs inputs = InputsFor(names_, mode);
  NameResult r = RecogniseProgramName(names_.rule, mode, AnsiUpper(head_.Text()), inputs, primary_);
  primary_ = r.primary;
  if (IsSiteProfile() && mode == NameMode::kFetch && r.name == "9999") r.useFieldName = true;
  if (r.useFieldName) {
    r.name = FileNameField();
    nameFromMachine_ = false;
    return r;
  }
  for (char& c : r.name)
    if (katalogTegn_.test(static_cast<unsigned char>(c))) c = '\\';
  if (sharedDirectories_ && r.name.find('\\') != std::string::npos) r.name = "..\\" + r.name;
  nameFromMachine_ = r.name != kNoName;
  return r;
}

// Checks run in a fixed order and the first match wins: macro event, tool name, tool data,
// directory, print, then fetch or store. The guard keeps it to one analysis per reception and
// skips it once a name is set.
void ProgramFiles::AnalyseHead() {
  if (analysed_ || !currentName_.empty()) return;
  analysed_ = true;
  std::string head = AnsiUpper(head_.Text());
  storeProgram_ = extend_ = directoryRequest_ = printRequest_ = macroHandled_ = false;

  // A recognised macro is logged and reported. A file name it carries is remembered in
  // `machineRequest_`, so a later send of that name is confined.
  if (macro_.rule != MacroRule::kNone) {
    if (auto event = RecogniseMacro(macro_, head)) {
      bool logged = ctx_.DataLog(ctx_.Machine(), event->code, event->text);
      MacroReport report = MacroReportFor(*event, logged, ctx_.Extension());
      ctx_.ReportStatusNow(StatusGrid::kMessage, report.message);
      if (!report.fileName.empty()) {
        // The machine names its next program here: a read of it is confined
        // like any request from the machine.
        ShowFileName(report.fileName);
        machineRequest_ = FileNameField();
      }
      macroHandled_ = true;
      return;
    }
  }

  const ToolProtocol& tools = Tools();
  // A tool-name request needs an active tool protocol that does not use a name-less request, plus
  // configured tool name codes.
  if (!tools.None() && !tools.NeedsNoNameRequest() && !names_.tool.empty()) {
    NameResult r = RecogniseName(NameMode::kTool);
    if (r.found) {
      std::string name = r.name;
      // A name without an extension gets one from the program section. Example: a lathe protocol
      // without TurnExt gives ".TDT".
      if (ExtPos(name) == 0) {
        const char* key = tools.Total() ? "ToolExt" : tools.Lathe() ? "TurnExt" : "MillExt";
        const char* def = tools.Total() ? ".TD" : tools.Lathe() ? ".TDT" : ".TDM";
        name += ReadIniUpper(kProgramSection, key, def);
      }
      currentName_ = name;
      toolNameRequest_ = true;
      ShowFileName(name);
      return;
    }
  }

  // Tool data is recognised only by the ToolLagre keyword anywhere in the head. No name is set,
  // and the data is stored by StoreAnalysed once the reception is complete.
  if (!tools.None() && !toolStore_.empty() && Pos(toolStore_, head)) {
    toolDataReceived_ = true;
    return;
  }

  // Builds a search pattern. Example: "SUB\0000" becomes "SUB\", gets no extension because it ends
  // with a backslash, and turns into "SUB\*.*". No name at all gives "*.*" when FastKatalog is on.
  if (listings_) {
    NameResult r = RecogniseName(NameMode::kDirectory);
    if (r.found) {
      std::string name = r.name;
      if (name == kNoName) name.clear();
      if (name.ends_with("\\0000")) name.resize(name.size() - 4);
      if (!name.empty() && !name.ends_with('\\') && ExtPos(name) == 0) name += ctx_.Extension();
      if (!fixedDirectory_) name = PrefixCurrentPath(name);
      if (size_t e = ExtPos(name)) {
        Insert("*", name, static_cast<std::ptrdiff_t>(e));
      } else {
        name += "*.*";
      }
      currentName_ = name;
      directoryRequest_ = true;
      ShowFileName(name);
      // Only a name the machine really sent is remembered, so OpenListing checks exactly that
      // pattern against the machine's directories.
      if (nameFromMachine_) machineRequest_ = FileNameField();
      return;
    }
  }

  NameResult print = RecogniseName(NameMode::kPrint);
  if (print.found) {
    std::string name = print.name;
    if (ExtPos(name) == 0) name += ctx_.Extension();
    currentName_ = name;
    printRequest_ = true;
    ShowFileName(name);
    return;
  }

  // A fetch without a name is taken as a store. The extend flag then comes from the name rule or
  // from the Utvid keyword anywhere in the head.
  NameResult r = RecogniseName(NameMode::kFetch);
  if (r.name == kNoName) {
    storeProgram_ = true;
    r = RecogniseName(NameMode::kStore);
    extend_ = r.extend;
    if (!extend_ && !extendKeyword_.empty() && Pos(extendKeyword_, head)) extend_ = true;
  }

  std::string name = r.name;
  // IgnorerFilNavn is compared before any extension is added.
  bool ignored = !ignoreName_.empty() && name == ignoreName_;
  if (ExtPos(name) == 0) name += primary_ ? ctx_.Extension() : ctx_.SecondExtension();
  name = ResolveParentPrefix(primary_, name);
  // Only a stored name loses its directories, and only when UtKatalog is on.
  if (storeProgram_) name = StripDirectories(name);
  if (!fixedDirectory_) name = PrefixCurrentPath(name);
  currentName_ = name;
  // `currentName_` is always set. It is shown for every store, but for a fetch only with
  // BrukHenteProgram and when the name is not the ignored one.
  if (storeProgram_ || (useFetchName_ && !ignored)) {
    ShowFileName(name);
    if (!storeProgram_ && nameFromMachine_) machineRequest_ = FileNameField();
  }
}

// The sequence is cut to `kMaxEndSequence` characters. `endFailure_[j]` holds the longest proper
// border of the first j characters. Example: "\r\r%" gives [0, 0, 1, 0].
void ProgramFiles::SetEndSequence(std::string_view text) {
  endSequence_ = tavo::Copy(text, 1, kMaxEndSequence);
  endMatched_ = 0;
  // The longest proper border of each prefix, so that a failed comparison
  // falls back to the longest start still matching ("\r\r%" for "\r%").
  endFailure_.assign(endSequence_.size() + 1, 0);
  for (size_t i = 1, k = 0; i < endSequence_.size(); ++i) {
    while (k > 0 && endSequence_[i] != endSequence_[k])
      k = endFailure_[k];
    if (endSequence_[i] == endSequence_[k]) ++k;
    endFailure_[i + 1] = k;
  }
}

// `endMatched_` carries over between calls, so a sequence split across blocks is still found.
// Example for "\r%" with input "\r\r%": the first CR gives 1; the second fails against '%', falls
// back to 0 and matches again as 1; '%' gives 2, and `matched` is set.
void ProgramFiles::MatchEndSequence(unsigned char byte, bool& matched) {
  if (matched || endSequence_.empty()) return;
  char c = static_cast<char>(byte);
  while (endMatched_ > 0 && endSequence_[endMatched_] != c)
    endMatched_ = endFailure_[endMatched_];
  if (endSequence_[endMatched_] == c) ++endMatched_;
  if (endMatched_ == endSequence_.size()) matched = true;
}

void ProgramFiles::MatchEndSequence(std::span<const unsigned char> bytes, bool& matched) {
  for (size_t i = 0; i < bytes.size() && !matched && !endSequence_.empty(); ++i)
    MatchEndSequence(bytes[i], matched);
}

// A send hash must be finished while the file is still open. A written file is good only if no
// write failed, the flush succeeded and no error flag is set. fclose runs in every case, and with
// nothing open the result is true.
bool ProgramFiles::CloseFile() {
  bool ok = true;
  if (hashingSend_) FinishSendHash();
  if (file_) {
    if (writing_) ok = !writeFailed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
  }
  writing_ = false;
  fill_ = readPos_ = 0;
  pushBack_.reset();
  return ok;
}

// If closing fails or the reception is noise, nothing is stored. The result is then the close
// result, so noise still returns true.
bool ProgramFiles::CloseAndStore(bool complete, std::int64_t byteCount, bool& noise,
                                 bool storeIncomplete) {
  bool ok = CloseAndAnalyse(byteCount, noise);
  if (!ok || noise) return ok;
  return StoreAnalysed(complete, storeIncomplete);
}

// Noise is at most Noise bytes. With the default of 5, five bytes are noise and six are not.
// Analysis runs here as well, for a reception whose head never became full.
bool ProgramFiles::CloseAndAnalyse(std::int64_t byteCount, bool& noise) {
  bool ok = CloseFile();
  receivedCount_ = byteCount;
  noise = byteCount <= noise_;
  if (ok && !noise) AnalyseHead();
  return ok;
}

// A program is stored when it is complete, or when incomplete stores are allowed. Tool data needs
// a complete reception, and its result replaces `ok`. `primary_` returns to true for the next
// transfer.
bool ProgramFiles::StoreAnalysed(bool complete, bool storeIncomplete) {
  bool ok = true;
  if ((complete || storeIncomplete) && storeProgram_)
    ok = StoreReceived(primary_ && !outDirectory_ && !inDirectory_, extend_, names_.rule,
                       lineEndState_ == 3 || rawStore_);
  if (complete && toolDataReceived_) ok = StoreToolData();
  primary_ = true;
  return ok;
}

// Stores the buffer at once, without checking the analysis flags.
bool ProgramFiles::StoreNow() {
  bool ok = CloseFile();
  if (ok)
    ok = StoreReceived(primary_ && !outDirectory_ && !inDirectory_, extend_, names_.rule,
                       lineEndState_ == 3 || rawStore_);
  primary_ = true;
  return ok;
}

// Takes the larger of MaxHent and MaxHent2, clamped to 1..kMaxHead. Example: 100 and 40 give 100,
// and 0 gives 1.
size_t ProgramFiles::HeadLimit(std::string_view section) {
  int limit = ReadIniInt(section, "MaxHent", 100);
  limit = std::max(limit, ReadIniInt(section, "MaxHent2", limit));
  return static_cast<size_t>(std::clamp(limit, 1, kMaxHead));
}

// The inbound note is dropped only while it is still open as an inbound one.
bool ProgramFiles::StoreToolData() {
  // Tool data goes into a register, not into a program: no transfer of a
  // program for the journal.
  if (ctx_.NoteDirection() == TransferDirection::kIn) ctx_.DropNote();
  const ToolProtocol& tools = Tools();
  // For the two EMCO dialects, a numeric tool number of at most four digits after %T becomes the
  // current name before ToolFileNames runs.
  if (origToolName_ &&
      (tools.dialect == ToolDialect::kEmcoDrei || tools.dialect == ToolDialect::kEmcoFres)) {
    NameInputs in;
    in.codes = {"%T", "%T", "", "%T", "%T", ""};
    in.numeric = true;
    in.numberCheck = false;
    in.maxLength = 4;
    in.ext = ctx_.Extension();
    NameResult r = RecogniseProgramName(0, NameMode::kStore, AnsiUpper(head_.Text()), in);
    if (r.name != kNoName) SetCurrentName(r.name);
  }
  std::string registerFile, nominalFile;
  ToolFileNames(tools.Lathe(), tools.Total(), registerFile, nominalFile);
  const ChannelServices::ToolDataMerger& merger = ctx_.Services().toolDataMerger;
  bool ok = false;
  // An empty register name is reported. Without a merger, `ok` stays false with no message; either
  // way the log below records the failure.
  if (registerFile.empty()) {
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         "Ugyldig navn p\xE5 verkt\xF8yregister: " + FileNameField());
  } else if (merger) {
    ReadBackJob job;
    job.receivedFile = rxPath_;
    job.registerFile = registerFile;
    job.nominalFile = nominalFile;
    job.protocol = tools;
    ReadBackResult result = merger(job);
    ok = result.ok;
    if (!ok && !result.message.empty()) ctx_.ReportStatusNow(StatusGrid::kMessage, result.message);
  }
  if (ok) {
    ShowFileName(registerFile);
    ctx_.LogEvent(false, "Verkt\xF8ydata lagret som " + HostFs::ShownPath(registerFile));
  } else {
    ctx_.LogEvent(false, "Verkt\xF8ylagring feilet (" + HostFs::ShownPath(registerFile) + ")");
  }
  return ok;
}

// ---- names ----

void ProgramFiles::SetCurrentName(const std::string& name) {
  // The name is set by the host, not the machine. `machineRequest_` is left unchanged.
  currentName_ = fixedDirectory_ ? name : PrefixCurrentPath(name);
  nameFromMachine_ = false;
  ShowFileName(currentName_);
}

void ProgramFiles::SetCurrentNameExt(const std::string& name) {
  SetCurrentName(ExtPos(name) == 0 ? name + ctx_.Extension() : name);
}

// Example: field "SUB\P1.NC" and name "P2.NC" give "SUB\P2.NC". A field without a backslash leaves
// the name as it is.
std::string ProgramFiles::PrefixCurrentPath(const std::string& name) {
  std::string field = FileNameField();
  size_t last = field.rfind('\\');
  return last == std::string::npos ? name : field.substr(0, last + 1) + name;
}

// Example: "A\B\P.NC" becomes "P.NC", but only with UtKatalog.
std::string ProgramFiles::StripDirectories(const std::string& name) const {
  if (!outDirectory_) return name;
  size_t last = name.rfind('\\');
  return last == std::string::npos ? name : name.substr(last + 1);
}

// Removes a "..\" prefix that leads back into the directory itself. Example: name "..\X\P" with
// directory "C:\M\X\" gives last "X", the prefix "..\X\" matches regardless of case, and the
// result is "P". A directory without a trailing backslash leaves the name unchanged.
std::string ProgramFiles::ResolveParentPrefix(bool primary, const std::string& name) const {
  if (!name.starts_with("..\\")) return name;
  const std::string& dir = primary ? ctx_.MachineDirectory() : ctx_.SecondDirectory();
  if (dir.empty() || dir.back() != '\\') return name;
  std::string trimmed = dir.substr(0, dir.size() - 1);
  std::string last =
      trimmed.substr(trimmed.rfind('\\') == std::string::npos ? 0 : trimmed.rfind('\\') + 1);
  std::string prefix = "..\\" + last + "\\";
  if (!last.empty() && AnsiUpper(name).starts_with(AnsiUpper(prefix)))
    return name.substr(prefix.size());
  return name;
}

// Only the first "\..\" is collapsed. Example: "A\B\..\P" gives "A\P". A path that starts with
// "\..\" is returned unchanged.
std::string ProgramFiles::CollapseParentSegment(const std::string& path) {
  size_t p = path.find("\\..\\");
  if (p == std::string::npos || p == 0) return path;
  size_t start = path.rfind('\\', p - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(0, start) + path.substr(p + 4);
}

// ---- copying ----

bool ProgramFiles::CopyData(std::FILE* source, const std::function<bool(std::string_view)>& write) {
  TextCopyOptions options;
  options.normaliseLineEnds = textFormat_ && !rawStore_;
  options.subEnds = !subOk_;
  return CopyTextData(source, write, options);
}

// Any open buffer is closed before the source is opened.
bool ProgramFiles::CopyText(const std::string& source, const std::string& sourceTarget, bool append,
                            const std::string& logName, const ProgramStore* store) {
  std::string target = CollapseParentSegment(sourceTarget);
  CloseFile();
  std::FILE* in = HostFs::OpenFile(source, "rb");
  if (!in) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Kopier-reset: " + HostFs::ShownPath(source) +
                                                   ", IOResult=" + std::to_string(errno));
    ctx_.LogNotice("Lagring av " + HostFs::ShownPath(target) + " feilet - mottaksbufferet " +
                   HostFs::ShownPath(source) + " kan ikke leses: " + LastErrorText());
    return false;
  }
  CopyTarget out;
  int error = 0;
  bool opened = OpenCopyTarget(target, append, logName, out, error);
  // An open error is reported even if a target was still opened. `reason` keeps the first failure:
  // opening, writing, or closing and renaming.
  if (error != 0)
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         "Kopier-rewrite: " + target + ", IOResult=" + std::to_string(error));
  bool ok = false;
  std::string reason;
  if (error != 0) reason = "kan ikke opprette filen: " + std::string(std::strerror(error));
  if (opened) {
    bool copied = true;
    // UtvidEkstra goes first, and only when appending with `out.backup` false.
    if (append && !out.backup && !extendExtra_.empty()) copied = out.Write(extendExtra_);
    copied = copied && CopyData(in, [&](std::string_view b) { return out.Write(b); });
    if (!copied && reason.empty()) reason = "skrivefeil: " + LastErrorText();
    // FinishCopyTarget always runs and receives whether copying succeeded.
    ok = FinishCopyTarget(out, copied, store);
    if (!ok && reason.empty()) reason = "kan ikke lukke eller gi filen navnet: " + LastErrorText();
  } else if (reason.empty()) {
    reason = "kan ikke opprette filen: " + LastErrorText();
  }
  std::fclose(in);
  if (!ok) StoreFailed(target, reason);
  return ok;
}

// Waits while a file is open unless forced. An inbound note without a program is dropped. Every
// note written from here is marked as cut.
ChannelMessages::NoteState ProgramFiles::ConcludeNote(bool force) {
  if (file_ && !force) return ChannelMessages::NoteState::kWait;
  if (hashingSend_) FinishSendHash();
  if (ctx_.NoteDirection() == TransferDirection::kIn) {
    // Whether a program came: the analysis says so; a reception that ended
    // before it was analysed (a write failure, a cut) counts by its bytes.
    const bool program = analysed_ ? storeProgram_ : written_ > noise_;
    if (!program) return ChannelMessages::NoteState::kDrop;
    ctx_.SetNoteFile(currentName_, static_cast<std::uint64_t>(written_), "");
  }
  ctx_.SetNoteResult(TransferResult::kCut);
  return ChannelMessages::NoteState::kWrite;
}

// ---- sending ----

bool ProgramFiles::OpenForReading(const std::string& path) {
  CloseFile();
  file_ = HostFs::OpenFile(path, "rb");
  writing_ = false;
  lastByte_ = '\r';
  fileOffset_ = 0;
  return file_ != nullptr;
}

// When the program itself is sent, it is hashed piece by piece as Fill reads it. When a converted
// copy is sent, the original is hashed in full now.
void ProgramFiles::NoteSend(const std::string& path, const std::string& sendPath) {
  ctx_.BeginNote(TransferDirection::kOut, HostFs::ShownPath(path));
  if (!ctx_.NoteOpen()) return;
  if (path == sendPath) {
    sendHash_.Reset();
    hashed_ = 0;
    hashingSend_ = true;
    return;
  }
  // The program as it lies, not the form made for the machine's file format.
  std::string digest;
  std::uint64_t size = 0;
  // If hashing fails, the note carries no size or digest.
  if (Sha256OfFile(path, digest, size)) ctx_.SetNoteFile("", size, digest);
}

void ProgramFiles::NoteRefused(const std::string& path) {
  ctx_.BeginNote(TransferDirection::kOut, HostFs::ShownPath(path));
  ctx_.SetNoteResult(TransferResult::kRefused);
}

// Clearing the flag first makes the hash finish once, whether CloseFile or ConcludeNote gets there
// first. The data from `hashed_` onward is added through the descriptor.
void ProgramFiles::FinishSendHash() {
  hashingSend_ = false;
  if (!file_ || writing_) return;
  if (Sha256UpdateFromFd(sendHash_, ::fileno(file_), hashed_)) {
    std::uint64_t size = sendHash_.Size();
    ctx_.SetNoteFile("", size, sendHash_.Finish());
  }
}

// Sends text by writing it to the temporary file "Tom" and reading that file back, so it passes
// through the same filters as a program.
bool ProgramFiles::SendText(const std::string& text) {
  CloseFile();
  std::string path = TempPrefix() + "Tom";
  std::FILE* f = HostFs::OpenFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  return ok && OpenForReading(path);
}

// Priority order: tool table, listing, acknowledgement, program. `kindWord` names the kind for the
// caller's messages.
bool ProgramFiles::OpenForSending(bool tool, bool listing, bool substitute,
                                  bool errorAcknowledgement, bool acknowledgement, bool& binary,
                                  std::string& message, std::string& kindWord) {
  binary = false;
  message.clear();
  kindWord.clear();
  if (tool) {
    kindWord = "verkt\xF8y";
    std::string table;
    bool exists = false;
    return PrepareToolTable(table, exists) && OpenForReading(table);
  }
  if (listing) {
    kindWord = "katalog";
    return OpenListing();
  }
  if (acknowledgement) {
    kindWord = "kvitterings";
    std::string text = errorAcknowledgement ? errorAcknowledgement_ : acknowledgement_;
    // Only the first #N becomes the file name field, and only the first #B the received byte
    // count. Empty text sends nothing and returns false.
    ReplaceFirst(text, "#N", FileNameField());
    ReplaceFirst(text, "#B", std::to_string(receivedCount_));
    return !text.empty() && SendText(text);
  }
  bool exists = false;
  bool ok = OpenProgramForSending(substitute, binary, exists);
  if (binary) kindWord = "bin\xE6r";
  return ok;
}

// With no pattern, the default is "*" plus the extension, for example "*.NC". The listing is
// written to the temporary file "DIR", and that file is what gets sent.
bool ProgramFiles::OpenListing() {
  CloseFile();
  std::string pattern = FileNameField();
  if (pattern.empty()) pattern = "*" + ctx_.Extension();
  std::string directory = primary_ ? ctx_.MachineDirectory() : ctx_.SecondDirectory();
  // A pattern the machine sent with a directory in it must stay inside the
  // machine's directories, like any name from the machine.
  bool hasPath = std::any_of(pattern.begin(), pattern.end(), IsPathDelimiter);
  bool fromMachine = !machineRequest_.empty() && pattern == machineRequest_;
  if (hasPath && (fromMachine || pattern.find("..") != std::string::npos)) {
    std::string searched = ExtractFilePath(BaseDirFor(pattern, directory) + pattern);
    if (!Confined(searched, true)) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Ugyldig filnavn fra maskinen: " + pattern);
      ctx_.LogEvent(false, "Ugyldig filnavn fra maskinen avvist: " + pattern);
      return false;
    }
  }
  std::string path = TempPrefix() + "DIR";
  sentPath_ = path;
  resolvedPath_ = path;
  if (!WriteListing(listing_, path, directory, pattern)) {
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         "Kataloglisten kunne ikke lages: " + HostFs::ShownPath(path));
    return false;
  }
  return OpenForReading(path);
}

// Steps in order: resolve the path, then try revisions and alternative directories, confine
// machine names, note a refusal, fall back to FeilFil, detect binary, convert the format, open,
// check for an empty file, and fall back to the IngenFil text.
bool ProgramFiles::OpenProgramForSending(bool substitute, bool& binary, bool& exists) {
  CloseFile();
  binary = false;
  exists = false;
  std::string name = FileNameField();
  // A name the machine gave, or any name that climbs with "..", must stay
  // inside the machine's directories.
  bool fromMachine = (!machineRequest_.empty() && name == machineRequest_) ||
                     name.starts_with("..") || name.find("\\..") != std::string::npos ||
                     name.find("/..") != std::string::npos;
  if (ExtPos(name) == 0) name += ctx_.Extension();
  std::string directory = ResolveDirectory(primary_, name);
  std::string path = directory + name;
  bool found = HostFs::FileExists(path);
  if (!found && !HostFs::DirectoryExists(ExtractFilePath(path)))
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Katalog eksisterer ikke: " + ExtractFilePath(path));
  if (!found && Revision() > 0) found = FindRevision(directory, name, path);
  // Alternative directories are searched only for a name without a backslash, and only when
  // AltKatalog1 is set.
  if (!found && !ReadIniUpper(ctx_.SectionName(), "AltKatalog1", "").empty() &&
      name.find('\\') == std::string::npos) {
    std::string alt = name;
    if (FindInAltDirectories(alt)) {
      found = true;
      path = alt;
    }
  }
  // A request from the machine is never answered with a file outside the
  // machine's directories.
  if (found && fromMachine && !Confined(path, true)) {
    found = false;
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Ugyldig filnavn fra maskinen: " + name);
    ctx_.LogEvent(false, "Ugyldig filnavn fra maskinen avvist: " + name);
  }
  const bool programFound = found;
  // The journal records the send of the program, or that it was not sent.
  if (!programFound) NoteRefused(path);
  if (!found && substitute && !errorFile_.empty() && HostFs::FileExists(errorFile_)) {
    path = errorFile_;
    found = true;
  }
  std::string upper = AnsiUpper(path);
  const std::string& sysExt = Conf().sysExt;
  // Binary only when SysExt is found past the first position; 0 means not found.
  size_t at = sysExt.empty() ? 0 : Pos(AnsiUpper(sysExt), upper);
  binary = at > 1;
  sentPath_ = path;
  resolvedPath_ = path;
  if (found) {
    std::string sendPath = path;
    // Only a non-binary file in a non-standard format is converted, into the temporary file "TX".
    if (Format() != FileFormat::kStandard && !binary) {
      FormatOptions options;
      options.startCode = Format() == FileFormat::kOkuma3000 ? ReadOkumaStartCode() : "";
      options.mainDirectory = ctx_.MachineDirectory();
      options.ext = ctx_.Extension();
      FormatResult r = ConvertForSending(Format(), path, TempPrefix() + "TX", options);
      if (!r.ok) {
        if (programFound) NoteRefused(path);
        ctx_.ReportStatusNow(StatusGrid::kMessage, "Filformat feilet: " + path);
        return false;
      }
      sendPath = r.sendPath;
    }
    if (!OpenForReading(sendPath)) {
      if (programFound) NoteRefused(path);
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Umulig \xE5 \xE5pne filen: " + sendPath);
      return false;
    }
    // The note begins only after the open, so hashing starts from offset 0 of an open file.
    if (programFound) NoteSend(path, sendPath);
    primary_ = true;
    // A file whose first byte is SUB (26) also counts as empty unless SubOK.
    if (!HasMoreData()) {
      if (programFound) NoteRefused(path);
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Filen er tom");
      PauseMs(1000);
      CloseFile();
      // An empty program counts as missing.
      if (!substitute && !noFile_.empty()) return SendText(noFile_);
      return false;
    }
    exists = programFound;
    return true;
  }
  if (!substitute && !noFile_.empty()) return SendText(noFile_);
  return false;
}

// Looks only in the primary directory, without the revision or alternative-directory search.
bool ProgramFiles::ProgramExists() {
  std::string name = FileNameField();
  if (ExtPos(name) == 0) name += ctx_.Extension();
  return HostFs::FileExists(ResolveDirectory(true, name) + name);
}

// Refills only when the buffer is used up. A file open for writing never fills. Example: `hashed_`
// 1000, a seek back to 512 and a 1024-byte read give from = 488; bytes 1000..1535 are hashed and
// `hashed_` becomes 1536.
bool ProgramFiles::Fill() {
  if (readPos_ < fill_) return true;
  if (!file_ || writing_) return false;
  fill_ = std::fread(readBuffer_.data(), 1, readBuffer_.size(), file_);
  readPos_ = 0;
  // The block is hashed once, in file order; a block read again after a
  // seek back adds only what lies beyond, and a gap after a seek forward is
  // read when the send ends.
  if (hashingSend_ && hashed_ >= fileOffset_ && hashed_ < fileOffset_ + fill_) {
    size_t from = static_cast<size_t>(hashed_ - fileOffset_);
    sendHash_.Update(std::span(readBuffer_.data() + from, fill_ - from));
    hashed_ = fileOffset_ + fill_;
  }
  fileOffset_ += fill_;
  return fill_ > 0;
}

// A pushed-back byte comes first and is returned as it is, without filtering.
bool ProgramFiles::TakeByte(unsigned char& byte) {
  if (pushBack_) {
    byte = *pushBack_;
    pushBack_.reset();
    return true;
  }
  if (!Fill()) return false;
  byte = readBuffer_[readPos_++];
  return true;
}

// Upper-case comes first, then the swap table; the constructor upper-cased the swap strings for
// exactly this order.
unsigned char ProgramFiles::Filtered(unsigned char byte) const {
  if (upperCase_) byte = static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(byte)));
  if (swapping_) byte = swap_[byte];
  return byte;
}

bool ProgramFiles::HasMoreRaw() {
  return pushBack_.has_value() || Fill();
}

// Looks at the next byte without taking it. Fill has just made `readPos_` valid whenever no byte
// is pushed back.
bool ProgramFiles::HasMoreData() {
  if (!HasMoreRaw()) return false;
  if (subOk_) return true;
  unsigned char next = pushBack_ ? *pushBack_ : readBuffer_[readPos_];
  return next != 26;
}

// FjernLinje is tested on the filtered byte. At a line start, the whole line and its line ends are
// skipped. Mid-line, any drop character except '*' discards the rest of the line and returns its
// line end. A '*' mid-line is kept.
bool ProgramFiles::NextByte(unsigned char& byte) {
  for (;;) {
    unsigned char b;
    if (!TakeByte(b)) return false;
    if (b == 26 && !subOk_) {
      pushBack_ = b;  // the data stays ended
      return false;
    }
    b = Filtered(b);
    if (dropLine_.test(b)) {
      if (IsLineEnd(lastByte_)) {
        std::string rest;
        ReadLine(rest);
        continue;
      }
      if (b != '*') {
        unsigned char c;
        while (TakeByte(c)) {
          if (c == 26 && !subOk_) {
            pushBack_ = c;  // the data ends here, comment or not
            return false;
          }
          if (IsLineEnd(c)) {
            lastByte_ = c;
            byte = c;
            return true;
          }
        }
        return false;
      }
    }
    if (dropChars_.test(b)) continue;
    lastByte_ = b;
    byte = b;
    return true;
  }
}

// Must run after the filter settings are read and before TakeRun. It records, for each raw byte,
// its filtered value and whether it must go through NextByte instead: SUB, drop-line, drop-char,
// or the caller's special set.
void ProgramFiles::PrepareRuns(const CharSet& special) {
  for (int i = 0; i < 256; ++i) {
    auto raw = static_cast<unsigned char>(i);
    unsigned char b = Filtered(raw);
    runFiltered_[raw] = b;
    runStop_[raw] =
        (raw == 26 && !subOk_) || dropLine_.test(b) || dropChars_.test(b) || special.test(b);
  }
}

// Returns 0 while a pushed-back byte waits, leaving it to NextByte. A stop byte stays unread in
// the buffer for NextByte.
size_t ProgramFiles::TakeRun(unsigned char* out, size_t max) {
  if (pushBack_) return 0;
  size_t n = 0;
  while (n < max && Fill()) {
    size_t avail = std::min(fill_ - readPos_, max - n);
    const unsigned char* in = readBuffer_.data() + readPos_;
    size_t i = 0;
    while (i < avail && !runStop_[in[i]]) {
      out[n + i] = runFiltered_[in[i]];
      ++i;
    }
    readPos_ += i;
    n += i;
    if (i < avail) break;
  }
  if (n > 0) lastByte_ = out[n - 1];
  return n;
}

// Consumes the line end and any line ends that follow, so "A\r\n\r\nB" yields "A" and then "B". A
// line cut at `kMaxLineLength` returns true, with the rest left for the next call. A line of
// dropped characters only still returns true.
bool ProgramFiles::ReadRawLine(std::string& text) {
  text.clear();
  if (!HasMoreData()) return false;
  unsigned char b;
  bool any = false;
  while (text.size() < kMaxLineLength && TakeByte(b)) {
    if (b == 26 && !subOk_) {
      pushBack_ = b;
      return any || !text.empty();
    }
    any = true;
    if (IsLineEnd(b)) {
      while (TakeByte(b)) {
        if (!IsLineEnd(b)) {
          pushBack_ = b;
          break;
        }
      }
      lastByte_ = '\n';
      return true;
    }
    b = Filtered(b);
    if (!dropChars_.test(b)) text += static_cast<char>(b);
  }
  return any || !text.empty();
}

bool ProgramFiles::ReadLine(std::string& text) {
  return ReadRawLine(text);
}

// A drop character at position 0 skips the whole line, even '*'. Later in the line, any drop
// character except '*' cuts the line there.
bool ProgramFiles::ReadProgramLine(std::string& text) {
  for (;;) {
    if (!ReadRawLine(text)) return false;
    if (dropLine_.any()) {
      if (!text.empty() && dropLine_.test(static_cast<unsigned char>(text[0]))) continue;
      for (size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c != '*' && dropLine_.test(c)) {
          text.resize(i);
          break;
        }
      }
    }
    break;
  }
  // Only spaces before the first '(' are removed. Example: "G0 X1 (A B)" becomes "G0X1(A B)".
  if (dropSpace_) {
    size_t paren = text.find('(');
    size_t end = paren == std::string::npos ? text.size() : paren;
    std::string head;
    for (size_t i = 0; i < end; ++i)
      if (text[i] != ' ') head += text[i];
    text = head + text.substr(end);
  }
  return true;
}

// Drops buffered and pushed-back bytes but leaves the file position alone.
void ProgramFiles::ResetReading() {
  fill_ = readPos_ = 0;
  pushBack_.reset();
}

// The buffer is discarded so the next Fill reads at the new position. `fileOffset_` follows along
// for hashing.
bool ProgramFiles::SeekTo(std::int64_t position) {
  ResetReading();
  bool ok = file_ && !writing_ && std::fseek(file_, position, SEEK_SET) == 0;
  if (ok) fileOffset_ = static_cast<std::uint64_t>(position);
  return ok;
}

// File size minus the stream position, plus unread buffered bytes, plus a pushed-back byte.
// Example: a 5000-byte file after one 4096-byte read with 100 consumed gives 904 + 3996 = 4900.
std::int64_t ProgramFiles::BytesLeft() const {
  if (!file_ || writing_) return 0;
  struct stat st {};
  std::int64_t pos = std::ftell(file_);
  if (pos < 0 || ::fstat(::fileno(file_), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size) - pos + static_cast<std::int64_t>(fill_ - readPos_) +
         (pushBack_ ? 1 : 0);
}

// Copies raw bytes with no filtering and no SUB check. A pushed-back byte goes first.
size_t ProgramFiles::ReadBlock(unsigned char* data, size_t size) {
  size_t n = 0;
  if (size > 0 && pushBack_) {
    data[n++] = *pushBack_;
    pushBack_.reset();
  }
  while (n < size && Fill()) {
    size_t take = std::min(size - n, fill_ - readPos_);
    std::copy_n(readBuffer_.begin() + static_cast<std::ptrdiff_t>(readPos_), take, data + n);
    readPos_ += take;
    n += take;
  }
  return n;
}

// Only a stream open for reading can report a read failure here.
bool ProgramFiles::ReadFailed() const {
  return file_ && !writing_ && std::ferror(file_);
}

// Cuts the last `count` bytes off the buffer on disk, by path. Example: 100 bytes with a count of
// 3 leaves 97. A count beyond the size empties the file.
bool ProgramFiles::CutReceiveBuffer(int count) {
  if (count <= 0) return true;
  std::uint64_t size = 0;
  if (!HostFs::FileSize(rxPath_, size)) return false;
  int fd = HostFs::OpenFd(rxPath_, O_WRONLY);
  if (fd < 0) return false;
  std::uint64_t keep = size > static_cast<std::uint64_t>(count) ? size - count : 0;
  bool ok = ::ftruncate(fd, static_cast<off_t>(keep)) == 0;
  return ::close(fd) == 0 && ok;
}

// Skips n filtered bytes. If the data ends within them, the result is true and `ok` is left as it
// was. Otherwise `ok` is set and the result tells whether nothing follows.
bool ProgramFiles::AtEndAfter(int n, bool& ok) {
  unsigned char b;
  for (int i = 0; i < n; ++i) {
    if (!NextByte(b)) return true;
  }
  ok = true;
  return !HasMoreData();
}

}  // namespace tavo
