#pragma once
// A Blohm grinding-machine control for tavo-sim, on the 3964R partner: it
// answers the PC's reads of R977, takes parameter writes (R976, R978, ...)
// and a correction program in 116-character blocks, and keeps what came.
// R977 can read "busy" for the first polls, so the PC has to ask again.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/partner_3964r.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct BlohmControlOptions {
  int busyPolls = 0;  // R977 reads 1 for this many polls, then 0
  int nakBlocks = 0;
};

// The control's view of a telegram: 11 fixed bytes, a length byte, the
// body (an 8-character header, two NUL bytes, the data), DLE ETX. False for
// a telegram that is not built that way.
bool ParseBlohmTelegram(const std::string& telegram, std::string& header, std::string& data);
// A telegram of the control's, built the same way.
std::string BlohmControlTelegram(const std::string& header, const std::string& data);

class SimBlohmControl {
 public:
  SimBlohmControl(SerialLine& line, BlohmControlOptions options, const std::atomic<bool>* cancel);

  // Serves the PC until it has been quiet for idle (after at least one
  // telegram) or for timeout (before any). Each telegram taken is added to
  // log as a line of hex bytes; a finished program is written to outFile.
  SimResult Serve(ms idle, ms timeout, const std::string& logFile, const std::string& outFile);

  // The reply to one telegram of the PC's ("" when none is due), with the
  // control's state updated.
  std::string Reply(const std::string& telegram);

  const std::map<std::string, std::string>& Variables() const { return variables_; }
  // The last program taken in full (its blocks as they came).
  const std::string& Program() const { return program_; }
  // What the control noticed: "? ..." lines for telegrams it could not use.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  BlohmControlOptions options_;
  Partner3964R partner_;
  std::map<std::string, std::string> variables_;
  std::string receiving_, program_, lastBlock_;
  bool fileOpen_ = false;
  bool programDone_ = false;
  int polls_ = 0;
  std::vector<std::string> notes_;
};

// "blohm ..." from tavo-sim's command line or a script.
SimResult RunBlohmControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel);

}  // namespace tavo::sim
