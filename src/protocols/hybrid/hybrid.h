#pragma once
// Controls with a short line dialog for their part numbers. The control
// sends "!" and a command letter (R upload, S download), the PC prompts for
// the part number, the control types it, and the program then goes line by
// line: each line the PC receives is answered with ">", and each line the
// PC sends waits for the control's ">". Anything not beginning with "!" is
// an ordinary tape transfer, and so is what follows a DC2 typed at the
// prompt. Sends the operator starts are the standard ones.

#include <string>

#include "protocols/btr/btr.h"

namespace tavo {

class PartNumberDialogChannel : public TapeReaderChannel {
 public:
  PartNumberDialogChannel(int machine, ChannelLinks links, std::string section = {});

  // The longest part number taken from the control.
  static constexpr size_t kMaxPartNumber = 64;
  // The longest line of an upload; a longer one is stored in pieces.
  static constexpr size_t kMaxLine = 250;
  // Idle reads (each up to the port's time-out) the PC waits for the control
  // to type on.
  static constexpr int kIdleReads = 60;

 protected:
  ReceptionReply Receive() override;

 private:
  // The outcome of one part-number prompt.
  struct PartName {
    bool again = false;  // it ended with "!": a new command follows
    bool ok = false;     // it ended with CR and the transfer may begin
    bool dc2 = false;    // it ended with DC2: a tape transfer follows
  };
  // Reads the part number until it is one the transfer can use, asking
  // again for a missing program (download), an existing one the control
  // does not want overwritten (every other command) or a name the PC
  // refuses.
  PartName ReadPartName(bool download);
  // Waits for the control's answer to the overwrite question: true only for
  // an answer other than N (or 7); silence is no answer.
  bool OverwriteAnswered();
  bool HybridReceive();
  void HybridSend();
  // Writes a text of the dialog and sends it at once.
  bool Say(std::string_view text);

  std::string partName_;
  bool lastIoFailed_ = false;
  int receptions_ = 0, sends_ = 0;
};

}  // namespace tavo
