/*
 * Runs the transfer journal on one background thread: Record queues records under the mutex from
 * any thread, and Run takes the whole queue at once, writes the batch through the JournalStore
 * outside the lock, and adds its count to done_ so Flush can compare against handedIn_. Stop sets
 * stop_ and wakes the thread, which writes what is queued and ends. Connecting is retried on each
 * write, and purging of old rows happens at start and then at most every kPurgeInterval.
 */
#include "journal/journal_writer.h"

#include <utility>

namespace tavo {

JournalWriter::JournalWriter(JournalSettings settings, Report report, size_t queueLimit)
    : settings_(std::move(settings)), report_(std::move(report)), queueLimit_(queueLimit) {}

JournalWriter::~JournalWriter() {
  Stop();
}

void JournalWriter::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void JournalWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that Run, checking its wait condition, cannot miss the change and
    // sleep on.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JournalWriter::Record(TransferRecord record) {
  if (record.server.empty()) record.server = settings_.server;
  bool reportFull = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= queueLimit_) {
      // Only the first record dropped since Run last took the queue is reported here; Run reports
      // the total it drops.
      reportFull = dropped_++ == 0;
    } else {
      queue_.push_back(std::move(record));
      ++handedIn_;
    }
  }
  // Outside the lock, so the report function can take its own locks; record was not moved in this
  // branch, so its machine is still valid.
  if (reportFull && report_)
    report_(record.machine,
            "Overf\xF8ringsjournalen henger etter; overf\xF8ringer blir ikke "
            "skrevet i journalen f\xF8r den har tatt igjen");
  wake_.notify_one();
}

bool JournalWriter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Dropped records never count in handedIn_, so Flush does not wait for them; done_ also counts
  // records given up, so a failing database does not hold Flush until the limit passes.
  const std::uint64_t target = handedIn_;
  return idle_.wait_for(lock, limit, [&] { return done_ >= target; });
}

bool JournalWriter::Connect(std::string& error) {
  if (store_.IsOpen()) return true;
  return store_.Open(settings_, error);
}

void JournalWriter::PurgeIfDue() {
  auto now = std::chrono::steady_clock::now();
  if (purged_ && now - lastPurge_ < kPurgeInterval) return;
  std::string error;
  if (!Connect(error)) return;
  // Set only after connecting, so a purge missed because the database was unreachable is tried
  // again on the next round.
  purged_ = true;
  lastPurge_ = now;
  // With Dager 365 the cutoff is now minus 8760 hours.
  auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24) * settings_.days;
  if (store_.Purge(settings_.server, cutoff, error) < 0 && report_)
    report_(0, "Gamle overf\xF8ringer kunne ikke slettes fra journalen: " + error);
}

bool JournalWriter::Write(TransferRecord& record, bool once) {
  std::string error;
  for (int attempt = 0; attempt < (once ? 1 : 2); ++attempt) {
    error.clear();
    if (Connect(error) && store_.Insert(record, error)) return true;
    // A connection that went away (a restarted database server) is made
    // anew for the second try.
    store_.Close();
  }
  if (report_)
    report_(record.machine, "Overf\xF8ringen av " + record.Name() + " (" +
                                ResultWord(record.result) +
                                ") kunne ikke skrives i overf\xF8ringsjournalen: " + error);
  return false;
}

void JournalWriter::Run() {
  // Connected at once, so that settings that do not work are told at start.
  std::string error;
  if (!Connect(error) && report_) report_(0, "Overf\xF8ringsjournalen kan ikke \xE5pnes: " + error);
  PurgeIfDue();
  std::unique_lock lock(mutex_);
  for (;;) {
    // The hourly time-out wakes the loop even when nothing is handed in, so the daily purge still
    // runs on an idle server.
    wake_.wait_for(lock, std::chrono::hours(1), [&] { return stop_ || !queue_.empty(); });
    std::uint64_t dropped = std::exchange(dropped_, 0);
    std::deque<TransferRecord> batch;
    batch.swap(queue_);
    lock.unlock();
    if (dropped > 0 && report_)
      report_(0, std::to_string(dropped) +
                     " overf\xF8ringer ble ikke skrevet i journalen fordi den hang etter");
    // While the program stops, a journal that fails is not waited for
    // record by record: what is left is given up at once, and said so.
    size_t written = 0;
    bool failed = false;
    // Once stopping, the first failure ends the batch: each write then gets one try only, and the
    // loop goes no further after it fails.
    for (; written < batch.size() && !(stop_ && failed); ++written)
      failed = !Write(batch[written], stop_) || failed;
    if (written < batch.size() && report_)
      report_(0, std::to_string(batch.size() - written) +
                     " overf\xF8ringer ble ikke skrevet i journalen da programmet stoppet");
    if (!stop_) PurgeIfDue();
    lock.lock();
    // The whole batch counts as done, unwritten records included, so Flush sees the end of the
    // batch either way.
    done_ += batch.size();
    idle_.notify_all();
    // Records handed in during the last batch keep the loop going one more round before it ends.
    if (stop_ && queue_.empty()) break;
  }
  lock.unlock();
  store_.Close();
}

}  // namespace tavo
