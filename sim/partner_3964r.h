#pragma once
// The far side of a 3964R link in tavo-sim: a grinding-machine control or
// a chip station. It receives the PC's telegrams and answers them, sends
// its own, and can misbehave on purpose: NAK the first blocks, stay silent,
// or start a telegram of its own when the PC starts one (a collision, in
// which the partner has priority).
//
// Every wait is bounded by the time-out and looks at the cancel flag.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct PartnerOptions {
  int nakBlocks = 0;     // the first this many blocks received are NAKed
  bool silent = false;   // never answers STX
  std::string reaction;  // sent (high priority) over the PC's first STX
  std::string answer;    // telegram sent back after each received one
  ms timeout{30000};
  const std::atomic<bool>* cancel = nullptr;
};

class Partner3964R {
 public:
  Partner3964R(SerialLine& line, PartnerOptions options);

  // Waits for the PC's STX and takes one telegram (DLEs reduced, ending
  // with DLE ETX), then sends the answer telegram if one is set.
  SimResult Receive(std::string& telegram);
  // Sends one telegram that ends with DLE ETX: up to 5 blocks, 3 STX each.
  SimResult Send(std::string_view telegram);

  // How long Receive waits for the PC's STX.
  void SetTimeout(ms timeout) { options_.timeout = timeout; }

  // Receives telegrams until the PC has been silent for idle (or count have
  // come, count > 0) and appends each to outFile as one line of hex bytes.
  SimResult ReceiveAll(const std::string& outFile, int count, ms idle);

 private:
  SerialLine::Read Next(unsigned char& b, ms timeout);
  bool Put(std::string_view bytes);
  bool Cancelled() const { return options_.cancel && options_.cancel->load(); }

  SerialLine& line_;
  PartnerOptions options_;
  int blocksSeen_ = 0;
  bool reacted_ = false;
};

// "3964r ..." from tavo-sim's command line (words after the command).
SimResult Run3964R(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                   const std::atomic<bool>* cancel);

}  // namespace tavo::sim
