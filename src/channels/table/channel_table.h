#pragma once
// The protocol table: every protocol name a machine may be configured with
// (key Protokoll), the channel class it selects, the machine sets its
// protocol belongs to and the buffers its channel needs in the machine
// status table.

#include <span>
#include <string>
#include <string_view>

namespace tavo {

struct ProtocolEntry {
  int number;                          // position in the table
  std::span<const char* const> names;  // the first is the protocol's own name
  const char* className;
};

// Table number of a name given in the configuration (compared in full,
// upper-cased); -1 when the name is not in the table ("INGEN" and "FTP"
// included: they select no channel).
int ProtocolNumber(std::string_view name);
// The entry of a table number, null outside the table.
const ProtocolEntry* Protocol(int number);
// The number of entries (table numbers are 0 .. count - 1).
int ProtocolCount();

// "INGEN" and "FTP": valid names that create no channel.
bool IsNoChannelName(std::string_view name);
bool IsFtpName(std::string_view name);

// Machines whose operator chooses between Send and Fetch.
bool IsTwoWayProtocol(int number);
// Machines to which a double-click sends a command.
bool IsCommandProtocol(int number);

// The buffers allocated in the machine's status entry when its channel is
// created. The name FTP (no table number) keeps a message buffer too.
struct ProtocolExtras {
  bool magazine = false;
  bool messageBuffer = false;
  bool presetterBuffer = false;
  bool chipBuffer = false;
};
ProtocolExtras ExtrasOf(std::string_view name);

}  // namespace tavo
