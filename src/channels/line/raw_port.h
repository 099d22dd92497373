#pragma once
// Opens a serial port for a link whose telegrams are binary (3964R, chip
// heads): every byte goes and comes as it is, whatever the port's section
// says about codes, line ends, NUL stripping or XON/XOFF. Settings that
// would have changed the bytes are named in a warning for the row.

#include <string>

#include "channels/line/serial_ports.h"

namespace tavo {

// Opens the port as SerialPorts::OpenPort does (the failure is the caller's to
// report), then switches it to raw bytes. warning is "" when the section
// asked for nothing that had to be overridden.
bool OpenRawPort(SerialPorts& channel, const std::string& name, ComPort& port,
                 std::string& warning);

// Switches a port that is open already (the machine's own line, shared
// with a chip head) to raw bytes; false (the port closed) when the line
// refuses the settings. warning as for OpenRawPort.
bool SwitchToRaw(SerialPorts& channel, const std::string& name, ComPort& port,
                 std::string& warning);

// The port's settings that would corrupt binary telegrams, as one text for
// the row ("" when there are none). Reads the section as it stands.
std::string RawPortConflicts(const std::string& name);

}  // namespace tavo
