#pragma once
// A Bilz chip station for tavo-sim, on the 3964R partner: it holds a chip's
// data block "0" (64 characters) and name block "1" (62 characters),
// answers read and write requests with the station's status codes, and can
// announce each answer with the reaction telegram (and then wants it back
// from the PC), report that no chip is present, report a status once, stay
// silent, or NAK the first blocks it receives.

#include <atomic>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/partner_3964r.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct BilzStationOptions {
  bool react = false;   // the reaction telegram before every answer
  bool noChip = false;  // every request answered with status 46
  int status = -1;      // the next answer carries this status (0..255)
  int nakBlocks = 0;
  bool silent = false;
};

inline constexpr size_t kBilzChipSize = 64 + 62;

class SimBilzStation {
 public:
  // chip: block "0" followed by block "1", blank-padded to kBilzChipSize.
  SimBilzStation(SerialLine& line, std::string chip, BilzStationOptions options,
                 const std::atomic<bool>* cancel);

  // Serves requests until the PC has been quiet for idle (after at least
  // one request) or for timeout (before any).
  SimResult Serve(ms idle, ms timeout);
  const std::string& Chip() const { return chip_; }
  // One line per request: "R0", "W1 FRESER D12", "? <reason>".
  const std::vector<std::string>& Log() const { return log_; }
  // The answer telegram (ending with DLE ETX) for a request telegram, with
  // the chip updated by a write.
  std::string Answer(const std::string& request);

 private:
  std::string chip_;
  BilzStationOptions options_;
  Partner3964R partner_;
  std::vector<std::string> log_;
};

// "bilz ..." from tavo-sim's command line or a script.
SimResult RunBilzStation(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel);

}  // namespace tavo::sim
