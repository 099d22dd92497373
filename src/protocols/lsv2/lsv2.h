#pragma once
// A numerical control that talks LSV2 telegrams over a serial line. The
// channel is master and slave on the same line: it carries out the
// operator's requests (send a program, fetch one) and answers the
// control's own telegrams (a program asked for or offered, status and
// alarm reports, the connection restarted). Reports that come while the
// channel is busy wait in the link's queue and are served in turn.
//
// Every name a control gives is checked and confined to the machine's
// directories before it is used.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "links/lsv2_link.h"
#include "protocols/telegram/telegram_channel.h"

namespace tavo {

class Lsv2Channel : public TelegramChannel {
 public:
  Lsv2Channel(int machine, ChannelLinks links, std::string section = {});

 protected:
  void LineOpened() override;
  void Started() override;
  void BeforeRead() override { LoopPass(); }
  void Pass(bool got, unsigned char byte) override;
  void Stopping() override;

  // Steps a subclass may replace.
  virtual void LoopPass() {}
  // Handles one telegram of the control's; false when it is not one this
  // class knows. ok tells how it went.
  virtual bool HandleSlaveTelegram(const std::string& telegram, bool& ok);
  virtual bool LoadMagazine(int parameter);
  virtual bool UnloadTool(int tool, int parameter);
  virtual bool StartProgram();
  virtual bool ResetNc();

  // One telegram each way, reported in the line log when it fails.
  bool Lsv2Send(const std::string& text);
  bool Lsv2Receive(std::string& text, bool enqAnswered = false);
  // Lsv2Receive, passing over "T WA" (the control asks to wait).
  bool Lsv2ReceiveWaiting(std::string& text);
  // Up to seconds of receive attempts until one succeeds.
  bool Lsv2ReceiveWithin(int seconds, std::string& text);

  bool SendProgram();
  bool SendProgramLines(const std::string& code);
  bool ReceiveProgramLines(const std::string& code);
  // Fetches a program from the control: the operator's fetch, or the
  // control's "RDPP" (fromControl: the name is checked first).
  bool FetchProgram(const std::string& name, bool fromControl);
  // The program name the control knows the file of the file-name field by.
  std::string TelegramName();

  // Checks a name the control gave and shows it in the file-name column;
  // false (shown and logged) when it may not name a file.
  bool NameFromControl(const std::string& name);
  // Opens the program of the file-name field; shows what is missing.
  bool OpenForSending(const std::string& missing);

  bool loadAfterSend_ = false;
  bool resetAtStart_ = false;
  // Telegrams the control sends on its own beyond the standard reports,
  // queued like them when they come while a reply is awaited (set in a
  // subclass's constructor).
  std::vector<std::string> moreReports_;
  // Whether a queued report begins with prefix.
  bool ReportQueued(std::string_view prefix) const;

 private:
  void ServeRequests(bool& resetBeforeNamed);
  void ServeSlave(bool enqAnswered);
  bool ClearMemory();
  // false when the request was refused or the program did not go.
  bool ProgramRequest(const std::string& telegram);
  bool TransmitRequest(const std::string& telegram);
  bool ProgramOffer(const std::string& telegram);
  void AlarmReport(const std::string& telegram);
  // "T ST  " from the control: the channel takes a test program.
  bool ReceiveTestProgram();
  void Begin(const std::string& status);
  void End(const std::string& status);

  std::unique_ptr<Lsv2Link> link_;
  bool resetBeforeNamed_ = true;  // until the first named program of the run
  // Settings.
  bool shortClear_ = false;
  std::string clear_;
  std::string terminator_ = "\r\n";
  bool status_ = true;
  std::string alarmFilter_;
  size_t blockSize_ = 120;
};

}  // namespace tavo
