#pragma once
// One serial line of a channel: its settings as applied and the state a
// protocol drives; the buffers and pacing belong to SerialPorts. A channel
// may own several (its machine's line, a display, a chip reader). All
// settings come from the ini section named after the port ("COM3"), so two
// machines can never disagree about one port.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "channels/line/line_end_writer.h"
#include "core/config.h"
#include "platform/serial_line.h"

namespace tavo {

class ComPort {
 public:
  std::string name;                  // "COM3"
  std::string device;                // what was opened ("/dev/ttyS2", "sim:m1")
  std::unique_ptr<SerialLine> line;  // null while closed
  LineSettings settings;             // as applied

  bool primary = true;  // the machine's own line ("#"/"@"), else a second line ("§"/"£")
  int stopBits = 1;
  bool xonXoff = false;
  bool rtsCts = false;
  bool dtrDsr = false;
  bool hardwareStart = false;
  bool readyLatch = false;  // the ready line was up when the last send ended
  bool handShake = true;
  bool sendDelay = false;
  bool fjernNull = false;
  bool terminateOnError = false;
  int codeType = 1;
  bool binary = false;
  bool xonStart = false;
  int timeMultiplier = 1000;  // ms per byte for read and write time-outs
  int timeOut = 3;            // read attempts per byte
  bool sendNow = false;
  std::optional<unsigned char> pending;
  std::int64_t byteCount = 0;
  // Bytes move in spans: what one read of the line brought, what one write
  // sends.
  static constexpr size_t kSpanSize = 4096;

  // How many bytes written since the last send began could not go out.
  size_t unsent = 0;

  // The last ReadChar that got nothing ended on a line error (the line was
  // lost), not on silence.
  bool readFailed = false;
  std::string eob = "\r\n";
  bool tvCheck = false;
  char tvTegn = ' ';
  LineEndWriter lineEnds;  // line-end state of file data (end-of-line sent, block byte count)
  bool blokkvis = false;
  bool blockwiseAllowed = true;
  int stoppTid = 0;
  int stoppByte = -1;
  CharSet validSet;
  bool breakSignal = false;
  bool stoppFortsett = false;
  bool buffer = false;
  // Why the last OpenPort failed, for the operator ("" after a success).
  std::string openError;
  // The line went away while open (unplugged, the far end of a
  // pseudo-terminal closed); set by ReadChar, cleared by the next OpenPort.
  bool lost = false;

  bool IsOpen() const { return line != nullptr; }
  // Bytes written that wait in the port to go out together.
  size_t BytesWaiting() const { return txEnd; }

 private:
  // The buffers and the pacing of the line, and the settings only the
  // ports' own reads and writes use.
  friend class SerialPorts;
  bool dsrOn = true;
  bool abortOnError = false;
  std::string ping;  // host of a networked serial device
  int pingFailures = 0;
  bool xonTest = false;
  int idleCount = 0;
  int breakAttempts = 3;       // write attempts per byte
  int delay = 0;               // ms after each byte written
  std::int64_t loopDelay = 0;  // busy loops after each byte written
  std::string sendBuffer;
  int lastModemState = 255;
  CharSet brytBlokkvis, nyBlokkvis;
  int startBlokkvis = 0;
  // Received bytes read from the line and not yet taken; those before
  // rxCooked are in file code already (a byte is turned into file code when
  // it is first looked at, as the port's code then says).
  std::array<unsigned char, kSpanSize> rx{};
  size_t rxPos = 0, rxEnd = 0, rxCooked = 0;
  // In the span last peeked: where a byte the valid set rejects sits.
  size_t rxInvalidAt = SIZE_MAX;
  bool peekedPending = false;  // the span last peeked is the pushed-back byte
  bool gather = false;         // a reception is running (SerialPorts::GatherReception)
  int smallReads = 0;          // reads in a row that brought only a few bytes
  bool trickling = false;      // so the line is read after a pause (SerialPorts::FillReceived)
  // Bytes written (file code) that wait to go out together, and whether
  // they go with a single attempt.
  std::array<unsigned char, kSpanSize> tx{};
  size_t txEnd = 0;
  bool txOnce = false;
  // The first txWired bytes of tx in line code, as the code type (negative
  // in binary mode) txWireMode says: what a write left waiting.
  std::array<unsigned char, kSpanSize> txWire{};
  size_t txWired = 0;
  int txWireMode = 0;
  // The line takes written bytes no faster than its speed: while it is
  // full, the writer pauses instead of waking for every few bytes it takes
  // (SerialPorts::WriteConverted), as long as drainPause, learnt from what the line
  // takes after each pause. Ends with the send.
  bool draining = false;
  std::chrono::microseconds drainPause{0};
  bool lineFull = false;  // the last write left bytes the line could not take
};

// The device of a port: key Enhet of its section, else COMn = /dev/ttyS(n-1).
std::string PortDevice(const std::string& portName);

}  // namespace tavo
