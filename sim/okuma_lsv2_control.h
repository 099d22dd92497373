#pragma once
// An Okuma control that speaks LSV2 with its own command set, for tavo-sim.
// It drives the exchange: each step of its script is one telegram of the
// control's and the replies it expects from the PC:
//
//   start         "PTCM": the PC answers "M RT", sends its directory, "T FD"
//   list TEXT     "LIPM" + TEXT: the listing the PC sends ("DIPM") is kept
//   fetch NAME    "PTPM" + NAME: the program the PC sends goes into the memory
//   offer NAME    "PRPM" + NAME: the program NAME of the memory goes to the PC
//   names         "MCPM": the PC acknowledges with "M OK"
//   send TEXT     any telegram, nothing awaited
//
// With contact it first waits for the PC's ENQ and answers EOT, as an
// Okuma control does when the PC contacts it. The link level is that of
// SimLsv2Control; its log and wire files record the exchange.

#include <atomic>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct OkumaStep {
  enum class Kind { kStart, kList, kFetch, kOffer, kNames, kSend } kind;
  std::string text;
};

struct OkumaControlOptions {
  std::string dir;          // the program memory
  std::string logFile;      // telegrams in ("<") and out (">")
  std::string wireFile;     // every byte the PC sends
  std::string listingFile;  // the listings received, as they came
  bool contact = false;     // answer the PC's first ENQ with EOT
  int blockSize = 120;      // program blocks sent stay below this
  std::vector<OkumaStep> steps;
};

// Plays the steps in order; the first one that does not go as expected
// ends the run with its reason.
SimResult RunOkumaSteps(SerialLine& line, const OkumaControlOptions& options, ms timeout,
                        const std::atomic<bool>* cancel);

// "okuma ..." from tavo-sim's command line.
SimResult RunOkumaControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel);

}  // namespace tavo::sim
