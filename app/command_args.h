#pragma once
// The argument loop of the subcommands that take a program file: --help (or
// -h), options followed by their value, and positional arguments, read in
// order; the first fault ends the command with its usage text.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace tavo::app {

// An option that takes the next argument as its value. take checks and keeps
// the value; it returns the usage error to report, empty when the value is
// fine.
struct ValueOption {
  const char* name;  // "--machine"
  std::function<std::string(const std::string& value)> take;
};

struct CommandArgs {
  const char* usage;
  // Reported with the argument for an unknown option, an option without its
  // value, or a positional argument beyond maxPositional.
  const char* unknown;
  std::size_t maxPositional = std::numeric_limits<std::size_t>::max();
  std::vector<ValueOption> options;
};

// Reads args, collecting the positional arguments. Returns nothing when the
// command goes on; else its exit code: 0 after printing the usage for --help,
// 2 after a usage error.
std::optional<int> ReadArgs(const Args& args, const CommandArgs& command, Args& positional);

// --machine N: a machine number 1..100.
ValueOption MachineOption(int& machine);

}  // namespace tavo::app
