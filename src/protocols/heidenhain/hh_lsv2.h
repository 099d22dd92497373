#pragma once
// A Heidenhain channel whose operator transfers go as LSV2 file telegrams:
// everything the control starts itself runs as on any Heidenhain channel,
// but the Send and Fetch buttons log in on the control ("A_LG"), open the
// file there ("C_FL" to write, "R_FL" to read), move the program in
// blocks ("S_FL", each acknowledged "T_OK"), close it ("T_FD") and log out
// ("A_LO"), over the same serial line.
//
// The link is the shared LSV2 link with the options of a channel that runs
// one exchange at a time: no queue of reports, no chained blocks. The port
// is set for the exchange (no NUL stripping, no line-end translation, no
// software flow control) and put back afterwards. The program streams
// from and to the disk block by block; the name the control gets is made
// from the local path, and a fetched program is stored under a name
// confined to the machine's directory.

#include <memory>
#include <string>

#include "links/lsv2_link.h"
#include "protocols/heidenhain/heidenhain.h"

namespace tavo {

class HeidenhainLsv2Channel : public HeidenhainChannel {
 public:
  HeidenhainLsv2Channel(int machine, ChannelLinks links, std::string section = {});

  // The name the control knows a path by (machine directory, directories
  // and extension dropped, cut to MaxLengde, "." and the file type).
  std::string HHFileName(const std::string& path) const;

 protected:
  void SendRequested() override;
  void FetchRequested() override;

  bool HHSendTelegram(const std::string& text);
  bool HHReceiveTelegram(std::string& text, bool enqAnswered = false);
  // HHReceiveTelegram, passing over "T WA" (the control asks to wait).
  bool HHReceiveWaiting(std::string& text);
  bool HHLogin();
  void HHLogout();
  // The next "S_FL" block of the open program; false when it is empty.
  bool HHNextBlock(std::string& block, bool& more);
  bool HHSendProgram();
  bool HHFetchProgram();

 private:
  // Runs one exchange with the port set for LSV2 and puts the port back;
  // the result goes to the machine table.
  void RunExchange(bool (HeidenhainLsv2Channel::*exchange)());

  std::unique_ptr<Lsv2Link> link_;
  std::string carry_;  // the line that did not fit the last block
  // Settings.
  std::string terminator_ = std::string(1, '\0');  // Terminator
  std::string subdirectory_;                       // UnderKatalog
};

}  // namespace tavo
