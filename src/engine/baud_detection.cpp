/*
 * Finds a machine's baud rate by reading its line at falling rates and reporting each byte, phase
 * and rate through the optional Events callbacks. Run starts at the top rate, reads a block of
 * synchronising bytes, then a block of check bytes, and halves the rate after any check block with
 * a line error. Once a rate passes, it keeps reading until stop is set and records whether any
 * byte had bit 7 set. OfferSettings then asks whether to write the found rate, code and stop bits
 * into the port's section.
 */
#include "engine/baud_detection.h"

#include "channels/line/com_port.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/win1252.h"

namespace tavo {

std::string BaudDetection::PortOf(int machine) {
  // With no Port key, machine 1 defaults to "COM3".
  return ReadIniUpper(MachineSection(machine), "Port", "COM" + std::to_string(machine + 2));
}

LineSettings BaudDetection::LineFor(const Options& options, int baud) {
  LineSettings s;
  s.baud = baud;
  s.dataBits = options.bits == 7 ? 7 : 8;
  // bits 9 gives 8 data bits with even parity; 7 gives 7 data bits without parity; any other value
  // gives 8 bits without parity.
  s.parity = options.bits == 9 ? 'E' : 'N';
  s.stopBits = options.stopBits == 2 ? 2 : 1;
  s.xoffChar = 147;
  s.rts = LineSettings::Control::kHandshake;
  s.dtr = LineSettings::Control::kEnabled;
  return s;
}

std::unique_ptr<SerialLine> BaudDetection::OpenLine(const std::string& port, std::string& error,
                                                    bool& pseudo) {
  const std::string device = PortDevice(port);
  pseudo = IsPseudoTerminal(device);
  std::unique_ptr<SerialLine> line = OpenSerialLine(device, error);
  // An error text set by OpenSerialLine is kept; the generic text is used only when it left none.
  if (!line && error.empty()) error = "Kan ikke \xE5pne " + port;
  return line;
}

BaudDetection::Result BaudDetection::Run(SerialLine& line, const Options& options,
                                         const Events& events, const std::atomic<bool>& stop) {
  Result result;
  // Zero or negative limits fall back to the defaults, so an unset option can't leave the search
  // without a rate range.
  const int minBaud = options.minBaud > 0 ? options.minBaud : 300;
  const int maxBaud = options.maxBaud > 0 ? options.maxBaud : 19200;
  long count = 0;
  auto report = [](const auto& fn, const auto&... args) {
    if (fn) fn(args...);
  };
  // One read; false when nothing came. bad: a line error came with the byte.
  auto readOne = [&](bool& bad) {
    unsigned char b = 0;
    if (line.ReadByte(b, options.readTimeout) != SerialLine::Read::kByte) return false;
    const LineErrors errors = line.TakeErrors();
    bad = errors.breakSeen || errors.framing || errors.io || errors.parity;
    // The byte is reported with bit 7 removed, and highBit records that it was set.
    if (b & 0x80) {
      result.highBit = true;
      b &= 0x7F;
    }
    ++count;
    report(events.byte, b, bad);
    report(events.count, count);
    return true;
  };
  // Reads n bytes (empty reads do not count); false when stopped first.
  // anyBad collects the line errors.
  auto readBytes = [&](int n, bool& anyBad) {
    for (int got = 0; got < n;) {
      if (stop) return false;
      bool bad = false;
      if (readOne(bad)) {
        ++got;
        anyBad = anyBad || bad;
      }
    }
    // Checked again so that a stop arriving during the last read counts as stopped rather than as
    // a finished block.
    return !stop;
  };

  report(events.count, 0L);
  int baud = maxBaud;
  bool first = true;
  while (!stop) {
    if (!first) {
      // With the default limits the rates go 19200, 9600, 4800, 2400, 1200, 600, 300; halving to
      // 150 is below 300, so the search wraps to 19200.
      baud /= 2;
      if (baud < minBaud) baud = maxBaud;
    }
    first = false;
    line.Apply(LineFor(options, baud));
    // Errors left over from the previous rate are taken and discarded so they are not charged to
    // the new one.
    line.TakeErrors();
    report(events.rate, "Baud: " + std::to_string(baud));
    report(events.phase, std::string("Synkroniserer"));
    bool ignored = false;
    // Errors during synchronisation are ignored; only the check block decides.
    if (!readBytes(options.syncBytes, ignored)) break;
    report(events.phase, std::string("Sjekker"));
    bool bad = false;
    if (!readBytes(options.checkBytes, bad)) break;
    if (!bad) {
      result.detected = true;
      result.baud = baud;
      break;
    }
  }
  if (result.detected) {
    // Reset so that only bytes read after the detection decide between ISO and ASCII.
    result.highBit = false;
    report(events.phase, std::string("Detektert"));
    while (!stop) {
      bool bad = false;
      // A timed-out read just loops back to test stop again.
      readOne(bad);
    }
  }
  report(events.phase, std::string("Avsluttet"));
  return result;
}

void BaudDetection::OfferSettings(Operator& op, const std::string& port, const Options& options,
                                  const Result& result) {
  if (!result.detected) return;
  if (op.AskYesNo(port, "Sette baud-rate til " + std::to_string(result.baud) + "?"))
    WriteIniString(port, "Baud", std::to_string(result.baud));
  const bool iso = result.highBit;
  if (op.AskYesNo(port, iso ? "Sette kode til ISO?" : "Sette kode til Ascii?")) {
    WriteIniString(port, "Kode", iso ? "ISO" : "ASCII");
    // bits 9 is written as 8 bits with parity E, matching LineFor.
    WriteIniString(port, "Bit", options.bits == 9 ? "8" : std::to_string(options.bits));
    WriteIniString(port, "Paritet", options.bits == 9 ? "E" : "N");
  }
  if (op.AskYesNo(port, "Sette stoppbit til " + std::to_string(options.stopBits) + "?"))
    WriteIniString(port, "StoppBit", std::to_string(options.stopBits));
}

}  // namespace tavo
