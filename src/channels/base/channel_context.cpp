/*
 * Builds each channel's logging context from settings and writes its logs. The constructor reads
 * directories, extensions and log switches, a machine-section value overriding the program-wide
 * one, and opens the traffic log once. LogBytes and LogNote write through WriteTraffic, which
 * closes the file for good on an error. Status, event and data-log lines are instead appended by
 * opening and closing the file each time; the event line falls back to a file in the log
 * directory, and the data log retries and then redirects.
 */
#include "channels/base/channel_context.h"

#include <algorithm>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/log_time.h"
#include "core/notation.h"
#include "core/operator.h"
#include "core/text_format.h"
#include "core/text_util.h"

namespace tavo {
namespace {

std::string NowDateTime(const char* separator) {
  LocalTime t = ToLocalTime(CurrentClock().Now());
  return ShortDateText(t) + separator + TimeText(t);
}

}  // namespace

ChannelContext::ChannelContext(ChannelLoop& loop, int machine, ChannelLinks links,
                               std::string section)
    : ChannelMessages(loop, machine, std::move(links)),
      section_(section.empty() ? MachineSection(machine) : std::move(section)),
      settings_(section_, SettingsTables()) {
  eventTime = ChannelClock().Now();
  machineDir_ = MachineDir(machine);
  secondDir_ = ReadIniUpper(section_, "Katalog2", machineDir_);
  ext_ = ReadIniUpper(section_, "Ext", NcExt());
  secondExt_ = ReadIniUpper(section_, "Ext2", ext_);
  timeFormat_ = ReadIniUpper(kProgramSection, "DatoTid", "");
  bool traffic = ReadIniBool(kProgramSection, "Logging", false);
  // The program-wide value is only the default for the section's own; events, sent events and
  // status logging are read the same two-step way.
  traffic = ReadIniBool(section_, "Logging", traffic);
  bool programEvents = ReadIniBool(kProgramSection, "Hendelser", false);
  events_ = ReadIniBool(section_, "Hendelser", programEvents);
  sentEvents_ = ReadIniBool(kProgramSection, "LeseHendelser", IsSiteProfile() || programEvents);
  sentEvents_ = ReadIniBool(section_, "LeseHendelser", sentEvents_);
  statusLogging_ = ReadIniBool(kProgramSection, "StatusLogg", traffic);
  statusLogging_ = ReadIniBool(section_, "StatusLogg", statusLogging_);
  logBase_ = Conf().logDir + "Maskin" + std::to_string(machine) + ".";
  lastTick_ = ChannelClock().TickMs();

  if (traffic) {
    std::string name = logBase_ + "Log";
    std::uint64_t size = 0;
    // A traffic log over kTrafficLogLimit is emptied by opening it for writing before it is
    // reopened for appending; if appending fails, a fresh write is tried.
    if (HostFs::FileSize(name, size) && size > kTrafficLogLimit) {
      if (std::FILE* f = HostFs::OpenFile(name, "wb")) std::fclose(f);
    }
    trafficFile_ = HostFs::OpenFile(name, "ab");
    if (!trafficFile_) trafficFile_ = HostFs::OpenFile(name, "wb");
    if (trafficFile_) InitCell(StatusGrid::kMessage, "Logger");
  }
}

ChannelContext::~ChannelContext() {
  if (trafficFile_) std::fclose(trafficFile_);
}

void ChannelContext::StopLogging() {
  if (trafficFile_) std::fclose(trafficFile_);
  trafficFile_ = nullptr;
}

void ChannelContext::ReportStatus(int column, const std::string& text) {
  // The cell is set in every case; only columns 1 to 3 with non-empty text also reach the status
  // log.
  if (statusLogging_ && column >= 1 && column <= 3 && !text.empty()) LogStatus(column, text);
  SetStatusCell(column, text, true);
}

void ChannelContext::ReportStatusNow(int column, const std::string& text) {
  if (statusLogging_ && column >= 1 && column <= 3 && !text.empty()) LogStatus(column, text);
  SetStatusCell(column, text, false);
}

void ChannelContext::LogStatus(int kind, const std::string& text) {
  static constexpr const char* kPrefix[] = {"", "Filnavn: ", "Status:  ", "Melding: "};
  // Any kind outside 1 to 3 gets no label rather than indexing past the table.
  const char* prefix = kind >= 1 && kind <= 3 ? kPrefix[kind] : "";
  bool ok = true;  // errors of the status log are ignored
  AppendTextLine(logBase_ + "Txt", NowDateTime(" ") + "   " + prefix + text, ok);
}

void ChannelContext::WriteTraffic(std::string_view text) {
  if (!trafficFile_) return;
  // In test mode every write is also flushed, and a flush failure counts like a short write; after
  // any failure the log stays closed and TrafficLogging() turns false.
  if (std::fwrite(text.data(), 1, text.size(), trafficFile_) != text.size() ||
      (Conf().testMode && std::fflush(trafficFile_) != 0)) {
    std::fclose(trafficFile_);
    trafficFile_ = nullptr;
    ChannelOperator().ShowMessage("Logging", "Feil med lagring");
  }
}

void ChannelContext::TrafficEndLine() {
  WriteTraffic("\r\n");
}

void ChannelContext::LogBytes(char marker, std::string_view bytes) {
  if (!trafficFile_ || bytes.empty()) return;
  std::int64_t tick = ChannelClock().TickMs();
  std::int64_t pause = tick - lastTick_;
  lastTick_ = tick;
  trafficText_.clear();
  // A gap of at least 450 ms since the previous logged span is marked; a 1234 ms pause gives
  // "![1.2]", and above 15 s the date and time go in front.
  if (pause >= 450) {
    trafficText_ += "![";
    if (pause > 15000) trafficText_ += NowDateTime(" ") + "-";
    trafficText_ += FormatFixed(static_cast<double>(pause) / 1000.0, 1) + "]";
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    bool lineEnd = b == '\r' || b == '\n';
    // With line breaks on CR/LF, the log's own line break is written before the first byte that
    // follows a CR or LF and is itself neither, so a CR LF pair stays on one line; lastByte_
    // carries this across calls.
    if (LineBreakOnCrLf() && (lastByte_ == '\r' || lastByte_ == '\n') && !lineEnd)
      trafficText_ += "\r\n";
    lastByte_ = b;
    trafficText_ += marker;
    AppendVisibleText(trafficText_, bytes.substr(i, 1));
  }
  WriteTraffic(trafficText_);
}

void ChannelContext::LogNote(bool withTime, const std::string& text) {
  if (!trafficFile_) return;
  WriteTraffic("![" + (withTime ? NowDateTime(" ") + "-" : std::string()) + text + "]");
}

void ChannelContext::LogEndLine() {
  ConsoleEndLine();
  if (!trafficFile_) return;
  TrafficEndLine();
  lastByte_ = ' ';
}

std::string ChannelContext::EventFile() const {
  return ReadIniUpper(section_, "HendelsesFil",
                      machineDir_ + "Maskin" + std::to_string(Machine()) + ".Txt");
}

void ChannelContext::LogEvent(bool sent, const std::string& text) {
  // Received events need events_, sent ones sentEvents_; otherwise nothing is written.
  if (!((!sent && events_) || (sent && sentEvents_))) return;
  LogNotice(text);
}

void ChannelContext::LogNotice(const std::string& text) {
  const std::string written = AppendNotice(Machine(), EventFile(), ChannelClock().Now(), text);
  if (Services().eventLine) Services().eventLine(Machine(), written);
}

void ChannelContext::MachineNotice(int machine, const std::string& text) {
  const std::string file =
      ReadIniUpper(MachineSection(machine), "HendelsesFil",
                   MachineDir(machine) + "Maskin" + std::to_string(machine) + ".Txt");
  AppendNotice(machine, file, CurrentClock().Now(), text);
}

std::string ChannelContext::AppendNotice(int machine, const std::string& eventFile,
                                         Clock::TimePoint time, const std::string& text) {
  LocalTime t = ToLocalTime(time);
  const std::string line = ShortDateText(t) + " " + TimeText(t).substr(0, 5) + " " + text;
  bool ok = true;
  AppendTextLine(eventFile, line, ok);
  // If the configured event file cannot be appended to, the line goes to MaskinNH.Txt in the log
  // directory; a failure there is ignored.
  if (!ok) {
    ok = true;
    AppendTextLine(Conf().logDir + "Maskin" + std::to_string(machine) + "H.Txt", line, ok);
  }
  return line;
}

void ChannelContext::LogCopyEvent(const std::string& from, const std::string& to) {
  if (!events_) return;
  // Pads the source name to half of what 55 columns leave after the machine directory; a
  // 15-character directory gives width 20.
  int width = (55 - static_cast<int>(machineDir_.size())) / 2;
  LogEvent(false, PadString(from, width, false) + " -> " + to);
}

void ChannelContext::LogSentEvent(const std::string& file, const std::string& name) {
  // The note is marked sent whenever its direction is outgoing, even when sent events are not
  // logged.
  if (NoteDirection() == TransferDirection::kOut) SetNoteResult(TransferResult::kSent);
  if (!sentEvents_) return;
  std::string shown = name;
  if (IsSiteProfile())
    shown = PadString(name, std::max(25, static_cast<int>(name.size())), false) + "  " +
            ProgramInfo(file);
  LogEvent(true, "Fil sendt til CNC: " + shown);
}

std::string ChannelContext::ProgramInfo(const std::string& file) {
  if (!HostFs::FileExists(file)) return {};
  TextFile f;
  bool ok = true;
  OpenTextRead(file, f, ok);
  char carry = 0;
  // Only the first 20 lines are searched for a header starting with #T#, (PP: or ;PP:; without
  // one, the file's modification time is shown instead.
  for (int i = 0; ok && i < 20; ++i) {
    std::string line;
    ReadRecordLine(f, carry, line, ok);
    if (ok && (line.starts_with("#T#") || line.starts_with("(PP:") || line.starts_with(";PP:")))
      return line;
  }
  Clock::TimePoint modified;
  if (!HostFs::FileTime(file, modified)) return {};
  LocalTime t = ToLocalTime(modified);
  return "(Fildato: " + ShortDateText(t) + " " + TimeText(t) + ")";
}

void ChannelContext::AppendTextLine(const std::string& file, const std::string& line, bool& ok) {
  std::FILE* f = HostFs::OpenFile(file, "ab");
  if (!f) {
    ok = false;
    return;
  }
  ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
       std::fwrite("\r\n", 1, 2, f) == 2;
  // fclose runs even after a failed write, and its own failure also clears ok.
  ok = std::fclose(f) == 0 && ok;
}

std::string ChannelContext::FormatLogTime(Clock::TimePoint time) const {
  return tavo::FormatLogTime(timeFormat_, time);
}

void ChannelContext::WriteDataLog(DataLogRecord& record) {
  // The whole open-and-write runs on the UI thread through Sync, so only one write to the file and
  // to dataLogFallback_ happens at a time.
  Sync([&] {
    std::string section = MachineSection(record.machine);
    std::string name = ReadIniUpper(
        section, "LoggeFil", Conf().logDir + "Maskin" + std::to_string(record.machine) + ".SDV");
    constexpr int kAttempts = 20;
    std::FILE* f = nullptr;
    int attempt = 1;
    // The configured file is tried up to 19 times, 200 ms apart; the 20th attempt switches to
    // MaskinN.SDV beside the traffic log and marks the fallback.
    for (; attempt <= kAttempts; ++attempt) {
      if (attempt == kAttempts) {
        name = logBase_ + "SDV";
        dataLogFallback_ = true;
      }
      f = HostFs::OpenFile(name, "ab");
      if (f) break;
      if (attempt < kAttempts) ChannelClock().SleepMs(200);
    }
    if (!f) {
      record.ok = false;
      dataLogFallback_ = true;
      return;
    }
    bool ok = true;
    std::string stamp = FormatLogTime(eventTime);
    auto writeLine = [&](const std::string& line) {
      return std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
             std::fwrite("\r\n", 1, 2, f) == 2;
    };
    // After a fallback or a failed write, the next entry that reaches the configured file is
    // preceded by a code 203 line with the same stamp; the flag clears only once that line has
    // been written.
    if (dataLogFallback_ && attempt < kAttempts) {
      // Marks that entries may be missing before this one.
      if (writeLine(stamp + ";203;"))
        dataLogFallback_ = false;
      else
        ok = false;
    }
    ok = writeLine(stamp + ";" + std::to_string(record.code) + ";" + record.text) && ok;
    ok = std::fclose(f) == 0 && ok;
    record.ok = ok;
    if (!ok) dataLogFallback_ = true;
  });
}

bool ChannelContext::DataLog(int machine, std::int32_t code, std::string_view text) {
  // Text longer than 50 characters is cut to its first 50.
  DataLogRecord record{machine, code, std::string(text.substr(0, 50)), false};
  WriteDataLog(record);
  return record.ok;
}

}  // namespace tavo
