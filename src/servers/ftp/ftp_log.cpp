/*
 * Writes the FTP server's reports. Show passes every report to the grid sink and logs only the
 * non-empty ones, with a label for their column. Event feeds the event sink first and then logs.
 * Note puts a timestamp and "Maskin<row>" in front of each line. Every file write goes through
 * Append under the mutex; Append moves the file aside once it exceeds kCap.
 */
#include "servers/ftp/ftp_log.h"

#include <chrono>
#include <cstdio>

#include "core/host_fs.h"
#include "core/log_time.h"

namespace tavo {

void FtpLog::Show(int row, int column, const std::string& text) {
  if (sink_) sink_(row, column, text);
  // An empty text still reaches the sink, but it never produces a log line.
  if (text.empty()) return;
  static constexpr const char* kLabels[5] = {"",
                                             "Filnavn: ", "Status:  ", "Melding: ", "Size:    "};
  // A column outside 1..4 gets no label. Column 4 holds a size, so " bytes" is appended to it.
  std::string line = kLabels[column >= 1 && column <= 4 ? column : 0] + text;
  if (column == 4) line += " bytes";
  Note(row, line);
}

void FtpLog::Note(int row, const std::string& text) {
  if (!logging_ || file_.empty()) return;
  Append(FormatLogTime("dd.mm.yyyy hh:nn:ss", std::chrono::system_clock::now()) + ", Maskin" +
         std::to_string(row) + ": " + text);
}

void FtpLog::Event(int row, const std::string& text, bool refusal) {
  if (events_) events_(text, refusal);
  Note(row, text);
}

void FtpLog::Append(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::uint64_t size = 0;
  // The size is checked before each write, so the file can pass kCap by up to one line before it
  // is moved aside on the next Append.
  if (HostFs::FileSize(file_, size) && size > kCap) {
    // Replaces the last three characters of the name with "Old", so FTP.Txt becomes FTP.Old.
    std::string old = file_.substr(0, file_.size() - 3) + "Old";
    HostFs::Rename(file_, old, true);
  }
  if (std::FILE* f = HostFs::OpenFile(file_, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
  }
}

}  // namespace tavo
