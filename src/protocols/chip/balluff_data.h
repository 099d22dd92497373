#pragma once
// A Balluff chip station: a read/write head on the machine's line or on a
// port of its own (BalluffPort) and an operator display. Windows and
// commands ask it through the machine table to read the chip in front of
// the head into the machine's presetter buffer (tool data) or chip buffer
// (fixture), or to write a tool onto the chip: the record in the presetter
// buffer when it holds that tool, else the tool from the machine's tool
// register over what the chip itself holds. An operator's send runs the
// head test.

#include <cstdint>
#include <string>

#include "links/balluff_head.h"
#include "links/display.h"
#include "protocols/standard/standard.h"
#include "tools/chip_tool_data.h"

namespace tavo {

class BalluffChipChannel : public TapeChannel {
 public:
  // What the chip holds (BalluffVariabel).
  enum Variant { kToolData = 1, kFixture = 2 };

  BalluffChipChannel(int machine, ChannelLinks links);

  // The head, for the settling times in tests.
  BalluffHead& Head() { return head_; }
  // Without the message window (a one-off command prints the result
  // itself): a character display still gets the messages. Before Start.
  void SetMessageWindow(bool shown) { messageWindow_ = shown; }
  // The text the last request ended with ("" when it went well); read it
  // once the channel has ended, or on the channel's thread.
  const std::string& LastRequestError() const { return lastError_; }

  // The chip's tool data: read into data (left as it was on failure), or
  // written from it. "" on success, else the text for the operator.
  std::string ReadToolChip(ChipToolData& data);
  std::string WriteToolChip(const ChipToolData& data);

 protected:
  void ChannelStarted() override;
  void ChannelStopped() override;
  void SendRequested() override;
  void IdlePass() override;

 private:
  // The requests of the machine table.
  void ServeRead();
  void ServeWrite(std::int32_t tool);
  // The record of BalluffVariabel read into its buffer, or written from it
  // (tool data: the tool's record).
  std::string ReadChip();
  std::string WriteChip(std::int32_t tool);
  // The tool data to write for a tool: the presetter buffer's record when
  // it holds the tool, else the register's tool over the chip's own data.
  std::string ToolDataFor(std::int32_t tool, ChipToolData& data);
  // The head's line is usable: a shared machine line that was opened
  // again after it went away is switched back to raw bytes.
  bool HeadReady();
  // Ends a request: status, message, display, result.
  void Finish(const std::string& done, const std::string& error, bool read);

  std::string balluffPort_;
  int startAddress_ = 1;
  int numberOfBytes_ = static_cast<int>(kChipToolTextSize);
  int variant_ = kToolData;
  std::string toolReg_;
  bool messageWindow_ = true;
  std::string lastError_;
  // The head's own port (BalluffPort, opened raw) and the display's own
  // port (DisplayPort), when they have one; else they share MachineLine().
  PortLineIo headLine_;
  BalluffHead head_;
  Display display_;
  PortLineIo displayLine_;
};

}  // namespace tavo
