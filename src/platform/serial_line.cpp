#include "platform/serial_line.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/sim_line.h"
#include "platform/termios_line.h"

namespace tavo {

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, std::string& error) {
  constexpr std::string_view kSimPrefix = "sim:";
  if (device.starts_with(kSimPrefix)) return SimLine::Open(device.substr(kSimPrefix.size()), error);
  return OpenTermiosLine(device, error);
}

bool IsPseudoTerminal(const std::string& device) {
  if (device.starts_with("sim:")) return false;
  char resolved[PATH_MAX];
  if (::realpath(device.c_str(), resolved) == nullptr) return false;
  const std::string path = resolved;
  return path.starts_with("/dev/pts/") || path == "/dev/ptmx";
}

}  // namespace tavo
