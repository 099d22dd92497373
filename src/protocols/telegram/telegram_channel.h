#pragma once
// The skeleton of a channel that speaks telegrams on its machine's line: the
// port opened raw (telegrams pass without a code table), kept while the
// channel runs (a lost line let go and opened again), and a loop that reads
// the idle line and hands each pass to the protocol. The row says whether
// the channel runs; the protocol says the rest.

#include <string>

#include "channels/line/line_channel.h"
#include "channels/line/port_line_io.h"

namespace tavo {

class TelegramChannel : public LineChannel {
 public:
  TelegramChannel(int machine, ChannelLinks links, std::string section = {});

  ComPort& MachinePort() { return port_; }
  // The machine's line for a link layer.
  PortLineIo& MachineLine() { return machineLine_; }

 protected:
  void Execute() final;

  // After each opening of the line, the first and every one after a loss.
  virtual void LineOpened() {}
  // Once, when the line is open and before the loop.
  virtual void Started() {}
  // Before each read of the idle line.
  virtual void BeforeRead() {}
  // After each read of the idle line: got says whether a byte came.
  virtual void Pass(bool got, unsigned char byte) = 0;
  // Once the loop has ended, before the line closes.
  virtual void Stopping() {}

  std::string portName_;

 private:
  bool OpenLine(std::string& warning);

  ComPort port_;
  PortLineIo machineLine_{ports_, port_};
};

}  // namespace tavo
