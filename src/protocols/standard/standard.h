#pragma once
// The standard tape-style protocol: the machine punches a program (stored
// under the name its text gives) or a request text (answered with the
// program it names), or reads the program its file-name cell names, sent
// between leader, start and end codes, stop character and trailer. The
// loop (Execute) is the one most protocol classes run; they replace single
// steps through the virtual operations.

#include <cstdint>
#include <string>

#include "channels/line/line_channel.h"
#include "channels/line/line_keeper.h"
#include "channels/line/port_line_io.h"

namespace tavo {

// What a reception asks the channel to answer once it has ended: the
// acknowledgement text (Kvittering) or the error text (FeilMelding).
struct ReceptionReply {
  bool acknowledge = false;
  bool errorAcknowledge = false;
};

class TapeChannel : public LineChannel {
 public:
  TapeChannel(int machine, ChannelLinks links, std::string section = {});

  bool AfterSend(bool toolDataSent);

  // The machine's own line, and the same line as a link layer sees it (the
  // channel opens and closes it; the link reports through the channel).
  ComPort& MachinePort() { return port_; }
  PortLineIo& MachineLine() { return machineLine_; }
  int ReceptionCount() const { return receptions_; }
  int SendCount() const { return sends_; }

 protected:
  void Execute() override;

  // Steps of the loop that protocol classes replace.
  virtual void ChannelStarted() {}
  virtual void EveryPass(bool busy) { (void)busy; }
  virtual void IdlePass() {}
  virtual void SendRequested();
  virtual void FetchRequested() {}
  virtual ReceptionReply Receive();
  virtual void Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement);

  // Opens the machine's port (key Port, default COM + (machine + 2)).
  bool OpenMachinePort();
  // A line that went away while the channel ran: closes it and shows it once
  // (row and event log); WaitForLine then stands in for the idle read and
  // opens the port again, first after a second, then after pauses doubling
  // up to half a minute, until the line is back or the channel ends.
  void LineLost();
  void WaitForLine();
  void FinishReception(bool complete, bool writeOk, bool startSeen, ReceptionReply& reply);
  // How a reception was cut off before it ended the way transmissions end.
  enum class Cut { kNone, kLineLost, kStopped };
  // Why a reception that did not end the normal way stopped reading:
  // the channel's stop, a lost line on port, or neither (silence).
  Cut CutOf(const ComPort& port) const;
  // The end of a reception the line or the channel's stop cut off.
  void FinishCutReception(Cut cut, bool writeOk, ReceptionReply& reply);
  void ReceiveSystemFile(const std::string& name, ReceptionReply& reply);
  // What a send delivers: tool data, a listing, an acknowledgement text, or
  // (all false) a program.
  struct SendKind {
    bool tool = false, listing = false, acknowledgement = false;
  };
  void SendFast(const SendKind& kind);
  void SendBinary(const SendKind& kind);
  // Whatever waits to go is sent before the channel sleeps.
  void Sleep(std::int64_t ms) {
    ports_.FlushOutput(port_);
    ctx_.SleepWhileRunning(ms);
  }

  // Settings.
  std::string startCode_, startCode2_, endCode_, stopChar_, startExtra_, stopExtra_;
  std::string endSequence_;
  bool storeAll_ = true;
  bool handShakeTest_ = false;
  bool startStopOut_ = false, stopCharOut_ = true;
  int waitTime_ = 0;
  int sendDelay_ = 0;
  int pauseTime_ = 0;
  CharSet pauseChars_, delayChars_;
  int charDelay_ = 0;
  bool dropDelayChars_ = false, delayAfter_ = false;
  int trailer_ = 60;
  int systemNulls_ = 0;
  int acknowledgeTime_ = 0;
  bool fetchCommand_ = false;
  bool fast_ = false;
  bool handShake_ = true;
  std::string portName_;

 private:
  // Opens the port with the machine's settings, without reporting.
  bool OpenLine();
  // Writes end code, stop character and trailer after the data; fast sends
  // send the stop character only when it is one byte and a trailer only
  // without one.
  bool WriteEnd(bool fast, bool& trailerComplete);
  // Closes the file and reports how the send ended.
  // unsent: bytes of the data that were written and did not go.
  void ReportSendEnd(const SendKind& kind, bool ok, bool endSeen, bool trailerComplete,
                     const std::string& failedText, size_t unsent = 0);

  ComPort port_;
  PortLineIo machineLine_{ports_, port_};
  bool portOpen_ = false;
  int receptions_ = 0, sends_ = 0;
  int countdown_ = 0;
  int acknowledgePasses_ = 0;
  bool errorDue_ = false;
  bool maySend_ = true;
  LineKeeper keeper_{ports_, port_, {}, [this] { return OpenLine(); }};
};

}  // namespace tavo
