#pragma once
// An LSV2 control with a tool magazine for tavo-sim, on the link of the
// LSV2 control (SimLsv2Control). It holds the magazine's pockets and a
// Bilz chip station on a second line with the chip of the tool at the
// loading place:
//   - "T TD  " is answered with one "R TD  " telegram per occupied pocket
//     (the pocket as the control reports it) and an empty "R TD  ";
//   - "M ME  " (the PC asks for a tool) is answered with "R TD  " and the
//     tool's pocket; once the PC confirms with "TDTD  " the tool leaves;
//   - on its own it reports a tool put in ("M MB  ", the PC answers with
//     the tool's data from the chip or refuses it with "M MBF ") and a tool
//     taken out ("M ME  " with the pocket; the PC writes the chip and
//     answers "R TD  " or refuses with "M MEF ").
// The magazine is read from and written back to a small text file, one
// pocket a line: pocket, tool, sister number, life, L, R.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_line.h"
#include "sim/lsv2_control.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct SimPocket {
  int tool = 0;
  int sister = 0;
  int life = 0;
  double length = 0, radius = 0;
};

// A pocket as the control reports it after "R TD  ": pocket (2 digits, 100
// as 00), tool (4), two blanks, life (3), the two flag digits, sister (2),
// L, R, L2 and R2 (8 characters each).
std::string SimRecordA(int pocket, const SimPocket& p);

// Reads "pocket tool sister life L R" lines ("#" starts a comment); false
// with a text for a line that is not one.
bool ReadMagazineFile(const std::string& path, std::map<int, SimPocket>& pockets,
                      std::string& error);
bool WriteMagazineFile(const std::string& path, const std::map<int, SimPocket>& pockets);

// The Bilz station at the loading place: serves the PC's chip requests on
// its own thread, with the chip the control has put there.
class SimChipReader {
 public:
  SimChipReader(SerialLine& line, std::string chip, const std::atomic<bool>* cancel);
  ~SimChipReader();
  std::string Chip();
  void SetChip(std::string chip);
  // One line per request ("R0", "W0 <text>").
  std::vector<std::string> Log();

 private:
  void Run();

  SerialLine& line_;
  const std::atomic<bool>* cancel_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string chip_;
  std::vector<std::string> log_;
  std::thread thread_;
};

struct Lsv2MagazineOptions {
  Lsv2ControlOptions link;  // log and wire files of the link
  // Events the control starts itself, in order: "in POCKET" (a tool put
  // into the pocket), "out POCKET" (the pocket's tool taken out), "wait MS".
  std::vector<std::string> events;
};

class SimLsv2Magazine {
 public:
  SimLsv2Magazine(SerialLine& line, std::map<int, SimPocket> pockets, Lsv2MagazineOptions options,
                  const std::atomic<bool>* cancel);

  // Plays the events, then serves the PC until it has been quiet for idle.
  SimResult Run(ms idle, ms timeout);
  const std::map<int, SimPocket>& Pockets() const { return pockets_; }
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  SimResult Event(const std::string& event);
  SimResult Handle(const std::string& text);
  SimResult PutIn(int pocket);
  SimResult TakeOut(int pocket);
  SimResult HandOut(const std::string& text);

  SimLsv2Control link_;
  std::map<int, SimPocket> pockets_;
  Lsv2MagazineOptions options_;
  std::vector<std::string> notes_;
};

// "lsv2mag ..." from tavo-sim's command line.
SimResult RunLsv2Magazine(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel);

}  // namespace tavo::sim
