#pragma once
// What a link layer tells the operator while it works: a text in the
// message column of its channel's row, the end of a telegram in the
// console's traffic, a note in the traffic log, the message window. The
// channel that owns the link fills it in; a test records it.

#include <string>

namespace tavo {

class LinkReport {
 public:
  virtual ~LinkReport() = default;

  // The message column; Message then pauses a moment so that the text can
  // be read before the next one, MessageNow goes on at once.
  virtual void Message(const std::string& text) = 0;
  virtual void MessageNow(const std::string& text) = 0;
  // The traffic shown in the console ends its line: a telegram is complete.
  virtual void EndTrafficLine() = 0;
  // A note in the traffic log ("![...]"), with the time or without.
  virtual void TrafficNote(bool withTime, const std::string& text) = 0;
  // The message window on the PC (an empty text closes it); held: the
  // channel waits a moment with the text shown (an error always does).
  virtual void MessageWindow(bool error, const std::string& text, bool held) = 0;
};

}  // namespace tavo
