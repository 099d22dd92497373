/*
 * Implements the argument loop shared by the subcommands. Each argument is checked in order
 * against --help, then the command's value options, then the positional limit, and the first fault
 * ends parsing with UsageError and the usage text. MachineOption supplies the common --machine
 * check.
 */
#include "command_args.h"

#include <cstdio>

#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo::app {

// An option is matched only by its exact name, so the --name=value form is not recognised here; if
// two options share a name, the later one in the list wins.
std::optional<int> ReadArgs(const Args& args, const CommandArgs& command, Args& positional) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(command.usage, stdout);
      return 0;
    }
    const ValueOption* option = nullptr;
    for (const auto& o : command.options)
      if (a == o.name) option = &o;
    // An option given as the last argument has no value, so it falls through to the next branch
    // and, since it starts with "--", is reported as unknown.
    if (option != nullptr && i + 1 < args.size()) {
      // The value is taken even when it starts with "--", so "--tool --machine" gives --tool the
      // value "--machine".
      std::string error = option->take(args[++i]);
      if (!error.empty()) return UsageError(error, command.usage);
    } else if (a.starts_with("--") || positional.size() >= command.maxPositional) {
      return UsageError(command.unknown + AnsiToUtf8(a), command.usage);
    } else {
      positional.push_back(a);
    }
  }
  return std::nullopt;
}

ValueOption MachineOption(int& machine) {
  return {"--machine", [&machine](const std::string& value) {
            // Values outside 1..100 are rejected. ParseIntText writes straight into the caller's
            // variable.
            if (!ParseIntText(value, machine) || machine < 1 || machine > 100)
              return std::string("--machine må være et maskinnummer 1..100");
            return std::string();
          }};
}

}  // namespace tavo::app
