#pragma once
// A channel's serial ports. Every operation takes the port it works on. Traffic is translated (file
// code on our side, line code on the wire), counted, copied to the traffic log and queued for the
// console; handshakes decide when the machine is ready to read.
//
// Bytes move in spans. A read of the line brings what the driver holds; the
// protocol looks at it whole (PeekSpan) and takes what it uses (TakeSpan).
// Bytes written collect in the port and go out in one write when the run
// ends: when the buffer is full, before anything waits, reads the line or
// changes its settings, and after every byte on a port that wants a delay
// after each byte. Time-outs keep their meaning per byte: a read waits for
// the next byte, a write fails once the line has stood still that long.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/file/program_files.h"
#include "channels/line/com_port.h"

namespace tavo {

class SerialPorts {
 public:
  // ctx and files: the context and program files of the channel the ports
  // belong to (its logs, row and stop; the code tables and file data).
  SerialPorts(ChannelContext& ctx, ProgramFiles& files);
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  ChannelContext& Context() const { return ctx_; }
  ProgramFiles& Files() const { return files_; }

  bool OpenPort(const std::string& name, std::string_view stopChars, bool xonStartDefault,
                ComPort& port);
  void ClosePort(ComPort& port);
  // Shows that the port could not be opened, and why (reason, when known:
  // in the message column and the event log).
  void ReportOpenFailure(bool ok, const std::string& name, const std::string& reason = {});

  using Bytes = std::span<const unsigned char>;
  // Waits as ReadChar does for received bytes and shows them (file code)
  // without taking them: at most max, ending before an XON that starts a
  // send, and (with check) after the first byte the port's valid set
  // rejects. False as ReadChar.
  bool PeekSpan(ComPort& port, bool idle, Bytes& bytes, size_t max = SIZE_MAX, bool check = false);
  // Takes the first n bytes of the span last peeked: counted, logged and
  // shown; a rejected byte among them stops the line.
  void TakeSpan(ComPort& port, size_t n);
  // A long reception starts or ends: while it runs, bytes that trickle in
  // are let gather on the line between reads.
  void GatherReception(ComPort& port, bool on);
  bool ReadChar(ComPort& port, bool idle, unsigned char& byte);
  bool ReadCharChecked(ComPort& port, bool check, bool idle, unsigned char& byte);
  bool PollChar(ComPort& port, unsigned char& byte);
  void PushBack(ComPort& port, unsigned char byte) { port.pending = byte; }
  bool WriteChar(ComPort& port, bool once, unsigned char byte);
  bool WriteBlockChar(ComPort& port, bool once, unsigned char byte);
  bool WriteData(ComPort& port, bool once, unsigned char byte);
  // WriteData for each byte of a run, in one piece where the port's
  // settings let bytes go together. On a failure every byte of the run not
  // yet written counts in port.unsent.
  bool WriteDataRun(ComPort& port, bool once, const unsigned char* data, size_t size);
  bool WriteString(ComPort& port, std::string_view text, bool once);
  bool WriteStringWait(ComPort& port, std::string_view text, const CharSet& continueSet);
  bool WriteBlock(ComPort& port, const unsigned char* data, size_t count, size_t& written);
  void FlushSendBuffer(ComPort& port);
  // Sends what was written and waits to go; false when the line did not
  // take it all, the rest then dropped and counted in port.unsent.
  bool FlushOutput(ComPort& port);
  void DiscardOutput(ComPort& port);
  // A goodbye written while the channel stops (a display's last frame) must
  // still reach the line: for the next second, writes go on although the
  // channel was told to stop. Each write keeps its own time-outs.
  void AllowFarewell();

  void StartSend(ComPort& port, int seconds, bool immediate);
  void EndSend(ComPort& port, bool trailerComplete);
  bool SendWanted(ComPort& port);
  void PollHardwareStart(ComPort& port);
  void SwitchToSoftware(ComPort& port, bool sendXon, bool dropHardwareFlow);
  void SwitchToHardware(ComPort& port);
  bool LineReady(ComPort& port, bool readyTest);
  void CheckLineErrors(ComPort& port, bool mark);
  void PurgePort(ComPort& port);
  // Aborts and discards pending output only (the machine cut a send off).
  void PurgeOutput(ComPort& port);
  void SetNullStrip(ComPort& port, bool on);
  void StopLine(ComPort& port, unsigned char byte);

  // Writes what the line has to tell (a device server that keeps its own
  // settings or left a command unanswered) to the event log, each text once
  // while the channel runs.
  void LogLineNotes(ComPort& port);

  // Busy loops of 1000 increments per second on this machine (at least 100).
  static std::int64_t LoopsPerSecond();

 private:
  ChannelContext& ctx_;
  ProgramFiles& files_;
  ChannelLoop& loop_;
  // PeekSpan and PollChar without sending what waits to go first.
  bool PeekReceived(ComPort& port, bool idle, Bytes& bytes, size_t max, bool check);
  bool PollReceived(ComPort& port, unsigned char& byte);
  // Reads what the line has into the port's receive buffer.
  bool FillReceived(ComPort& port, bool idle);
  void CountReceived(ComPort& port, Bytes bytes);
  // Writes the waiting bytes; on failure the rest stays waiting. With
  // partial, a draining line may take only what it has room for: the rest
  // stays waiting in front, for more to join before the next write.
  bool SendRun(ComPort& port, bool once, bool partial = false);
  bool WriteConverted(ComPort& port, const unsigned char* data, size_t size, bool once,
                      size_t& written, bool partial = false);
  // Makes room for a byte going with the given kind of attempt: a waiting
  // run of the other kind goes first, whole; a full run of the same kind
  // goes as far as the line takes it now.
  bool RoomFor(ComPort& port, bool once);
  void AfterWrite(ComPort& port, std::string_view original, std::string_view converted);
  bool BufferByte(ComPort& port, unsigned char byte);
  void WriteRawXon(ComPort& port);
  void Pause(std::int64_t ms) { ctx_.SleepWhileRunning(ms); }
  // The console's form of a byte sent or received in binary: "$0A ".
  static void AppendHexByte(std::string& out, unsigned char b);
  // Whether writes must end now: the channel was told to stop and no
  // goodbye is being written.
  bool WritesStopped() const;
  std::string consoleHex_;              // reused for the console's form of binary bytes
  std::vector<std::string> lineNotes_;  // the line's notes logged so far
  std::chrono::steady_clock::time_point farewellUntil_{};
  // The message column says the machine holds a send ("Venter på
  // fortsettelse").
  bool heldShown_ = false;
};

}  // namespace tavo
