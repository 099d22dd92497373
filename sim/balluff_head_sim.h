#pragma once
// A Balluff read/write head with a chip in front of it, for tavo-sim: it
// answers head selects, reads and writes of the chip image with ACK "0",
// checks every block check, and can misbehave on purpose: NAK the next
// read or write with an error code, send a read with a wrong block check,
// stay silent, or answer with a stray byte.

#include <atomic>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct HeadFaults {
  char nak = 0;         // error code for the next read or write; 0 = none
  bool badBcc = false;  // the next read's block check is wrong
  bool silent = false;  // no answer at all
  bool stray = false;   // 'x' instead of the acknowledgement
};

class SimBalluffHead {
 public:
  SimBalluffHead(SerialLine& line, std::string image, HeadFaults faults,
                 const std::atomic<bool>* cancel);

  // Serves commands until the line has been quiet for idle (after at least
  // one command) or for timeout (before any).
  SimResult Serve(ms idle, ms timeout);
  const std::string& Image() const { return image_; }
  // One line per command served ("H1", "W0005 0005", "R0005 0005", "Q").
  const std::vector<std::string>& Log() const { return log_; }

 private:
  bool Next(unsigned char& b, ms timeout);
  bool Put(std::string_view bytes);
  // ACK "0", or the fault (a NAK code only for a read or write command).
  bool Answer(bool ok, bool command);

  SerialLine& line_;
  std::string image_;
  HeadFaults faults_;
  const std::atomic<bool>* cancel_;
  std::vector<std::string> log_;
};

// "balluff ..." from tavo-sim's command line or a script.
SimResult RunBalluffHead(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel);

}  // namespace tavo::sim
