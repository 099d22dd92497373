#include "platform/serial_line.h"

#include <string_view>

#include "platform/sim_line.h"
#include "platform/termios_line.h"

namespace tavo {

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, std::string& error) {
  constexpr std::string_view kSimPrefix = "sim:";
  if (device.starts_with(kSimPrefix)) return SimLine::Open(device.substr(kSimPrefix.size()), error);
  return OpenTermiosLine(device, error);
}

}  // namespace tavo
