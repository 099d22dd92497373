#pragma once
// Where /api/history gets the transfer journal from. The web server knows
// no journal; the engine hands it an object that reads one.

#include <optional>
#include <string>

namespace tavo {

class HistorySource {
 public:
  // What the client asked for; empty members do not restrict.
  struct Query {
    std::optional<int> machine{};
    std::string program{};  // a program's file name (UTF-8, as a browser sends it)
    std::string since{};    // a date as the client wrote it
  };

  virtual ~HistorySource() = default;
  // The records the query lets through as one JSON array (UTF-8), oldest
  // first. False with a Norwegian reason: bad is set when the query itself
  // is at fault (a date it cannot read), clear when the journal failed.
  virtual bool HistoryJson(const Query& query, std::string& json, std::string& reason,
                           bool& bad) = 0;
};

}  // namespace tavo
