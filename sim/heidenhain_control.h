#pragma once
// A Heidenhain control on the line protocol, in tavo-sim: it hands a
// program over to the PC in blocks with check bytes (optionally with one
// bad check byte first, to be answered with NAK and resent), asks the PC
// for a program and stores what comes (optionally refusing one line with
// NAK), and asks for the directory listing. Every byte the PC sends can be
// logged as it came, so a test compares the wire exactly.
//
// Every wait is bounded by the time-out and looks at the cancel flag.
// Files are read and written line by line.

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct HeidenhainOptions {
  char type = 'H';      // the file type letter of the command
  int badCheck = 0;     // upload: line number (1-based) first sent with a wrong check byte
  int nakLine = 0;      // download: line number (1-based) refused once with NAK
  std::string message;  // upload: the message block the PC must send after the store
  std::string wire;     // file that takes every byte the PC sends, as it came
  ms idle{1500};        // list: silence that ends the listing
  ms timeout{30000};
  const std::atomic<bool>* cancel = nullptr;
};

class HeidenhainControl {
 public:
  HeidenhainControl(SerialLine& line, HeidenhainOptions options);

  // SOH type name "A", then one block per line of file, then ETX EOT.
  SimResult Upload(const std::string& file, const std::string& name);
  // SOH type name "E" (no name: the whole directory), the PC's blocks
  // stored one line each in outFile until the PC ends with ETX.
  SimResult Download(const std::string& name, const std::string& outFile);
  // ESC "O D" CR LF; what comes until the line is quiet goes to outFile.
  SimResult List(const std::string& outFile);

 private:
  // One byte from the PC (logged to the wire file).
  bool Next(unsigned char& b, ms timeout);
  bool Put(std::string_view bytes);
  // The PC's answer to a block, XON and XOFF skipped; 0 when none came.
  unsigned char Reply();
  // One block from the PC after its STX: the text and whether its check
  // byte was right.
  bool ReadBlock(std::string& text, bool& good);

  SerialLine& line_;
  HeidenhainOptions options_;
  std::ofstream wire_;
};

// "heidenhain ..." from tavo-sim's command line or a script.
SimResult RunHeidenhain(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                        const std::atomic<bool>* cancel);

}  // namespace tavo::sim
