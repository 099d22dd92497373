#pragma once
// What the TCP commands reach of the running system. The models (grid and
// machine table) are touched only inside a call the command server runs on
// the UI thread; the rest is the engine's to do.

#include "channels/base/machine_records.h"
#include "channels/base/status_grid.h"

namespace tavo {

class TcpCommandHost {
 public:
  virtual ~TcpCommandHost() = default;
  virtual StatusGrid& Grid() = 0;
  virtual MachineTable& Records() = 0;
  virtual int MachineCount() const = 0;
  // The machine is in the set of machines with a channel class / its
  // channel exists now.
  virtual bool ChannelActive(int machine) const = 0;
  virtual bool ChannelRunning(int machine) const = 0;
  // Selects the machine's row and restarts its channel soon (the restart
  // is queued on the UI thread, not run inside the command).
  virtual void RestartSoon(int machine) = 0;
  // Starts the transfer to the machine's own FTP server (FtpUser set);
  // false when this installation cannot (the result says so).
  virtual bool StartFtpTransfer(int machine) = 0;
};

}  // namespace tavo
