#pragma once
// Controls that check every byte by echo: the control sends each byte it
// reads back, and the PC compares it before the next one goes. A wrong echo
// ends the send at once; a lost one is tried again (Repeter). In RCC mode
// the PC echoes what it receives too, and the control's first byte says
// whether it wants to punch or to read.

#include <cstdint>
#include <string>

#include "protocols/btr/btr.h"

namespace tavo {

class EchoCheckChannel : public TapeReaderChannel {
 public:
  EchoCheckChannel(int machine, ChannelLinks links, std::string section = {});

  // The most bytes the wait for a start code reads before it gives up.
  static constexpr int kMaxLeader = 500;

 protected:
  ReceptionReply Receive() override;
  void Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) override;

 private:
  // One data byte with its echo check, after the line-end rule of the port
  // (a line end may go out as several bytes, or as none): every byte that
  // goes must come back as it went.
  bool SendEchoed(unsigned char byte);
  // One byte on the wire with its echo; a lost echo (or a failed write) is
  // tried again, a wrong one ends it.
  bool SendEchoedRaw(unsigned char byte);
  // Reads one byte and echoes it.
  bool ReceiveEchoed(unsigned char& byte);
  // Waits (echoing) for the start code and returns the first data byte.
  // found: the start code came already.
  bool WaitStartEchoed(bool found, unsigned char& byte);
  // One program of an echoed reception from its first data byte on; true
  // when the next program follows in the trailer.
  bool ReceiveProgramEchoed(bool following, ReceptionReply& reply);

  bool rcc_ = false;          // RCC
  bool rccSendOnly_ = false;  // RCCBareSend
  bool rccOldStart_ = false;  // RCCGammel
  int repeats_ = 0;           // Repeter
  int receptions_ = 0, sends_ = 0;
};

}  // namespace tavo
