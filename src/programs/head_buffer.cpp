/*
 * Collects the head of a reception byte by byte into a string that stops growing at limit_. When a
 * start-name mark is set, a full head drops its leading lines until the line holding the mark
 * comes first; if the mark is absent, it drops one line so that later bytes can bring the mark in.
 */
#include "head_buffer.h"

#include <algorithm>

namespace tavo {

HeadBuffer::HeadBuffer(size_t limit, std::string startName)
    : limit_(std::max<size_t>(limit, 1)), startName_(std::move(startName)) {}

bool HeadBuffer::Feed(unsigned char byte) {
  if (text_.size() >= limit_) return false;
  if (byte == '\r' || byte == '\n') {
    if (text_.empty() || text_.back() != ' ') text_.push_back(' ');
  } else if (byte != 0 && byte != '\t' && byte != ' ') {
    text_.push_back(static_cast<char>(byte));
  }
  if (text_.size() < limit_) return false;
  if (!startName_.empty()) Slide();
  // Slide may shorten text_, so the head counts as just full only when it still reaches the limit
  // after sliding.
  return text_.size() == limit_;
}

bool HeadBuffer::FeedText(std::string_view text) {
  bool full = false;
  for (char c : text)
    full = Feed(static_cast<unsigned char>(c)) || full;
  full = Feed('\r') || full;
  return Feed('\n') || full;
}

void HeadBuffer::Slide() {
  auto dropFirstLine = [this] { text_.erase(0, text_.find(' ') + 1); };
  // With no blank the head is one line without the mark, so all of it goes.
  if (text_.find(startName_) == std::string::npos) {
    if (text_.find(' ') == std::string::npos)
      text_.clear();
    else
      dropFirstLine();
  }
  for (;;) {
    size_t mark = text_.find(startName_);
    size_t space = text_.find(' ');
    if (mark == std::string::npos || space == std::string::npos || space >= mark) break;
    dropFirstLine();
  }
}

}  // namespace tavo
