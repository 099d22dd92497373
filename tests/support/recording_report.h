#pragma once
// A LinkReport that keeps what a link told the operator, for a test to
// look at once the link is done (used from one thread at a time).

#include <string>
#include <vector>

#include "core/link_report.h"

namespace tavo::test {

class RecordingReport : public LinkReport {
 public:
  void Message(const std::string& text) override { messages.push_back(text); }
  void MessageNow(const std::string& text) override { messages.push_back(text); }
  void EndTrafficLine() override { ++trafficLineEnds; }
  void TrafficNote(bool, const std::string& text) override { notes.push_back(text); }
  void MessageWindow(bool error, const std::string& text, bool) override {
    windows.push_back((error ? "! " : "") + text);
  }

  // The message column's texts in order, the telegrams ended in the
  // console, the traffic-log notes, the message window's texts ("! " before
  // an error).
  std::vector<std::string> messages;
  int trafficLineEnds = 0;
  std::vector<std::string> notes;
  std::vector<std::string> windows;
};

}  // namespace tavo::test
