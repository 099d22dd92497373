#pragma once
// The far end of a serial line in a test: a machine, a display, a reader.
// The peer runs on its own thread from construction. It reads everything the
// line delivers into an inbox and a record (Received), and works through
// script steps as the test queues them: expect bytes, send bytes, raise or
// lower its modem outputs, wait. Steps may be queued up front or while the
// peer runs; they run in order.
//
// A failing step is logged with what was expected and what came, bytes in
// bracket notation ("expected 'G01[CR][LF]' within 2000 ms, got 'G0'"); the
// steps after it are skipped. Finish waits for the script and tells whether
// every step passed:
//
//   ScriptedPeer peer(line);
//   peer.Expect("G01\r\n").Send("%\r\n");
//   ... drive the other end ...
//   EXPECT_TRUE(peer.Finish()) << peer.Log();
//
// Every wait is bounded; nothing sleeps longer than a step asks for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_line.h"

namespace tavo::test {

class ScriptedPeer {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms kDefaultWithin{2000};

  // Drives a line the test keeps alive for the peer's lifetime.
  explicit ScriptedPeer(SerialLine& line);
  // Drives a line it shares with the test.
  explicit ScriptedPeer(std::shared_ptr<SerialLine> line);
  ~ScriptedPeer();  // Stop()
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The next bytes received must be exactly these, within the time (counted
  // from when the step starts). Fails at the first byte that differs.
  ScriptedPeer& Expect(std::string bytes, ms within = kDefaultWithin);
  // The next n bytes, whatever they are; kept for Captured().
  ScriptedPeer& ExpectAny(size_t n, ms within = kDefaultWithin);
  // Bytes up to and including the first occurrence of end; kept for Captured().
  ScriptedPeer& ExpectUntil(std::string end, ms within = kDefaultWithin);
  // Nothing is received for this long.
  ScriptedPeer& ExpectQuiet(ms duration);
  // Writes the bytes; all of them must go within the time.
  ScriptedPeer& Send(std::string bytes, ms within = kDefaultWithin);
  // The peer's modem outputs, seen as CTS and DSR at the other end.
  ScriptedPeer& RaiseRts(bool on);
  ScriptedPeer& RaiseDtr(bool on);
  // Waits, still reading into the inbox.
  ScriptedPeer& Wait(ms duration);
  // Runs an action on the peer's thread (SetBreak, SendXon, Apply ...). An
  // action that returns false fails the step with the line's last error.
  ScriptedPeer& Do(std::string what, std::function<bool(SerialLine&)> action);

  // Waits up to timeout for every queued step to end. True when all passed;
  // otherwise Log() tells what failed (or where the script stood).
  bool Finish(ms timeout = kDefaultWithin);
  // Ends the thread; the peer reads nothing more. Safe to call twice.
  void Stop();

  // True while no step has failed.
  bool ok() const;
  // One line per failure and skipped step; "" while all is well.
  std::string Log() const;
  // Every byte read from the line so far, in order.
  std::string Received() const;
  // What each ExpectAny and ExpectUntil step took, in step order.
  std::vector<std::string> Captured() const;

 private:
  struct Step {
    std::string what;  // for the log
    // Runs on the peer's thread; returns "" when the step passed, else why not.
    std::function<std::string()> run;
  };
  ScriptedPeer& Queue(std::string what, std::function<std::string()> run);
  void Main();
  bool Stopping() const;
  // Takes the next byte from the inbox, or reads one from the line, waiting
  // until the deadline. False on time-out or a line error (lineError set).
  bool Next(unsigned char& byte, std::chrono::steady_clock::time_point deadline);
  // Reads into the inbox once, waiting at most timeout.
  void Pump(ms timeout);
  // Reads a number of bytes, or up to a terminator, for the step bodies.
  std::string Collect(std::string& got, std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const std::string&)>& done);
  std::string Describe(const std::string& got, ms within) const;

  std::shared_ptr<SerialLine> owned_;
  SerialLine& line_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  bool busy_ = false;  // a step is running
  bool stop_ = false;
  bool failed_ = false;
  std::string currentStep_;
  std::string log_;
  std::string received_;
  std::vector<std::string> captured_;

  // Used by the peer's thread only.
  std::deque<unsigned char> inbox_;
  std::string lineError_;

  std::thread thread_;
};

}  // namespace tavo::test
