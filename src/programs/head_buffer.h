#pragma once
// The head of a reception: the first characters of the received text, from
// which the name rules decide what the machine sent. Blanks, TAB and NUL are
// left out and each run of CR and LF becomes one blank, so the lines of the
// head are separated by single blanks. With a start-name mark set, a full
// head slides forward to the line that holds the mark.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

class HeadBuffer {
 public:
  // limit: max(MaxHent, MaxHent2); startName: StartNavn (may be empty).
  HeadBuffer(size_t limit, std::string startName);

  // Adds a received byte; true when the head has just become full (the
  // moment the head is analysed).
  bool Feed(unsigned char byte);
  // Adds a text followed by CR LF.
  bool FeedText(std::string_view text);
  void Reset() { text_.clear(); }

  const std::string& Text() const { return text_; }
  bool Full() const { return text_.size() >= limit_; }

 private:
  void Slide();

  size_t limit_;
  std::string startName_;
  std::string text_;
};

}  // namespace tavo
