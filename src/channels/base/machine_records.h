#pragma once
// The machine status table: one entry per machine, shared by the operator
// window, the TCP command server and the machine's channel. Windows and
// commands leave requests in the entry; the channel takes them over and hands
// its results back, always on the UI thread, so the table needs no lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pocket_table.h"

namespace tavo {

enum ResultCode : std::uint8_t { kResultFailed = 0, kResultDone = 1, kResultPending = 2 };

// The last tool stored by a presetter channel.
struct LastToolRecord {
  std::int32_t count = 0;  // handed over only when above 0
  double z = 0, x = 0;
  std::uint8_t milling = 0;
};

// One pocket of a tool magazine, as the magazine protocols exchange it
// (layout in tools/pocket_table.h).
using MagazinePocket = PocketBytes;
inline constexpr std::size_t kMagazinePockets = kMaxMagazinePockets;
// Room for the largest magazine and the 12 places of its tool pallet.
inline constexpr std::size_t kMagazineEntries = kMaxPocketEntries;
inline constexpr std::size_t kPresetterBufferSize = 318;
inline constexpr std::size_t kChipBufferSize = 12;

struct MesgType {
  // Requests from the window and the TCP server.
  bool sendRequest = false;
  bool fetchRequest = false;
  bool deleteRequest = false;
  bool toolDataRequest = false;
  bool magazineRequest = false;
  std::uint8_t unloadPocket = 0;
  std::int32_t unloadTool = 0;  // not 0: an unload is pending
  // Results.
  bool magazineReady = false;
  std::uint8_t resultCode = kResultPending;

  // The last result message of the machine, for the machines that keep one
  // (absent otherwise); at most 255 characters.
  std::optional<std::string> messageBuffer;
  // The tool magazine of a machine whose protocol keeps one: up to 100
  // pockets and the 12 pallet places behind them.
  std::optional<std::vector<MagazinePocket>> magazine;
  // The last record of a presetter (318 bytes) and of a chip reader (12 bytes).
  std::optional<std::vector<std::uint8_t>> presetterBuffer;
  std::optional<std::vector<std::uint8_t>> chipBuffer;

  // Fields only channels use.
  std::uint8_t cellState = 0;       // result, copied on every hand-over
  std::string requestText;          // request: a text order, fields split by TAB
  bool startFailed = false;         // result
  std::uint8_t requestByte = 0;     // request, taken over but not cleared
  std::string sendProgramName;      // request, up to 30 characters
  bool programSent = false;         // result
  std::string startProgramName;     // request, up to 30 characters
  bool programRun = false;          // result
  std::string alarmText;            // result, handed over only when not empty
  std::uint32_t requestNumber = 0;  // request
  LastToolRecord lastTool;          // result

  // Clears every request and sets the result code to pending (a channel is
  // being (re)created for the machine).
  void ClearRequests();
  // Drops the per-protocol buffers (message buffer, magazine, presetter and
  // chip buffers).
  void ReleaseExtras();
  // Allocates them as a fresh channel finds them: an empty message buffer;
  // magazine pockets, presetter and chip buffers zeroed.
  void AllocateMessageBuffer() { messageBuffer.emplace(); }
  void AllocateMagazine() { magazine.emplace(kMagazineEntries, MagazinePocket{}); }
  void AllocatePresetterBuffer() { presetterBuffer.emplace(kPresetterBufferSize, 0); }
  void AllocateChipBuffer() { chipBuffer.emplace(kChipBufferSize, 0); }
};

inline constexpr int kMaxMachines = 100;

// The table of a running installation: one entry per machine, indexed by
// machine number 1..100 (slot 0 unused). The engine owns it and gives every
// channel a pointer in its links; entries are touched on the UI thread only.
class MachineTable {
 public:
  using Entries = std::array<MesgType, kMaxMachines + 1>;

  MesgType& operator[](std::size_t machine) { return entries_[machine]; }
  const MesgType& operator[](std::size_t machine) const { return entries_[machine]; }
  Entries::iterator begin() { return entries_.begin(); }
  Entries::iterator end() { return entries_.end(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }

  // A machine whose channel another channel asks to send (a terminal
  // dialog); 0 = none. Written by a channel thread, read on the UI thread.
  std::atomic<std::uint8_t> remoteStart{0};

 private:
  Entries entries_{};
};

}  // namespace tavo
