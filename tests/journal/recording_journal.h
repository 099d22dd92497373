#pragma once
// A journal that keeps what it is given in memory, for suites that check
// which transfers a channel records without a database.

#include <mutex>
#include <vector>

#include "core/transfer_journal.h"

namespace tavo::test {

class RecordingJournal : public TransferJournal {
 public:
  void Record(TransferRecord record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  std::vector<TransferRecord> Records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<TransferRecord> records_;
};

}  // namespace tavo::test
