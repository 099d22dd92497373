#pragma once
// The protocol table: every protocol name a machine may be configured with
// (key Protokoll), the channel class it selects, the machine sets its
// protocol belongs to and the buffers its channel needs in the machine
// status table.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "channels/base/channel_links.h"
#include "protocols/protocol_settings.h"

namespace tavo {

class Channel;

// One row per protocol: adding a protocol is its class, its row here (with
// the factory) and a tavo-sim peer that plays the device.
struct ProtocolEntry {
  // What machines of the protocol are to the window and the status table.
  enum Flag : unsigned {
    kTwoWay = 1,            // the operator chooses between Send and Fetch
    kCommand = 2,           // a double-click sends a command
    kMagazine = 4,          // a magazine table in the machine's status entry
    kMessageBuffer = 8,     // a message buffer there
    kPresetterBuffer = 16,  // a presetter buffer there
    kChipBuffer = 32,       // a tool-chip buffer there
  };
  using Factory = std::unique_ptr<Channel> (*)(int machine, const ChannelLinks& links);

  int number;                          // position in the table
  std::span<const char* const> names;  // the first is the protocol's own name
  const char* className;               // the channel class it selects
  unsigned flags;
  Factory create;  // null while the protocol has no class here
  // The keys its channel reads from the machine's section (null while the
  // protocol has no class).
  const ProtocolKeys* keys = nullptr;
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

// A new channel for machine of the protocol with this table number; null
// when the protocol has no class yet (or the number is outside the table).
// The channel gets its row's settings tables in its links.
std::unique_ptr<Channel> CreateChannel(int number, int machine, const ChannelLinks& links);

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
