#pragma once
// A simulated machine tool on one end of a serial line: it punches programs
// and request texts, reads programs the PC sends, and plays simple scripts
// of these steps. tavo-sim drives it from the command line; tests drive it
// in-process on a SimLine pair.
//
// The machine speaks one tape code (ASCII, ISO or EIA). Everything it
// punches (start and stop codes, file bytes, request texts, script "send"
// texts) goes out in that code, and what it reads is decoded from it before
// it is compared or stored. Flow-control bytes (XON, XOFF) are line signals
// and always travel as they are.
//
// Every wait keeps to a time-out and looks at an optional cancel flag at
// least every 100 ms. Files are streamed: memory does not grow with them.
// Nothing throws; each step returns a SimResult whose code is the exit code
// of tavo-sim.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/char_codes.h"
#include "platform/serial_line.h"

namespace tavo::sim {

using ms = std::chrono::milliseconds;

// Exit codes of tavo-sim.
enum ExitCode : int {
  kExitOk = 0,
  kExitLineError = 1,  // the line or a file failed, or the run was cancelled
  kExitUsage = 2,      // a command or option was wrong
  kExitTimeout = 3,    // the other end did not do its part in time
};

struct SimResult {
  int code = kExitOk;
  std::string message;  // Norwegian, Windows-1252; empty when all went well

  bool ok() const { return code == kExitOk; }
  static SimResult Ok() { return {}; }
  static SimResult Fail(int code, std::string message) { return {code, std::move(message)}; }
};

struct MachineOptions {
  // Pacing: bytes go out no faster than at this baud rate with ten bits a
  // byte. 0 sends as fast as the line takes them.
  int baud = 0;
  // Bytes per write, 0 = the default. Paced, the bytes leave in bursts of
  // this size (as a UART's receive FIFO hands them to the PC's driver), each
  // burst once its last byte is due, so the average rate stays at the baud
  // rate. Unpaced, the most bytes one write hands to the line (default 4096,
  // 256 with xonXoff so an XOFF takes hold soon).
  int burst = 0;
  // While punching, XOFF from the PC holds output until XON.
  bool xonXoff = false;
  // Reading takes bytes off the line no faster than baud, as a machine's
  // UART does, so the PC's writes wait for the line as on a real port.
  bool pacedRead = false;
  int code = kCodeAscii;  // kCodeAscii, kCodeIso or kCodeEia
  // The longest the machine waits for the other end: for the line to take
  // output, for XON after XOFF, for data while reading.
  ms timeout{30000};
  // Set from outside (a signal handler, a test) to end the current step.
  const std::atomic<bool>* cancel = nullptr;
  // The line settings as the machine's side sees them (a pseudo-terminal's
  // termios), for the script step "settings"; unset when unknown.
  std::function<std::string()> lineSettings;
};

struct PunchOptions {
  std::string start;  // bytes sent before the file (already in plain bytes)
  std::string stop;   // bytes sent after it
  int leader = 0;     // NUL bytes before the start code
  int trailer = 0;    // NUL bytes after the stop code
};

enum class StartSignal { kXon, kRts, kDtr, kNone };

struct ReadOptions {
  // How the machine tells the PC it is ready to read: XON (DC1) sent once,
  // or RTS/DTR raised for the duration (lowered afterwards).
  StartSignal startSignal = StartSignal::kXon;
  // The reception ends at this (decoded) byte. A printable stop character
  // belongs to the program and is written; the first one before any other
  // data is the program's start code and does not end the reception. A
  // control stop character ([DC4], [EOT]) ends it wherever it comes and is
  // not written. None: only idle (or the time-out) ends the reception.
  std::optional<unsigned char> stop = static_cast<unsigned char>('%');
  // A silence this long after data has come ends the reception as
  // complete; 0 = off.
  ms idle{0};
  // Overrides MachineOptions::timeout for this step when set.
  std::optional<ms> timeout;
  // Every this many data bytes the machine sends XOFF and, after xoffPause,
  // XON; 0 = never.
  long xoffEvery = 0;
  ms xoffPause{500};
  // With xoffEvery: a file that gets, for each XOFF, how many bytes still
  // came while it held the line (one number a line); empty = none.
  std::string xoffLog;
  // Captures the bytes exactly as they come: no code conversion, NUL bytes
  // kept, no stop character (only idle or the time-out ends the reception).
  bool raw = false;
};

// The default request text: the name in parentheses and the keyword M30
// among its first lines. "{NAME}" in a template is replaced by the name.
inline constexpr std::string_view kDefaultRequestTemplate = "%\r\n({NAME})\r\nM30\r\n%\r\n";
std::string RequestText(std::string_view name, std::string_view templ = kDefaultRequestTemplate);

// Code type for "ASCII", "ISO" or "EIA" (any letter case); false otherwise.
bool ParseCodeName(std::string_view name, int& code);

// Splits a script line into words: blanks separate them, double quotes
// group (and are dropped). False on an unclosed quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words);

class SimMachine {
 public:
  SimMachine(SerialLine& line, MachineOptions options);
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // Leader, start code, the file's bytes, stop code, trailer. Ok once all of
  // it was handed to the line.
  SimResult Punch(std::string_view file, const PunchOptions& options);
  // Punches text (plain bytes) in the machine's code.
  SimResult PunchText(std::string_view text);
  // Sends bytes as they are, past the code (line signals, test garbage).
  SimResult SendRaw(std::string_view bytes);
  // Raises the start signal and stores what comes, decoded, in outFile.
  // What came is written even when the step times out.
  SimResult Read(std::string_view outFile, const ReadOptions& options);
  SimResult Request(std::string_view name, std::string_view templ = kDefaultRequestTemplate);
  // Waits until text has arrived (decoded, or as it is with raw); bytes
  // before it are skipped.
  SimResult Expect(std::string_view text, ms timeout, bool raw = false);
  // Does nothing for this long (still cancellable).
  SimResult Wait(ms duration);
  // Writes the line's settings as the machine's side sees them to outFile,
  // once they contain until (at once when until is empty).
  SimResult Settings(std::string_view outFile, std::string_view until, ms timeout);

  // One command as words: punch, read, request, send, expect, wait. Texts
  // in options are in bracket notation.
  SimResult Run(const std::vector<std::string>& words);
  // The commands of a script file, one a line; blank lines and lines
  // starting with "#" are skipped. Stops at the first failing line.
  SimResult RunScript(std::string_view file);

  // Bytes punched and bytes read since construction.
  std::uint64_t bytesSent() const { return bytesSent_; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  // Writes bytes as they are, with pacing and XON/XOFF.
  SimResult WriteOut(const unsigned char* data, std::size_t size);
  // Writes bytes converted to the machine's code.
  SimResult WriteCoded(std::string_view text);
  SimResult WriteNuls(int count);
  // One raw byte from the line, or from bytes kept while punching.
  SerialLine::Read ReadRaw(unsigned char& byte, ms timeout);
  // Looks at what the PC sent while the machine punches: XON/XOFF change
  // the hold, anything else is kept for the next read.
  bool TakeIncoming(ms timeout);
  bool Cancelled() const;
  SimResult Cancel() const;
  SimResult LineFailure(std::string_view what) const;

  SerialLine& line_;
  MachineOptions options_;
  bool held_ = false;  // XOFF received, XON not yet
  // Bytes received while punching, for later reads (bounded).
  std::deque<unsigned char> kept_;
  // Pacing: when the pace started and how many bytes went since.
  std::chrono::steady_clock::time_point paceOrigin_{};
  std::uint64_t pacedBytes_ = 0;
  // Read pacing: bytes taken since readOrigin_.
  std::chrono::steady_clock::time_point readOrigin_{};
  std::uint64_t readBytes_ = 0;
  std::uint64_t bytesSent_ = 0, bytesRead_ = 0;
};

}  // namespace tavo::sim
