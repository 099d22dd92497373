/*
 * Lists the settings of a port's section that would alter binary telegrams, and opens or switches
 * a port so that every byte passes unchanged. OpenRawPort first opens the port as its section
 * says, then SwitchToRaw overrides the port fields that translate, strip or stop on bytes and
 * applies 8 data bits, parity 'N', no NUL discarding and no XON/XOFF to the line.
 */
#include "channels/line/raw_port.h"

#include "core/char_codes.h"
#include "core/config.h"

namespace tavo {

std::string RawPortConflicts(const std::string& name) {
  std::string found;
  auto add = [&found](const std::string& what) {
    if (!found.empty()) found += ", ";
    found += what;
  };
  std::string code = ReadIniUpper(name, "Kode", "");
  // An empty Kode is not set; any code other than ASCII would translate bytes, so for example
  // "Kode=ISO" is named.
  if (!code.empty() && CodeType(code) != kCodeAscii) add("Kode=" + code);
  if (ReadIniInt(name, "Bit", 8) != 8) add("Bit=" + std::to_string(ReadIniInt(name, "Bit", 8)));
  if (ReadIniBool(name, "FjernNull", false)) add("FjernNull");
  if (ReadIniBool(name, "XonXoff", false)) add("XonXoff");
  if (ReadIniBool(name, "Buffer", false)) add("Buffer");
  if (ReadIniInt(name, "StoppTid", 0) > 0) add("StoppTid");
  if (found.empty()) return {};
  return name + ": " + found + " brukes ikke, telegrammene g\xE5r uendret";
}

bool OpenRawPort(SerialPorts& channel, const std::string& name, ComPort& port,
                 std::string& warning) {
  // The warning is filled in before the open, so the caller has it even when the open fails.
  warning = RawPortConflicts(name);
  if (!channel.OpenPort(name, "", false, port)) return false;
  return SwitchToRaw(channel, name, port, warning);
}

bool SwitchToRaw(SerialPorts& channel, const std::string& name, ComPort& port,
                 std::string& warning) {
  warning = RawPortConflicts(name);
  if (!port.IsOpen()) return false;
  port.binary = true;
  port.codeType = kCodeAscii;
  port.eob.clear();
  port.xonStart = false;
  port.xonXoff = false;
  port.buffer = false;
  port.fjernNull = false;
  port.stoppByte = -1;
  port.stoppTid = 0;
  port.breakSignal = port.stoppFortsett = false;
  port.blokkvis = false;
  port.validSet.reset();
  LineSettings ls = port.settings;
  ls.dataBits = 8;
  ls.parity = 'N';
  ls.nulDiscard = false;
  ls.xonXoffIn = ls.xonXoffOut = false;
  if (!port.line->Apply(ls)) {
    port.openError = port.line->LastError();
    channel.ClosePort(port);
    return false;
  }
  port.settings = ls;
  return true;
}

}  // namespace tavo
