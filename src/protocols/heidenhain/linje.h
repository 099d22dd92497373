#pragma once
// The line protocol: a machine that punches its programs line by line. A
// reception is read a line at a time, so that several programs sent one
// after another are split where the next one's start line comes (a line
// holding the start code once this program is complete, or as soon as the
// start code differs from the end code). The line that begins the next
// program is written first into the next reception.

#include <string>

#include "protocols/standard/standard.h"

namespace tavo {

class LineProtocolChannel : public TapeChannel {
 public:
  LineProtocolChannel(int machine, ChannelLinks links, std::string section = {});

  // A line from the machine is collected in pieces of at most this many
  // bytes; a longer line is stored whole, piece by piece.
  static constexpr size_t kMaxLine = 250;

 protected:
  ReceptionReply Receive() override;

  int receptions_ = 0;

 private:
  struct LineRead {
    bool read = false;  // the line ended at its line end, the stop character or the bound
    bool stop = false;  // it ended with the stop character
    bool cut = false;   // it reached the bound: the rest of the line follows
  };
  // One line without its line end; empty lines are skipped. waiting: the
  // machine's full time-out for each byte, else one read attempt.
  LineRead ReceiveLine(bool waiting, std::string& line);
  // One program; pending holds the line that began it (in) and the one that
  // begins the next (out). True when a next program follows.
  bool ReceiveProgram(std::string& pending, ReceptionReply& reply);
};

}  // namespace tavo
