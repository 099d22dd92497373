#pragma once
// Uploads that are post-processed before they take their place: named from
// their content, or moved into a Mazak directory. A complete upload waits in
// the temporary directory as one entry; a worker thread works the queue off
// every few seconds. An entry that fails stays and is tried again, a bounded
// number of times; after that it is dropped with a message that says where
// its file stays, so nothing an upload brought is lost.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "servers/ftp/ftp_log.h"

namespace tavo {

struct FtpPostEntry {
  int machine = 0;
  std::string type;       // FtpFilNavn, upper-cased
  std::string tempFile;   // host path of the upload
  std::string fileName;   // the name the client stored it under
  std::string directory;  // host directory the client stored it in; for
                          // FORWARD the user on the machine's own server
  int attempts = 0;
  std::uint64_t id = 0;
};

class FtpPostQueue {
 public:
  static constexpr int kMaxAttempts = 20;

  explicit FtpPostQueue(FtpLog& log) : log_(log) {}
  ~FtpPostQueue() { Stop(); }

  // Starts the worker, which runs the queue every interval while it holds
  // entries.
  void Start(std::chrono::milliseconds interval = std::chrono::milliseconds(3000));
  void Stop();

  void Add(FtpPostEntry entry);
  std::size_t Size();
  // Tries every entry once; those that succeed (or have failed too often)
  // leave the queue.
  void RunOnce();

  // Processes one entry; on failure error says why.
  static bool Process(const FtpPostEntry& entry, std::string& storedName, std::string& error);
  // The name the content gives: the text after start up to stop (or the
  // end) in the first 250 bytes, its leading run of name characters.
  static std::string NameFromContent(const std::string& head, const std::string& start,
                                     const std::string& stop);

 private:
  FtpLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FtpPostEntry> entries_;
  std::uint64_t nextId_ = 1;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace tavo
