#pragma once
// The devices tavo-sim can play beyond a plain tape machine: one row per
// peer, named by the command that starts it. A new protocol's peer is one
// row here and its own file; SimMachine runs whatever the table names.

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

// Plays the device on line until it is done: words are the command and its
// options, timeout bounds every wait, cancel (when set) ends it early.
using PeerRun = SimResult (*)(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                              const std::atomic<bool>* cancel);

struct PeerRow {
  std::string_view command;  // the first word on the command line or in a script
  PeerRun run;
};

// Every peer, in the order the help text lists them.
std::span<const PeerRow> Peers();

// The row for a command; nullptr when no peer answers to it.
const PeerRow* FindPeer(std::string_view command);

}  // namespace tavo::sim
