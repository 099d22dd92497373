#pragma once
// A Heidenhain control's LSV2 file server for tavo-sim: the PC logs in
// ("A_LG"), may change directory ("C_DC"), writes a file ("C_FL", "S_FL"
// blocks, "T_FD") or reads one ("R_FL", answered with "S_FL" blocks and
// "T_FD"), and logs out ("A_LO"). Every telegram of the PC's is answered
// "T_OK", or "T_ER" when the control refuses it: a login the options
// refuse, a file that exists already, a name that would leave the file
// memory, a file that is not there.
//
// In the file memory (a directory) each line of a file ends with CR LF; on
// the line each line ends with a NUL. The link level is SimLsv2Control's,
// which logs every telegram and every byte the PC sends.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "sim/lsv2_control.h"
#include "sim/sim_machine.h"

namespace tavo::sim {

struct HhLsv2FilesOptions {
  std::string dir;           // the file memory
  std::string logFile;       // each telegram in ("<") and out (">"), one a line
  std::string wireFile;      // every byte the PC sends, as it came
  bool refuseLogin = false;  // "A_LG" is answered "T_ER"
};

class HhLsv2FileServer {
 public:
  HhLsv2FileServer(SerialLine& line, HhLsv2FilesOptions options, const std::atomic<bool>* cancel);

  // Serves the PC until it has been quiet for idle (after at least one
  // telegram) or for timeout (before any).
  SimResult Serve(ms idle, ms timeout);
  const std::vector<std::string>& Notes() const { return notes_; }

  // Whether a path of names the PC gives stays inside the file memory:
  // each part a plain name, parts separated by "\" or "/".
  static bool ValidPath(const std::string& path);

 private:
  SimResult Handle(const std::string& text);
  SimResult Reply(bool ok) { return link_.Send(ok ? "T_OK" : "T_ER"); }
  SimResult OpenForWriting(const std::string& name);
  SimResult SendFile(const std::string& name);
  std::filesystem::path Where(const std::string& name) const;
  void DropWriting();

  SimLsv2Control link_;
  HhLsv2FilesOptions options_;
  bool loggedIn_ = false;
  std::string subdir_;  // the directory C_DC changed to, inside the memory
  std::filesystem::path writing_, part_;
  std::ofstream out_;
  size_t written_ = 0;
  std::vector<std::string> notes_;
};

// "hhlsv2 ..." from tavo-sim's command line or a script.
SimResult RunHeidenhainLsv2Files(SerialLine& line, const std::vector<std::string>& words,
                                 ms timeout, const std::atomic<bool>* cancel);

}  // namespace tavo::sim
