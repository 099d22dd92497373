#include "platform/serial_line.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/rfc2217_line.h"
#include "platform/sim_line.h"
#include "platform/tcp_line.h"
#include "platform/termios_line.h"

namespace tavo {

namespace {

// The address after a scheme ("tcp://", any case), without a trailing
// slash; false when the device does not start with the scheme.
bool AfterScheme(const std::string& device, std::string_view scheme, std::string& rest) {
  if (device.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(device[i])) != scheme[i]) return false;
  rest = device.substr(scheme.size());
  if (rest.ends_with("/")) rest.pop_back();
  return true;
}

}  // namespace

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, std::string& error,
                                           const StopCheck& stopped) {
  constexpr std::string_view kSimPrefix = "sim:";
  // Unlike the network schemes, "sim:" is case-sensitive.
  if (device.starts_with(kSimPrefix)) return SimLine::Open(device.substr(kSimPrefix.size()), error);
  std::string address;
  if (AfterScheme(device, "tcp://", address)) return OpenTcpLine(address, error, stopped);
  if (AfterScheme(device, "rfc2217://", address)) return OpenRfc2217Line(address, error, stopped);
  return OpenTermiosLine(device, error);
}

bool IsNetworkDevice(const std::string& device) {
  std::string rest;
  return AfterScheme(device, "tcp://", rest) || AfterScheme(device, "rfc2217://", rest);
}

bool IsPseudoTerminal(const std::string& device) {
  if (device.starts_with("sim:") || IsNetworkDevice(device)) return false;
  char resolved[PATH_MAX];
  // A path that cannot be resolved, such as a missing device, counts as not a pseudo-terminal.
  if (::realpath(device.c_str(), resolved) == nullptr) return false;
  const std::string path = resolved;
  return path.starts_with("/dev/pts/") || path == "/dev/ptmx";
}

}  // namespace tavo
