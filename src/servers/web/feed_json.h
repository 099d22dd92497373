#pragma once
// The status feed as JSON (UTF-8; the grid's Windows-1252 texts converted):
// the snapshot that /api/state answers and /events starts with, and the
// data of each event. Every text is a JSON string, escaped by the library,
// whatever characters a program or machine name holds.

#include <string>

#include "servers/web/status_feed.h"

namespace tavo {

// {"instance", "seq", "headings": [...], "rows": [row...], "log": [line...]}
std::string SnapshotJson(const StatusFeed::Snapshot& snapshot, const std::string& instance);
// {"machine", "name", "file", "status", "message", "count", "seq"}
std::string RowJson(const FeedRow& row);
// {"seq", "machine", "name", "text"}
std::string LineJson(const FeedLine& line);

}  // namespace tavo
