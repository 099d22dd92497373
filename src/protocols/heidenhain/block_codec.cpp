/*
 * Implements the Heidenhain block layer. FrameBlock builds an outgoing block whose check byte is
 * the XOR of STX, the text and ETB. BlockReader is a byte-by-byte state machine for incoming
 * blocks. awaitCheck_ marks that the next byte is the check byte, and overflow_ marks a block past
 * kMaxBlock until that block's check byte resolves it.
 */
#include "protocols/heidenhain/block_codec.h"

namespace tavo::heidenhain {

unsigned char BlockCheck(std::string_view bytes) {
  unsigned char check = 0;
  for (char c : bytes)
    check ^= static_cast<unsigned char>(c);
  return check;
}

std::string FrameBlock(std::string_view text, bool lineCheck) {
  std::string body(text);
  if (lineCheck) {
    for (char& c : body) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20) c = ' ';
      if (b >= 0x80) c = 'D';
    }
  }
  // The check covers STX and ETB as well; for text "A" (0x41), 0x02 ^ 0x41 ^ 0x17 = 0x54.
  auto check = [&] { return static_cast<unsigned char>(kStx ^ BlockCheck(body) ^ kEtb); };
  unsigned char bcc = check();
  // Adding or dropping one space flips bit 0x20 of the check, so a check of 0x00 to 0x1F becomes
  // 0x20 to 0x3F after the single adjustment.
  if (bcc < 0x20) {
    if (!body.empty() && body.back() == ' ')
      body.pop_back();
    else
      body.push_back(' ');
    bcc = check();
  }
  std::string block;
  block.reserve(body.size() + 3);
  block.push_back(static_cast<char>(kStx));
  block += body;
  block.push_back(static_cast<char>(kEtb));
  block.push_back(static_cast<char>(bcc));
  return block;
}

void BlockReader::Restart() {
  data_.clear();
  awaitCheck_ = false;
  overflow_ = false;
}

BlockReader::Step BlockReader::Feed(unsigned char byte) {
  if (awaitCheck_) {
    awaitCheck_ = false;
    if (byte == kEot) {
      end_ = kEot;
      return Step::kEnd;
    }
    overflowed_ = overflow_;
    // data_ keeps the leading SOH or STX but not ETB, so the expected value is the XOR of data_
    // with ETB added.
    bool good = !overflow_ && byte == (BlockCheck(data_) ^ kEtb);
    overflow_ = false;
    return good ? Step::kGood : Step::kBad;
  }
  switch (byte) {
    case kEtx:
    case kEot:
      end_ = byte;
      return Step::kEnd;
    case kSoh:
    case kStx:
      // A new SOH or STX discards any partial block and starts the next one with itself.
      data_.assign(1, static_cast<char>(byte));
      overflow_ = false;
      return Step::kMore;
    case kEtb:
      awaitCheck_ = true;
      return Step::kMore;
    default:
      // A block that grows past the bound is kept in sync (its ETB and
      // check byte still end it) but is never taken as good.
      if (data_.size() >= kMaxBlock)
        overflow_ = true;
      else
        data_.push_back(static_cast<char>(byte));
      return Step::kMore;
  }
}

}  // namespace tavo::heidenhain
