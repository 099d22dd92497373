#pragma once
// The FTP server's log (FTP.Txt) and its row reports. Every report names a
// machine row (0: none) and a column of the status grid (1 file name,
// 2 status, 3 message, 4 size); it goes to the sink (the engine shows it in
// the grid on the UI thread) and, with logging on, to the log file. The log
// is shared by every connection and the post-processing worker; writes are
// serialised, and the file is moved aside to FTP.Old once it passes its cap.
// Logins and refusals are events: they go to the log file too, and always
// to the event sink (the engine hands them to the service's journal).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tavo {

class FtpLog {
 public:
  using Sink = std::function<void(int row, int column, const std::string& text)>;
  // refusal: a failed login or a refused client, not a login.
  using EventSink = std::function<void(const std::string& text, bool refusal)>;
  static constexpr std::uint64_t kCap = 10 * 1024 * 1024;

  FtpLog(bool logging, std::string file, Sink sink, EventSink events = {})
      : logging_(logging),
        file_(std::move(file)),
        sink_(std::move(sink)),
        events_(std::move(events)) {}

  // A report: the sink, then the log line.
  void Show(int row, int column, const std::string& text);
  // A line in the log only ("Program startet", "Connect", ...).
  void Note(int row, const std::string& text);
  // A login or a refusal: the event sink, then the log line.
  void Event(int row, const std::string& text, bool refusal);

 private:
  void Append(const std::string& line);

  bool logging_;
  std::string file_;
  Sink sink_;
  EventSink events_;
  std::mutex mutex_;
};

}  // namespace tavo
