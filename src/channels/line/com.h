#pragma once
// The serial-line layer of the channel classes. Every operation takes the
// port it works on. Traffic is translated byte by byte (file code on our
// side, line code on the wire), counted, copied to the traffic log and
// queued for the console; handshakes decide when the machine is ready to
// read.

#include <cstdint>
#include <string>
#include <string_view>

#include "channels/line/com_port.h"
#include "channels/file/file.h"

namespace tavo {

class TCom : public TFile {
 public:
  using TFile::TFile;

  bool OpenPort(const std::string& name, std::string_view stopChars, bool xonStartDefault,
                ComPort& port);
  void ClosePort(ComPort& port);
  // Shows that the port could not be opened, and why (reason, when known:
  // in the message column and the event log).
  void ReportOpenFailure(bool ok, const std::string& name, const std::string& reason = {});

  bool ReadChar(ComPort& port, bool idle, unsigned char& byte);
  bool ReadCharChecked(ComPort& port, bool check, bool idle, unsigned char& byte);
  bool PollChar(ComPort& port, unsigned char& byte);
  void PushBack(ComPort& port, unsigned char byte) { port.pending = byte; }
  bool WriteChar(ComPort& port, bool once, unsigned char byte);
  bool WriteBlockChar(ComPort& port, bool once, unsigned char byte);
  bool WriteData(ComPort& port, bool once, unsigned char byte);
  bool WriteString(ComPort& port, std::string_view text, bool once);
  bool WriteStringWait(ComPort& port, std::string_view text, const CharSet& continueSet);
  bool WriteBlock(ComPort& port, const unsigned char* data, size_t count, size_t& written);
  void FlushSendBuffer(ComPort& port);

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

  // Busy loops of 1000 increments per second on this machine (at least 100).
  static std::int64_t LoopsPerSecond();

 private:
  bool WriteConverted(ComPort& port, const unsigned char* data, size_t size, bool once,
                      size_t& written);
  void AfterWrite(ComPort& port, std::string_view original, std::string_view converted);
  bool BufferByte(ComPort& port, unsigned char byte);
  void WriteRawXon(ComPort& port);
  void Pause(std::int64_t ms) { SleepWhileRunning(ms); }
};

}  // namespace tavo
