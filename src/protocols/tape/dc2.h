#pragma once
// Controls that ask before they punch and are asked before they read: the
// control's DC2 means "may I punch?" and is answered with XON; before a
// send the PC writes DC2 (Repeter times at most) until the control answers
// XON. A control that stays silent still gets the send.

#include <string>

#include "protocols/btr/btr.h"

namespace tavo {

class Dc2TapeChannel : public TapeReaderChannel {
 public:
  Dc2TapeChannel(int machine, ChannelLinks links, std::string section = {});

 protected:
  ReceptionReply Receive() override;
  void Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) override;

 private:
  // Asks the control with DC2 until it answers XON; true when it did.
  bool AskForXon();

  int repeats_ = 1;  // Repeter; 0 or less: no DC2 before a send
};

}  // namespace tavo
