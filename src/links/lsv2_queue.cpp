/*
 * Keeps spontaneous texts in a deque in the order they came: Push cuts each to kText characters
 * and refuses one beyond kSlots, and Pop moves the oldest out.
 */
#include "links/lsv2_queue.h"

namespace tavo {

bool Lsv2Queue::Push(std::string_view text) {
  if (slots_.size() >= kSlots) return false;
  slots_.emplace_back(text.substr(0, kText));
  return true;
}

bool Lsv2Queue::Contains(std::string_view prefix) const {
  for (const std::string& text : slots_)
    if (text.starts_with(prefix)) return true;
  return false;
}

bool Lsv2Queue::Pop(std::string& text) {
  if (slots_.empty()) return false;
  text = std::move(slots_.front());
  slots_.pop_front();
  return true;
}

}  // namespace tavo
