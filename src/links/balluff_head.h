#pragma once
// A Balluff read/write head for tool-holder chips: commands with a block
// check, acknowledgement or NAK with an error code, and reads and writes of
// the chip's memory. The head sits on a line of its own (BalluffPort) or on
// the channel's line, always raw: the block check may be any byte. The
// channel opens the line and hands it over.
//
// Every operation returns an error text, "" on success.

#include <string>
#include <string_view>

#include "core/link_report.h"
#include "platform/line_io.h"

namespace tavo {

// The head's text for an error code ("1" .. "C").
std::string BalluffErrorText(unsigned char code);
// XOR of all bytes (0 for none).
unsigned char BalluffBcc(std::string_view text);
// The 17-character chip text of a fixture: identity, individual number,
// status and the block check of the 15 characters as two hex digits. False
// (and a text) when a value does not fit its field.
bool FixtureToChipText(long identity, long individual, long status, std::string& text,
                       std::string& error);
void ChipTextToFixture(std::string_view text, long& identity, long& individual, long& status);

class BalluffHead {
 public:
  // The most bytes one read may ask for: the largest chips hold 2 KiB.
  static constexpr int kMaxRead = 2048;

  explicit BalluffHead(LinkReport& report) : report_(report) {}
  BalluffHead(const BalluffHead&) = delete;
  BalluffHead& operator=(const BalluffHead&) = delete;

  // Uses the line (null: none), which must be open when the head is used;
  // with drain, what the head said before is let pass first (a line of the
  // head's own, just opened).
  bool Start(LineIo* line, bool drain);
  // Lets the line go; it stays open.
  void Stop() { line_ = nullptr; }
  bool Usable() const { return line_ && line_->IsOpen(); }

  // The head's settling times: after a head select, and after a resync.
  int headSelectPauseMs = 1000;
  int resyncPauseMs = 3000;

  std::string Write(int address, std::string_view data);
  std::string Read(int address, int count, std::string& data);
  // Writes "12345" at address 5 and reads it back; the chip's own bytes
  // there are read first and written back afterwards. On success text is
  // what was read.
  std::string Test(std::string& text);

  // The steps, for the operations above and for tests.
  std::string Response();
  void Resync();
  void HeadSelect();

 private:
  bool Send(std::string_view command);  // command + BCC
  bool Put(std::string_view bytes);
  void Drain();
  void Pause(int ms);

  LinkReport& report_;
  LineIo* line_ = nullptr;
};

}  // namespace tavo
