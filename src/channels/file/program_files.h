#pragma once
// A channel's program files: each transfer's data as a file. While
// receiving, every byte goes to the receive buffer file and the opening
// characters also to the head buffer; analysing that head tells what came in
// (a program to store, with its name; a fetch, directory, print or tool-name
// request; tool data; a macro), and the program is stored when the transfer
// ends. For sending, the file given by the machine's file-name field (or a tool
// table, an acknowledgement text, a "no file" text) is opened and delivered
// byte by byte or line by line through the machine's character filters.
//
// A channel never has more than one file open. Data streams through
// fixed-size buffers; a program is never held in memory.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/file/machine_files.h"
#include "core/config.h"
#include "programs/head_buffer.h"
#include "programs/listing.h"
#include "programs/macro.h"
#include "programs/name_settings.h"

namespace tavo {

class ProgramFiles : public MachineFiles {
 public:
  // Longest line ReadLine delivers; a longer line comes in pieces.
  static constexpr size_t kMaxLineLength = 64 * 1024;
  // Longest head, whatever MaxHent says.
  static constexpr int kMaxHead = 64 * 1024;
  // Longest end sequence a protocol may set.
  static constexpr size_t kMaxEndSequence = 64;

  explicit ProgramFiles(ChannelContext& ctx);
  // The head's length in a section: MaxHent (or MaxHent2 when larger),
  // at most kMaxHead.
  static size_t HeadLimit(std::string_view section);
  ~ProgramFiles() override;

  // Reception.
  bool OpenReceiveBuffer();
  bool WriteReceived(unsigned char byte);
  // Received bytes that came together, as WriteReceived one by one.
  bool WriteReceived(std::span<const unsigned char> bytes);
  bool WriteRaw(unsigned char byte);
  bool WriteRaw(std::span<const unsigned char> bytes);
  bool WriteText(std::string_view text);
  bool WriteLine(std::string_view text);
  void FeedHead(unsigned char byte);
  // Feeds bytes until the head is full.
  void FeedHead(std::span<const unsigned char> bytes);
  void FeedHeadText(std::string_view text);
  void AnalyseHead();
  void ResetAnalysis();
  void SetEndSequence(std::string_view text);
  void MatchEndSequence(unsigned char byte, bool& matched);
  void MatchEndSequence(std::span<const unsigned char> bytes, bool& matched);
  // Closes the receive buffer, discards line noise, analyses and stores. An
  // incomplete program is stored only with storeIncomplete (the protocol
  // keeps cut-off receptions). The result is the store's own (or the
  // close's when nothing is stored).
  bool CloseAndStore(bool complete, std::int64_t byteCount, bool& noise,
                     bool storeIncomplete = false);
  // The two halves of CloseAndStore, for a protocol that decides between
  // them: close and (unless it was line noise) analyse; then store.
  bool CloseAndAnalyse(std::int64_t byteCount, bool& noise);
  bool StoreAnalysed(bool complete, bool storeIncomplete);
  bool StoreNow();
  bool CloseFile();
  bool StoreToolData();

  // Sending.
  bool OpenForSending(bool tool, bool listing, bool substitute, bool errorAcknowledgement,
                      bool acknowledgement, bool& binary, std::string& message,
                      std::string& kindWord);
  // True when something is open to send (the program, or a substitute);
  // exists tells whether the program itself was found.
  // Writes the listing of the directory the file-name field names (a
  // wildcard name) to the temporary file DIR and opens it for sending.
  bool OpenListing();
  bool OpenProgramForSending(bool substitute, bool& binary, bool& exists);
  bool ProgramExists();
  bool NextByte(unsigned char& byte);
  // Runs of bytes for a send whose filters are set: TakeRun gives up to max
  // bytes as NextByte would, as long as none of them needs a look of its
  // own. A run ends before a byte in special (after the filters), before
  // one the filters drop or that starts a dropped comment, and at the end
  // of the data; zero means the next byte is NextByte's.
  void PrepareRuns(const CharSet& special);
  size_t TakeRun(unsigned char* out, size_t max);
  bool ReadLine(std::string& text);
  bool ReadProgramLine(std::string& text);
  bool HasMoreData();
  bool HasMoreRaw();
  void ResetReading();
  bool SeekTo(std::int64_t position);
  std::int64_t BytesLeft() const;
  bool AtEndAfter(int n, bool& ok);
  // Up to size bytes of the file as they are (no filter); fewer at its end.
  size_t ReadBlock(unsigned char* data, size_t size);
  // Reading the file being sent failed.
  bool ReadFailed() const;
  // Cuts the last count bytes off the closed receive buffer.
  bool CutReceiveBuffer(int count);
  // Writes the text to the temporary "Tom" file and opens it for sending.
  bool SendText(const std::string& text);

  // Names.
  NameResult RecogniseName(NameMode mode);
  void SetCurrentName(const std::string& name);
  void SetCurrentNameExt(const std::string& name);
  std::string PrefixCurrentPath(const std::string& name);
  std::string StripDirectories(const std::string& name) const;
  std::string ResolveParentPrefix(bool primary, const std::string& name) const;
  static std::string CollapseParentSegment(const std::string& path);

  bool CopyText(const std::string& source, const std::string& target, bool append,
                const std::string& logName, const ProgramStore* store = nullptr) override;

  // Analysis results.
  bool StoreProgram() const { return storeProgram_; }
  bool Extend() const { return extend_; }
  bool DirectoryRequest() const { return directoryRequest_; }
  bool PrintRequest() const { return printRequest_; }
  bool ToolNameRequest() const { return toolNameRequest_; }
  bool ToolDataReceived() const { return toolDataReceived_; }
  bool MacroHandled() const { return macroHandled_; }
  bool Primary() const { return primary_; }
  void SetPrimary(bool primary) { primary_ = primary; }
  void SetRawStore(bool raw) { rawStore_ = raw; }
  std::int64_t ReceivedCount() const { return receivedCount_; }
  const std::string& HeadText() const { return head_.Text(); }
  const NameSettings& Names() const { return names_; }
  const std::string& ErrorAcknowledgement() const { return errorAcknowledgement_; }
  bool Listings() const { return listings_; }
  int Noise() const { return noise_; }
  bool SubOk() const { return subOk_; }
  std::int64_t MaxReceiveBytes() const { return maxReceive_; }

 public:
  // The journal's note at its end: a reception that brought a program and
  // kept nothing was cut off; any other reception (a request, a macro, tool
  // data, noise) is no transfer of a program and leaves no record. A send
  // without a result did not go out whole.
  ChannelMessages::NoteState ConcludeNote(bool force);

  // The analysis of the last reception.
  bool storeProgram_ = false, extend_ = false, directoryRequest_ = false;
  bool printRequest_ = false, toolNameRequest_ = false, toolDataReceived_ = false;
  bool macroHandled_ = false;

 private:
  bool CopyData(std::FILE* source, const std::function<bool(std::string_view)>& write) override;
  bool OpenForReading(const std::string& path);
  // The journal's note of a program opened to be sent (path: the program,
  // sendPath: the file read, which a file format may have made from it):
  // what is read of it is hashed as the send reads it.
  void NoteSend(const std::string& path, const std::string& sendPath);
  // A program that is not sent (missing, refused, empty): its note's result.
  void NoteRefused(const std::string& path);
  // Hashes what the send did not read of the file and gives the note the
  // file's size and digest.
  void FinishSendHash();
  bool Fill();
  bool TakeByte(unsigned char& byte);
  bool ReadRawLine(std::string& text);
  unsigned char Filtered(unsigned char byte) const;
  bool WriteByte(unsigned char byte);
  bool WriteBytes(std::span<const unsigned char> bytes);
  void PauseMs(int ms) { ctx_.SleepWhileRunning(ms); }

  // Settings.
  NameSettings names_;
  CharSet katalogTegn_;
  std::string toolStore_;
  bool fixedDirectory_ = true, outDirectory_ = false, inDirectory_ = false;
  bool origToolName_ = true, useFetchName_ = true;
  std::string ignoreName_;
  MacroSettings macro_;
  CharSet dropLine_, dropChars_;
  std::string noFile_, errorFile_;
  int noise_ = 5;
  bool listings_ = false;
  ListingSettings listing_;
  std::string extendExtra_, extendKeyword_;
  bool upperCase_ = false;
  std::string swapFrom_, swapTo_;
  std::array<unsigned char, 256> swap_{};
  bool swapping_ = false;
  bool dropSpace_ = false;
  bool textFormat_ = true;
  std::string acknowledgement_, errorAcknowledgement_;
  bool subOk_ = false;
  std::int64_t maxReceive_ = 0;

  // The channel file.
  std::FILE* file_ = nullptr;
  bool writing_ = false;
  std::int64_t written_ = 0;
  bool writeFailed_ = false;
  std::array<unsigned char, 4096> readBuffer_{};
  std::array<unsigned char, 256> runFiltered_{};  // each file byte after the filters
  CharSet runStop_ = CharSet().set();             // file bytes that end a run
  size_t fill_ = 0, readPos_ = 0;
  // The file being sent is hashed in file order: fileOffset_ is where the
  // next block read starts, hashed_ how far the hash has come.
  bool hashingSend_ = false;
  Sha256 sendHash_;
  std::uint64_t fileOffset_ = 0, hashed_ = 0;
  std::optional<unsigned char> pushBack_;
  unsigned char lastByte_ = '\r';

  HeadBuffer head_;
  std::string endSequence_;
  std::vector<size_t> endFailure_;
  size_t endMatched_ = 0;

  bool analysed_ = false;
  bool primary_ = true;
  std::int64_t receivedCount_ = 0;
  // A name a machine asked for and that the file-name field shows: sending
  // it is confined to the machine's directories.
  std::string machineRequest_;
};

}  // namespace tavo
