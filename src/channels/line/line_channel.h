#pragma once
// A channel on serial lines: its context, its program files and its ports.
// The skeletons of the line protocols stand on it.

#include <string>
#include <string_view>

#include "channels/base/channel.h"
#include "channels/file/program_files.h"
#include "channels/line/serial_ports.h"
#include "core/config.h"

namespace tavo {

class LineChannel : public Channel {
 public:
  LineChannel(int machine, ChannelLinks links, std::string section = {})
      : Channel(machine, std::move(links), std::move(section)) {}

  // The machine's port: key Port of its section, upper-cased, default COM +
  // (machine + 2).
  static std::string MachinePortName(std::string_view section, int machine) {
    std::string fallback = "COM" + std::to_string(machine + 2);
    std::string port = ReadIniUpper(section, "Port", fallback);
    return port.empty() ? fallback : port;
  }

  ProgramFiles& Files() { return files_; }
  SerialPorts& Ports() { return ports_; }

  using Bytes = SerialPorts::Bytes;

 protected:
  ProgramFiles files_{ctx_};
  SerialPorts ports_{ctx_, files_};
};

}  // namespace tavo
