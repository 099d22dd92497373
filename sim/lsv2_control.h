#pragma once
// An LSV2 control for tavo-sim. At link level it answers the PC's ENQ with
// DLE 0 and its blocks with DLE 1, and sends telegrams of its own (ENQ,
// block, EOT), keeping priority when both sides start at once. It can
// misbehave on purpose: stay silent, NAK the first blocks, or start a
// telegram of its own over the PC's first ENQ (a collision).
//
// Serving, it holds a program memory (one file per program in a
// directory) and answers the PC's telegrams: status requests, clearing,
// "PRPP" (ready to take a program) with the program's blocks and "T FD",
// and "PTPP" (send a program) with the program in blocks.
//
// Every wait is bounded by a time-out and looks at the cancel flag; every
// collector is bounded.

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct Lsv2ControlOptions {
  std::string dir;        // the program memory
  int nakBlocks = 0;      // the first this many good blocks are NAKed
  bool silent = false;    // never answers ENQ
  std::string collide;    // sent over the PC's first ENQ
  bool notReady = false;  // "PRPP" is answered "M NR  "
  int waitBlocks = 0;     // the first this many program blocks get "T WA" first
  int blockSize = 120;    // program blocks sent to the PC stay below this
  std::string logFile;    // each telegram in ("<") and out (">"), one a line
  std::string wireFile;   // every byte the PC sends, as it came
  std::string request;    // a telegram the control sends first when serving
  int badChecks = 0;      // the first this many blocks sent carry a wrong check byte
  // What the control starts on its own when serving, after request:
  std::string offer;        // offers this program of its memory ("PRPP" + name)
  std::string transmit;     // asks the PC to send it this program ("PTPP" + name)
  std::string testProgram;  // sends "T ST  " and, playing the PC, gives this program
  std::string status = "R ST  1002006200000000000000000000000000000000000000000758";
};

class SimLsv2Control {
 public:
  SimLsv2Control(SerialLine& line, Lsv2ControlOptions options, const std::atomic<bool>* cancel);

  // Link level: sends one telegram; receives one (waiting up to timeout for
  // the PC's ENQ).
  SimResult Send(std::string_view text);
  SimResult Receive(std::string& text, ms timeout);

  // Serves the PC until it has been quiet for idle (after at least one
  // telegram) or for timeout (before any).
  SimResult Serve(ms idle, ms timeout);

  // Whether a program name from the PC may name a file of the memory.
  static bool ValidName(std::string_view name);
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  SerialLine::Read Next(unsigned char& b, ms timeout);
  bool Put(std::string_view bytes);
  void Log(char direction, std::string_view text);
  // A collision's telegram, sent once the PC has given way.
  SimResult Collide();
  // The work for one telegram of the PC's.
  SimResult Handle(const std::string& text);
  SimResult SendProgram(const std::string& name);
  // The program's blocks ("R PP" ...), each answered "T NB", then "T FD".
  SimResult SendBlocks(const std::string& file);
  // What the control starts on its own: an offer, a transmit request, the
  // test program.
  SimResult Offer();
  SimResult Transmit();
  SimResult GiveTestProgram();
  // Receives one telegram from the PC and checks how it begins.
  SimResult Expect(std::string_view start, std::string& text);
  // Sends a reply and, where the PC must answer, receives its answer.
  SimResult Exchange(std::string_view text, std::string& answer);

  SerialLine& line_;
  Lsv2ControlOptions options_;
  const std::atomic<bool>* cancel_;
  int goodBlocks_ = 0;
  int waitsSent_ = 0;
  int badSent_ = 0;
  bool collided_ = false;
  std::string receiving_;  // the program being taken ("" when none)
  std::string program_;
  std::vector<std::string> notes_;
  std::unique_ptr<std::ofstream> wire_;
};

// "lsv2 ..." from tavo-sim's command line.
SimResult RunLsv2Control(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel);

}  // namespace tavo::sim
