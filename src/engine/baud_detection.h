#pragma once
// Finding the line settings of a newly connected machine: while the machine
// punches any program, the line is read at a falling baud rate until 50
// bytes arrive without a line error after 50 to synchronise on; then the
// bytes are shown until the operator stops, and the operator may write the
// rate, the code and the stop bits into the port's section. The detection
// runs on a thread of its own (reads wait up to a second each); what it
// shows goes through Events, which a front end forwards to its UI thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/operator.h"
#include "platform/serial_line.h"

namespace tavo {

class BaudDetection {
 public:
  struct Options {
    int minBaud = 300;    // "Min:"
    int maxBaud = 19200;  // "Maks:", and the first rate tried
    int bits = 8;         // 7 or 8: that many data bits, no parity; 9: 8 bits, even parity
    int stopBits = 1;
    std::chrono::milliseconds readTimeout{1000};
    int syncBytes = 50;   // bytes read before a check
    int checkBytes = 50;  // bytes that must all come without a line error
  };
  struct Result {
    bool detected = false;
    int baud = 0;
    bool highBit = false;  // a byte with bit 7 set came after the detection
  };
  struct Events {
    // Column 2 (the phase) and 3 (the rate) of the machine's row.
    std::function<void(const std::string& phase)> phase;
    std::function<void(const std::string& rate)> rate;
    // Each byte read (bit 7 already removed), bad when a line error came
    // with it; then the number of bytes read so far (column 4).
    std::function<void(unsigned char byte, bool bad)> byte;
    std::function<void(long count)> count;
  };

  // The port of a machine: key Port, upper-cased, "COM" + (machine + 2) by default.
  static std::string PortOf(int machine);
  // The fixed settings the line is read with at a rate.
  static LineSettings LineFor(const Options& options, int baud);
  // Opens the port's device for the detection; null with a Norwegian text
  // in error when it cannot. A pseudo-terminal opens but takes every rate
  // alike, so nothing can be detected on it: pseudo says so.
  static std::unique_ptr<SerialLine> OpenLine(const std::string& port, std::string& error,
                                              bool& pseudo);

  // Runs until stop is set: the passes until a rate passes its check, then
  // the bytes at that rate. The phase ends as "Avsluttet".
  static Result Run(SerialLine& line, const Options& options, const Events& events,
                    const std::atomic<bool>& stop);

  // After a detection the operator is asked, with the port as caption,
  // whether to write the rate, the code (ISO after bytes with bit 7, else
  // ASCII, with the data bits and the parity) and the stop bits into the
  // port's section. Nothing is asked without a detected rate.
  static void OfferSettings(Operator& op, const std::string& port, const Options& options,
                            const Result& result);
};

}  // namespace tavo
