#pragma once
// The transfer journal of a running server: channels and the FTP server hand
// in records from their own threads, and one writer thread puts them into
// the journal's database. Handing in only queues (a bounded queue: when it is
// full, records are dropped and that is reported once), so a slow or absent
// database never slows or fails a transfer. A record that cannot be written
// is reported through the report function (an event-log line of its
// machine), never to the transfer. The writer connects when it starts and
// again after a failure, and deletes this installation's records older than
// the retention (Dager) when it starts and once a day after that.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/transfer_journal.h"
#include "journal/journal_settings.h"
#include "journal/journal_store.h"

namespace tavo {

class JournalWriter : public TransferJournal {
 public:
  // Reports a failure in Norwegian: the machine the record was of (0: none)
  // and the text.
  using Report = std::function<void(int machine, const std::string& text)>;
  static constexpr size_t kQueueLimit = 10000;
  static constexpr std::chrono::hours kPurgeInterval{24};

  JournalWriter(JournalSettings settings, Report report, size_t queueLimit = kQueueLimit);
  // Writes what is still queued (as long as the database answers) and stops.
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Starts the writer thread. After Stop it only writes what is queued.
  void Start();
  // Writes what is queued and ends the thread; should the journal fail
  // meanwhile, the rest is given up (and said so) rather than waited for.
  void Stop();

  void Record(TransferRecord record) override;

  // Waits until everything handed in before the call has been written or
  // given up; false when limit passed first.
  bool Flush(std::chrono::milliseconds limit);

  const JournalSettings& Settings() const { return settings_; }

 private:
  void Run();
  // Writes one record, connecting first when needed and (unless once) once
  // more after a failure; reports when it cannot.
  bool Write(TransferRecord& record, bool once);
  bool Connect(std::string& error);
  void PurgeIfDue();

  JournalSettings settings_;
  Report report_;
  size_t queueLimit_;
  JournalStore store_;  // the writer thread's only
  std::chrono::steady_clock::time_point lastPurge_{};
  bool purged_ = false;

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<TransferRecord> queue_;
  std::uint64_t handedIn_ = 0, done_ = 0;
  std::uint64_t dropped_ = 0;  // since the last report of a full queue
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavo
