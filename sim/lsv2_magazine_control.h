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
// With a tool pallet (12 places, each with the chip of the tool on it) the
// control plays the pallet-fed magazine as well:
//   - "T TD G" is answered with the pockets as records C, two a telegram,
//     and an empty "R TD G"; "T TD Q" (changes) with an empty "R TD  ",
//     "T TP  " with "R TP  ", "M MS  " (release) with "M MS E";
//   - "T NT  nn" brings pallet place nn to the chip reader ("R NT  nn");
//   - "M MB A", "M ME A", "M MU A" + pocket + place exchange the tools (and
//     their chips) of the pocket and the place ("TDTD  "); "R TD G" with the
//     new pocket is stored ("R TD E"); "M BZ  nn" brings place nn to the
//     reader ("M BZ E"), and "TDBZ" puts the chip back on it;
//   - on its own it reports the pallet's arrival ("pallet": "R DT I1") and
//     its departure ("takeback": "R DT I2");
//   - "M AU  ", "M CN  " and "M CS  " + program are answered with the
//     control's status.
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

// A pocket as the pallet-fed magazine reports it (record C, 58 characters).
std::string SimRecordC(int pocket, const SimPocket& p);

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
  // into the pocket), "out POCKET" (the pocket's tool taken out), "wait MS",
  // "pallet 0" (a pallet has arrived), "takeback 0" (the operator took it),
  // "send TEXT" (any telegram, in bracket notation).
  std::vector<std::string> events;
  // The chip reader at the loading place (or the pallet's), when there is one.
  SimChipReader* reader = nullptr;
  // The operator takes the pallet back ("R DT I2") just before the control
  // answers this release of the magazine (counted from 1; 0: never).
  int takeBackAtRelease = 0;
  // The chips of the tools on the pallet (place 1..12) and in the pockets.
  std::map<int, std::string> placeChips, pocketChips;
};

class SimLsv2Magazine {
 public:
  SimLsv2Magazine(SerialLine& line, std::map<int, SimPocket> pockets, Lsv2MagazineOptions options,
                  const std::atomic<bool>* cancel);

  // Plays the events, then serves the PC until it has been quiet for idle.
  SimResult Run(ms idle, ms timeout);
  const std::map<int, SimPocket>& Pockets() const { return pockets_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  const std::map<int, std::string>& PlaceChips() const { return options_.placeChips; }
  const std::map<int, std::string>& PocketChips() const { return options_.pocketChips; }

 private:
  SimResult Event(const std::string& event);
  SimResult Handle(const std::string& text);
  SimResult PutIn(int pocket);
  SimResult TakeOut(int pocket);
  SimResult HandOut(const std::string& text);
  SimResult PalletTelegram(const std::string& text, bool& handled);

  SimLsv2Control link_;
  std::map<int, SimPocket> pockets_;
  Lsv2MagazineOptions options_;
  std::vector<std::string> notes_;
  int atReader_ = 0;
  int releases_ = 0;  // the pallet place whose chip is at the reader
};

// "lsv2mag ..." from tavo-sim's command line.
SimResult RunLsv2Magazine(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel);

}  // namespace tavo::sim
