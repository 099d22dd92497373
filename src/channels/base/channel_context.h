#pragma once
// The context every channel has: its row, console and message window (the
// messages below), its section's settings, the machine's four logs, and the
// one status call that any channel code uses to put a text in the row.
//  - traffic log (LogDir\MaskinN.Log): every byte in and out with a mark of
//    its port and direction, pauses, line breaks;
//  - status log (MaskinN.Txt): every status text shown in the row;
//  - event log (HendelsesFil, default in the machine directory): files
//    received, copied and sent;
//  - machine data log (LoggeFil, default LogDir\MaskinN.SDV): production
//    records of some protocols.
// Only the traffic log stays open; the others are opened for each line and
// closed again, so that outside tools may read, rotate or move them at any
// time without stopping the server.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "channels/base/channel_messages.h"
#include "core/clock.h"
#include "core/section_settings.h"

namespace tavo {

struct DataLogRecord {
  int machine = 0;
  std::int32_t code = 0;
  std::string text;  // up to 50 characters
  bool ok = false;   // set by WriteDataLog
};

class ChannelContext : public ChannelMessages {
 public:
  // Traffic-log marks: received and sent on the machine's port, and on a
  // second port ("§" and "£").
  static constexpr char kReceived = '#';
  static constexpr char kReceived2 = '\xA7';
  static constexpr char kSent = '@';
  static constexpr char kSent2 = '\xA3';
  static constexpr std::uint64_t kTrafficLogLimit = 10 * 1024 * 1024;

  // section: the settings section ("Maskin" + N unless the class names another).
  ChannelContext(ChannelLoop& loop, int machine, ChannelLinks links, std::string section = {});
  ~ChannelContext();

  // Closes the traffic log once the channel's loop has ended.
  void StopLogging();

  // Shows a text in column 1 (file name), 2 (status) or 3 (message) and
  // writes it to the status log; ReportStatus then pauses 250 ms.
  void ReportStatus(int column, const std::string& text);
  void ReportStatusNow(int column, const std::string& text);
  void LogStatus(int kind, const std::string& text);

  void LogChar(char marker, unsigned char b) {
    LogBytes(marker, std::string_view(reinterpret_cast<const char*>(&b), 1));
  }
  // Bytes that moved together on the line: one pause mark at most, before
  // the first (the time is read once for them all).
  void LogBytes(char marker, std::string_view bytes);
  void LogNote(bool withTime, const std::string& text);
  void LogEndLine();

  void LogEvent(bool sent, const std::string& text);
  // An event line written whether or not the machine logs events: for what
  // the operator must be able to find later (received data kept aside, a
  // lost line, files found after a crash).
  void LogNotice(const std::string& text);
  void LogCopyEvent(const std::string& from, const std::string& to);
  // A program went to the machine: the event line (when sent events are
  // logged) and the result of the journal's note of the send.
  void LogSentEvent(const std::string& file, const std::string& name);
  // LogNotice for a machine from outside its channel (the journal's
  // writer): its event log as the machine's section names it.
  static void MachineNotice(int machine, const std::string& text);
  static std::string ProgramInfo(const std::string& file);

  // Appends the line and CR LF to the file (creating it); ok = no I/O error.
  static void AppendTextLine(const std::string& file, const std::string& line, bool& ok);
  std::string FormatLogTime(Clock::TimePoint time) const;

  // Writes one entry of the data log, on the UI thread (synchronised), so the
  // entries of all channels sharing one file are written one at a time.
  void WriteDataLog(DataLogRecord& record);
  bool DataLog(int machine, std::int32_t code, std::string_view text);

  const std::string& SectionName() const { return section_; }
  // The channel's section through the tables its links gave.
  const SectionSettings& Settings() const { return settings_; }
  const std::string& MachineDirectory() const { return machineDir_; }
  const std::string& SecondDirectory() const { return secondDir_; }
  const std::string& Extension() const { return ext_; }
  const std::string& SecondExtension() const { return secondExt_; }
  const std::string& LogBaseName() const { return logBase_; }
  bool TrafficLogging() const { return trafficFile_ != nullptr; }
  bool StatusLogging() const { return statusLogging_; }

  // Time stamp of data-log entries; the channel loop sets it after idle reads.
  Clock::TimePoint eventTime;

 private:
  void WriteTraffic(std::string_view text);
  void TrafficEndLine();
  std::string EventFile() const;
  static std::string AppendNotice(int machine, const std::string& eventFile, Clock::TimePoint time,
                                  const std::string& text);

  std::string section_;
  SectionSettings settings_;
  std::string machineDir_, secondDir_, ext_, secondExt_;
  std::string timeFormat_;
  bool events_ = false, sentEvents_ = false, statusLogging_ = false;
  std::string logBase_;
  std::FILE* trafficFile_ = nullptr;
  unsigned char lastByte_ = ' ';
  std::string trafficText_;  // reused for each span written to the traffic log
  std::int64_t lastTick_ = 0;
  bool dataLogFallback_ = false;
};

}  // namespace tavo
