/*
 * Frames 3964R blocks. BlockCheck3964R and DoubleDle3964R build the line form a sender needs.
 * FrameReader3964R undoes that form byte by byte for a receiver, keeping a running XOR, a count of
 * line bytes and whether a DLE still waits for its partner. Reset must come before each new block.
 */
#include "links/frame_3964r.h"

namespace tavo {

unsigned char BlockCheck3964R(std::string_view bytes) {
  unsigned char check = 0;
  for (char c : bytes)
    check ^= static_cast<unsigned char>(c);
  return check;
}

std::string DoubleDle3964R(std::string_view telegram) {
  std::string out;
  out.reserve(telegram.size() + 8);
  // The closing DLE ETX is never doubled: "\x10\x10\x03" goes out as three DLEs then ETX.
  size_t body = telegram.size() >= 2 ? telegram.size() - 2 : 0;
  for (size_t i = 0; i < telegram.size(); ++i) {
    out.push_back(telegram[i]);
    if (i < body && static_cast<unsigned char>(telegram[i]) == kDle3964)
      out.push_back(static_cast<char>(kDle3964));
  }
  return out;
}

void FrameReader3964R::Reset() {
  telegram_.clear();
  lineBytes_ = 0;
  check_ = 0;
  dleOpen_ = endSeen_ = false;
  state_ = State::kMore;
}

FrameReader3964R::State FrameReader3964R::Feed(unsigned char byte) {
  if (state_ != State::kMore) return state_;
  // The byte after DLE ETX is the block check; it is compared, not counted or XORed.
  if (endSeen_) {
    state_ = byte == check_ ? State::kComplete : State::kBadCheck;
    return state_;
  }
  // The 255th line byte is still taken; a 256th without an end mark gives kTooLong.
  if (lineBytes_ >= kMaxLineBytes) {
    state_ = State::kTooLong;
    return state_;
  }
  ++lineBytes_;
  // Every line byte is XORed, both DLEs of a pair and ETX included, which matches BlockCheck3964R
  // over the doubled form.
  check_ ^= byte;
  if (dleOpen_) {
    dleOpen_ = false;
    if (byte == kEtx3964) {
      telegram_.push_back(static_cast<char>(byte));
      endSeen_ = true;
    } else if (byte != kDle3964) {
      // A lone DLE followed by something else: kept as data, as it came.
      telegram_.push_back(static_cast<char>(byte));
    }
    // DLE DLE: the second of the pair is dropped.
  } else {
    telegram_.push_back(static_cast<char>(byte));
    dleOpen_ = byte == kDle3964;
  }
  return state_;
}

}  // namespace tavo
