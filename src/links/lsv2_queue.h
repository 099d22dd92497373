#pragma once
// The telegrams a control sent on its own while the channel was busy with
// something else, kept in the order they came until the channel serves
// them: at most kSlots of them, each cut to kText characters.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tavo {

class Lsv2Queue {
 public:
  static constexpr size_t kSlots = 80;
  static constexpr size_t kText = 50;

  // Appends the text (its first kText characters); false when full.
  bool Push(std::string_view text);
  // Takes the oldest text; false when empty.
  bool Pop(std::string& text);
  // Whether a waiting text begins with prefix.
  bool Contains(std::string_view prefix) const;
  bool Empty() const { return slots_.empty(); }
  size_t Size() const { return slots_.size(); }
  void Clear() { slots_.clear(); }

 private:
  std::deque<std::string> slots_;
};

}  // namespace tavo
