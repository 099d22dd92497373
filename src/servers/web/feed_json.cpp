/*
 * Turns the status feed into JSON text for the event stream. Rows and log lines become objects
 * whose texts are converted from Windows-1252 to UTF-8, and a snapshot bundles the instance, the
 * sequence number, the headings, the rows and the log. Every result is one line, as an event's
 * data field needs.
 */
#include "servers/web/feed_json.h"

#include <nlohmann/json.hpp>

#include "core/win1252.h"

namespace tavo {
namespace {

using nlohmann::json;

// Every cell, heading and name goes through here, because the grid's texts are Windows-1252.
json Text(const std::string& text) {
  return AnsiToUtf8(text);
}

json RowObject(const FeedRow& row) {
  return json{{"machine", row.machine},
              {"name", Text(row.cells[StatusGrid::kName])},
              {"file", Text(row.cells[StatusGrid::kFileName])},
              {"status", Text(row.cells[StatusGrid::kStatus])},
              {"message", Text(row.cells[StatusGrid::kMessage])},
              {"count", Text(row.cells[StatusGrid::kCount])},
              {"seq", row.seq}};
}

json LineObject(const FeedLine& line) {
  return json{{"seq", line.seq},
              {"machine", line.machine},
              {"name", Text(line.name)},
              {"text", Text(line.text)}};
}

std::string Dump(const json& value) {
  // The texts are valid UTF-8 once converted; replace guards the rest.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string SnapshotJson(const StatusFeed::Snapshot& snapshot, const std::string& instance) {
  json headings = json::array();
  for (const std::string& h : snapshot.headings)
    headings.push_back(Text(h));
  json rows = json::array();
  for (const FeedRow& r : snapshot.rows)
    rows.push_back(RowObject(r));
  json lines = json::array();
  for (const FeedLine& l : snapshot.lines)
    lines.push_back(LineObject(l));
  return Dump(json{{"instance", instance},
                   {"seq", snapshot.seq},
                   {"headings", std::move(headings)},
                   {"rows", std::move(rows)},
                   {"log", std::move(lines)}});
}

std::string RowJson(const FeedRow& row) {
  return Dump(RowObject(row));
}

std::string LineJson(const FeedLine& line) {
  return Dump(LineObject(line));
}

}  // namespace tavo
