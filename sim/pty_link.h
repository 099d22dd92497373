#pragma once
// A pseudo-terminal for the simulated machine: the machine talks on the
// master side, and the slave side is linked (a symbolic link) at a path of
// the caller's choice, so the PC side opens that path as its port device.
//
// The slave is held open in raw mode for the link's lifetime. That keeps the
// line clean (no echo, no line editing) until the PC sets it up, and keeps
// the master from seeing a hang-up each time the PC closes its port. Bytes
// punched before the PC opens the port wait in the slave's input queue.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial_line.h"

namespace tavo::sim {

class PtyLink {
 public:
  PtyLink() = default;
  // Removes the link (when it still points at this terminal) and closes.
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // Creates the pseudo-terminal and the link at linkPath (path text). An
  // existing entry at linkPath is replaced only when it is a link to a
  // terminal that no longer exists (left by a run that was killed).
  bool Create(std::string_view linkPath, std::string& error);

  // The machine's side of the line (a TermiosLine on the master). The line
  // must go before this object does.
  std::unique_ptr<SerialLine> MachineLine(std::string& error);

  // Waits until the PC has read every byte sent to it, up to timeout. False
  // when bytes are still waiting then.
  // Ends early (false) once cancel is set.
  bool WaitDrained(std::chrono::milliseconds timeout,
                   const std::atomic<bool>* cancel = nullptr) const;

  // The line settings the PC's side has set on the terminal, as one line of
  // text: "baud=4800 bits=8 parity=N stop=2 ixon=1 ixoff=1 crtscts=0" ("" when
  // they cannot be read).
  std::string Settings() const;

  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkHost_; }

 private:
  void Close();

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkHost_;  // host path of the link, empty until made
};

}  // namespace tavo::sim
