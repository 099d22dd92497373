#pragma once
// Controls of the tape-reader variants in tavo-sim, each playing its side
// of the line byte for byte:
//   echo read   a control that echoes every byte it reads (and can lose or
//               falsify one echo on purpose);
//   echo punch  a control in RCC mode that punches each byte and waits for
//               the PC's echo of it;
//   dc2 punch   a control that asks with DC2 and punches on the PC's XON;
//   dc2 read    a control that answers the PC's DC2 with XON (or stays
//               silent) and captures what comes;
//   hybrid upload / download
//               the part-number dialog of a hybrid control;
//   raskin read / punch
//               a Raskin control taking a program the PC sends, or sending
//               one the PC fetches, a line per DLE "7" (--silent, --spoil,
//               --lose N lines then silence, --overlong).
// Bytes go as they are (no tape code): these controls speak ASCII. Every
// wait is bounded by the time-out and looks at the cancel flag.

#include <atomic>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

// "echo ...", "dc2 ...", "hybrid ..." and "raskin ..." (the words from the command on).
SimResult RunTapeControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel);

}  // namespace tavo::sim
