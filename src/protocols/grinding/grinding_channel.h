#pragma once
// What the grinding-machine channels share: the machine's port opened raw
// for 3964R with this side at low priority, the idle loop that takes the
// machine's own telegrams, and the request hand-over.

#include <functional>
#include <string>

#include "links/link_3964r.h"
#include "protocols/standard/standard.h"

namespace tavo {

class GrindingChannel : public TapeChannel {
 public:
  // kind names the machine in the status ("Blohm", "ELB"); answer, when not
  // empty, is the telegram sent back for every telegram the machine sends.
  GrindingChannel(int machine, ChannelLinks links, std::string kind, std::string answer);

 protected:
  // Opens the port, runs the loop until the channel stops, closes the port.
  // Each pass without received bytes calls pass (the requests).
  void RunLoop(const std::function<void()>& pass);
  ReceptionReply Receive() override;
  // Hands a request's result back.
  void PostDone(bool ok);

  // The link on the machine's line (MachineLine()).
  Link3964R link_;

 private:
  std::string kind_, answer_;
};

}  // namespace tavo
