#pragma once
// Starts a program or opens a document the way the desktop does: a program
// file is started with the parameters, anything else is handed to xdg-open.
// Each text is limited to 255 characters. Returns at once; false when the
// process could not be started.

#include <string>

namespace tavo {

bool ShellOpen(const std::string& file, const std::string& parameters,
               const std::string& directory);

}  // namespace tavo
