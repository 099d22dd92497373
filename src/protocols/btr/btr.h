#pragma once
// The tape-reader protocol: controls that punch and read programs as a
// continuous tape image. A reception skips the leader up to the start code,
// keeps or drops the start and end codes (LagreKoder), reads the trailer
// away, and begins the next reception at once when a new start code comes
// in the trailer. Sending is the standard protocol's, with start and end
// codes sent by default (unless they are kept in the files) and no stop
// character.

#include <string>

#include "protocols/standard/standard.h"

namespace tavo {

class TapeReaderChannel : public TapeChannel {
 public:
  TapeReaderChannel(int machine, ChannelLinks links, std::string section = {});

 protected:
  ReceptionReply Receive() override;

  // A subclass lets "(" ... ")" hide the end code inside comments.
  bool commentTracking_ = false;
  bool keepCodes_ = false;   // LagreKoder
  bool leaderName_ = false;  // LedeNavn

 private:
  // Reads up to the first data byte. restart: the first byte of the start
  // code came already (in the trailer of the previous program). False when
  // no start came: silence, the stop character, a lost line or a stop.
  // The first data byte stays on the line for the reception to read.
  bool WaitForStart(bool restart);
  // One program from its first data byte to its end. Returns whether the
  // next program follows in the trailer.
  bool ReceiveOne(bool restart, ReceptionReply& reply);
  // Reads the trailer away; true when the start of a next program came.
  bool SkipTrailer();

  int receptions_ = 0;
};

}  // namespace tavo
