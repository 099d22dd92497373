#pragma once
// The status page's /api/history: the running server's transfer journal,
// read anew for each request.

#include "journal/journal_settings.h"
#include "servers/web/history_source.h"

namespace tavo::app {

class JournalHistory : public HistorySource {
 public:
  // A page asks for at most this many records, the newest.
  static constexpr std::size_t kMaxRecords = 2000;

  explicit JournalHistory(JournalSettings settings) : settings_(std::move(settings)) {}
  bool HistoryJson(const Query& query, std::string& json, std::string& reason, bool& bad) override;

 private:
  JournalSettings settings_;
};

}  // namespace tavo::app
