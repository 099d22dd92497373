#pragma once
// Register files: binary files of equal-size records without a header, one
// record per tool, sorted by ascending key. Every record begins with its key,
// a signed 32-bit little-endian tool number; only keys above 0 are stored and
// keys are unique. Since there is no header, the number of records follows
// from the file length alone. A descriptor may bring its own key (a compare
// and a validity test), as the article index does with a text key.
//
// A descriptor (FilBesk) names one file and one record kind; the caller owns
// it and sets it up per operation. No lock is held between operations: each
// operation opens, works and closes. Readers open the file shared with
// writing denied, writers exclusively; both are OFD locks on the open file,
// so they hold between the threads of this process as well as between
// processes. A sharing conflict is retried up to 15 times, one second apart.
//
// Results are flags and error codes; nothing throws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavo {

using RegisterRecord = std::vector<std::uint8_t>;
// Compares the keys of two records: negative, zero or positive.
using RecordCompare = std::function<int(const RegisterRecord& a, const RegisterRecord& b)>;

enum class RegisterKind { kMillTool, kLatheTool, kTotalTool, kMillNominal, kLatheNominal };

enum class RegisterMode {
  kRead,    // shared, writing denied; never creates the file
  kUpdate,  // exclusive; creates a missing file
  kModify,  // exclusive; never creates the file
};

// Error codes of OpenRegister.
inline constexpr int kRegisterOk = 0;
inline constexpr int kRegisterNotFound = 2;      // the file does not exist
inline constexpr int kRegisterAccessDenied = 5;  // sharing conflict or no permission
inline constexpr int kRegisterBadSize = 998;  // record size below 4, or a partial record at the end
inline constexpr int kRegisterNoName = 999;
inline constexpr int kRegisterHostError = 1000;  // + errno, any other failure of the host

inline constexpr int kRegisterOpenAttempts = 15;
inline constexpr int kRegisterRetryMs = 1000;
inline constexpr int kRegisterExistTests = 5;
// The expired flag of a mill or lathe tool record.
inline constexpr std::size_t kExpiredFlagOffset = 28;

std::uint16_t RecordSizeOf(RegisterKind kind);
// The new-record default of a kind (key 0).
RegisterRecord NewRecordOf(RegisterKind kind);

// The key of a record (0 when the record is shorter than a key).
std::int32_t RecordKey(const RegisterRecord& record);
void SetRecordKey(RegisterRecord& record, std::int32_t key);
// The compare of every register kind: the signed keys.
int CompareRecordKeys(const RegisterRecord& a, const RegisterRecord& b);
// The key test of every register kind: a key above 0.
bool HasPositiveKey(const RegisterRecord& record);

// The register descriptor. Not copyable (it owns the open file); a
// descriptor that goes while open is closed by the close rules.
struct FilBesk {
  std::uint16_t recordSize = 0;
  std::string fileName;
  RecordCompare compare;
  // Whether a record's key may be stored (HasPositiveKey unless replaced).
  std::function<bool(const RegisterRecord&)> validKey;
  RegisterRecord buffer;   // scratch record of the search and the insertion
  RegisterRecord blank;    // what GetRecord gives when the record is missing
  std::int64_t next = 0;   // index of the record NextRecord reads
  int handle = -1;         // the open file, -1 when closed
  std::int64_t count = 0;  // records in the open file
  RegisterMode mode = RegisterMode::kRead;
  bool failed = false;  // a read or write failed since the file was opened
  // Waits between open attempts; tests replace it.
  std::function<void(int ms)> pause;

  FilBesk();
  ~FilBesk();
  FilBesk(FilBesk&& other) noexcept;
  FilBesk& operator=(FilBesk&& other) noexcept;
  FilBesk(const FilBesk&) = delete;
  FilBesk& operator=(const FilBesk&) = delete;

  bool IsOpen() const { return handle >= 0; }
};

// Record size, file name, key compare, key test and new-record default of a
// kind.
FilBesk SetupRegister(RegisterKind kind, std::string fileName);

// Opens the descriptor's file (closing it first when it is open). Returns
// kRegisterOk, kRegisterNoName, kRegisterNotFound, kRegisterBadSize, or the
// last host error after the attempts: kRegisterAccessDenied or
// kRegisterHostError + errno. In update mode a missing file is created; with
// the site profile, a file that is not a mill or lathe tool register is only
// created after the operator agrees.
int OpenRegister(FilBesk& d, RegisterMode mode);
// Closes the file; a file left with size 0 is deleted (after any open mode).
void CloseRegister(FilBesk& d);

// Index of the record whose key compares equal to the record's (or to a key
// alone), -1 when there is none or the register is not open.
std::int64_t FindRecord(FilBesk& d, const RegisterRecord& probe);
std::int64_t FindRecord(FilBesk& d, std::int32_t key);
// False for an index below 0 or at or past count, or a failed read.
bool ReadRecord(FilBesk& d, std::int64_t index, RegisterRecord& record);
// Overwrites a record in place. Writes nothing and returns false for an
// index below 0 or at or past count, a record of the wrong size, a register
// not open for update, or a failed write.
bool WriteRecord(FilBesk& d, std::int64_t index, const RegisterRecord& record);

// Cuts an open, writable register down to its first count records (count
// at most the records it holds). False, nothing changed, otherwise.
bool TruncateRegister(FilBesk& d, std::int64_t count);

// Opens for reading, finds, reads and closes. When the record is missing (or
// the file is), the result is the descriptor's new-record default, key 0.
bool GetRecord(FilBesk& d, std::int32_t key, RegisterRecord& record);
// The same for the key of a probe record (any key the compare knows).
bool GetRecord(FilBesk& d, const RegisterRecord& probe, RegisterRecord& record);
// Opens for update, replaces the record with the same key or inserts it in
// key order, and closes. False when the descriptor's key test refuses the
// key (for the register kinds: 0 or less; the file is not touched), the
// record has the wrong size, or the open or a write fails.
bool StoreRecord(FilBesk& d, const RegisterRecord& record);

// Iterate over the records, lowest key first. FirstRecord opens the file for
// reading and returns the first one; each NextRecord returns the one after.
// Running past the last record (or a failed read) closes the file and
// returns false, so a full walk leaves nothing open.
bool FirstRecord(FilBesk& d, RegisterRecord& record);
bool NextRecord(FilBesk& d, RegisterRecord& record);

// Deletes the register file; false when it is missing or in use.
bool DeleteRegister(const std::string& fileName);
// Marks every record of a mill or lathe tool register as expired; true
// whenever the register could be opened and every write succeeded.
bool ExpireAll(const std::string& fileName);

}  // namespace tavo
