#pragma once
// The transfer journal as the code that moves programs sees it: one record
// for every transfer that ended, handed to a TransferJournal. What keeps the
// records (the database, its writer thread, the queries) lives in journal/;
// a channel or a server only needs this interface, and a service left empty
// means no journal at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

// Seen from this server: a program came in from a machine, or went out to one.
enum class TransferDirection { kIn, kOut };

// How a transfer ended.
enum class TransferResult {
  kReceived,   // came from a machine and was stored as the program
  kSent,       // went to a machine through its channel
  kFetched,    // a machine fetched it from the FTP server
  kUploaded,   // a machine stored it through the FTP server
  kKeptAside,  // came complete but could not become the program; kept elsewhere
  kCut,        // ended before it was complete (line, stop, machine, disk)
  kRefused,    // refused before any program moved (a name not allowed, no such file)
};

// The words the journal stores and shows ("inn"/"ut"; "mottatt", "sendt",
// "hentet", "lastet opp", "lagt til side", "avbrutt", "avvist").
const char* DirectionWord(TransferDirection direction);
const char* ResultWord(TransferResult result);
std::optional<TransferDirection> DirectionFromWord(std::string_view word);
std::optional<TransferResult> ResultFromWord(std::string_view word);

struct TransferRecord {
  std::int64_t id = 0;  // given by the journal; 0 until stored
  // When the transfer ended.
  std::chrono::system_clock::time_point time{};
  // The installation that recorded it; the journal fills it in when empty.
  std::string server;
  int machine = 0;  // the machine's number on that server; 0 for none
  std::string machineName;
  TransferDirection direction = TransferDirection::kIn;
  std::string protocol;  // the machine's protocol, or FTP for the FTP server
  // The program's path as the logs show it (the host path); the name the
  // machine asked for when nothing was found.
  std::string program;
  // Size and SHA-256 (lower-case hex) of the program's bytes as stored, or
  // of the program file a send read; 0 and "" when no bytes were kept.
  std::uint64_t size = 0;
  std::string sha256;
  std::int64_t durationMs = 0;
  TransferResult result = TransferResult::kReceived;
  // The machine's row when it ended: status and message.
  std::string text;

  // The file-name part of program, upper-cased: what a program's history is
  // looked up by.
  std::string Name() const;
};

class TransferJournal {
 public:
  virtual ~TransferJournal() = default;
  // Takes one ended transfer. Returns at once and never throws; a record
  // that cannot be kept is reported by the journal, never to the caller, so
  // the transfer's own result stays what it was.
  virtual void Record(TransferRecord record) = 0;
};

}  // namespace tavo
