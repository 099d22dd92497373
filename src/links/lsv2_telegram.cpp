/*
 * Builds and checks LSV2 blocks. Lsv2Frame wraps a text with its block check, and
 * Lsv2BlockReader::Feed takes a received block byte by byte: it collects up to the end byte in
 * bytes_, then takes the next byte as the check, cuts the text out and compares.
 */
#include "links/lsv2_telegram.h"

namespace tavo {

unsigned char Lsv2Bcc(std::string_view text) {
  unsigned char check = 0;
  for (char c : text)
    check ^= static_cast<unsigned char>(c);
  return check;
}

unsigned char Lsv2BlockCheck(std::string_view text, unsigned char end) {
  // Example: text "AB" gives 0x41 ^ 0x42 = 0x03, and XOR with ETX (0x03) gives a check of 0x00.
  return static_cast<unsigned char>(Lsv2Bcc(text) ^ end);
}

std::string Lsv2Frame(std::string_view text, unsigned char end) {
  std::string frame;
  frame.reserve(text.size() + 5);
  frame.push_back(static_cast<char>(kLsv2Dle));
  frame.push_back(static_cast<char>(kLsv2Stx));
  frame.append(text);
  frame.push_back(static_cast<char>(kLsv2Dle));
  frame.push_back(static_cast<char>(end));
  frame.push_back(static_cast<char>(Lsv2BlockCheck(text, end)));
  return frame;
}

bool Lsv2IsSpontaneous(std::string_view text) {
  return text.starts_with("R BM I") || text.starts_with("R AL I") || text.starts_with("R ST I");
}

bool Lsv2KeepSpontaneous(std::string_view text) {
  // Index 22 is the 23rd character; shorter operating-mode reports and every other kind are kept.
  if (text.starts_with("R BM I") && text.size() >= 23) return text[22] == '1';
  return true;
}

void Lsv2BlockReader::Reset() {
  bytes_.clear();
  text_.clear();
  count_ = 0;
  end_ = expected_ = 0;
  awaitCheck_ = false;
  state_ = State::kMore;
}

Lsv2BlockReader::State Lsv2BlockReader::Feed(unsigned char byte) {
  if (state_ != State::kMore) return state_;
  ++count_;
  if (awaitCheck_) {
    // Well-formed: DLE STX ... DLE end, at least those four bytes.
    size_t n = bytes_.size();
    // An end byte ends collection wherever it comes, so this check rejects one that has no STX in
    // second place or no DLE just before it.
    if (n < 4 || static_cast<unsigned char>(bytes_[1]) != kLsv2Stx ||
        static_cast<unsigned char>(bytes_[n - 2]) != kLsv2Dle) {
      state_ = State::kMalformed;
      return state_;
    }
    // The n - 4 bytes between DLE STX and DLE end.
    text_.assign(bytes_, 2, n - 4);
    expected_ = Lsv2BlockCheck(text_, end_);
    state_ = byte == expected_ ? State::kComplete : State::kBadCheck;
    return state_;
  }
  if (bytes_.empty() && byte != kLsv2Dle) {
    state_ = State::kNoise;
    return state_;
  }
  // The limit is checked before appending, so the byte that would be number kMaxBytes + 1 gives
  // kTooLong and is not kept.
  if (bytes_.size() >= kMaxBytes) {
    state_ = State::kTooLong;
    return state_;
  }
  bytes_.push_back(static_cast<char>(byte));
  if (byte == kLsv2Etx || (chains_ && byte == kLsv2Etb)) {
    end_ = byte;
    awaitCheck_ = true;
  }
  return state_;
}

}  // namespace tavo
