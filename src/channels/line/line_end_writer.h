#pragma once
// The line ends of file data on its way to a machine: every run of CR and LF
// becomes one end-of-block sequence (EOB), and with TVCheck each block is
// padded so that its byte count plus the EOB is even. The writer only decides
// which bytes go out; writing them is the caller's business, so the same
// rules serve a serial port and a file.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

// The settings that decide the line ends (taken from the port's section).
struct LineEndRule {
  std::string_view eob;  // empty: CR and LF go out as they are
  bool binary = false;   // binary data: every byte goes out as it is
  bool tvCheck = false;  // pad each block to an even byte count
  char tvTegn = ' ';     // the pad character
};

// The line-end keys of a port's section.
struct LineEndSettings {
  std::string eob = "\r\n";  // EOB: upper-cased, notation translated, at most 10 bytes
  bool tvCheck = false;      // TVCheck
  char tvTegn = ' ';         // TVTegn: its first character, a blank when empty
};

// Reads EOB, TVCheck and TVTegn of the port's section ("COM3").
LineEndSettings ReadLineEndSettings(std::string_view portSection);

// What one data byte turns into: up to two single bytes (the byte itself, or
// the padding of a line end), then the EOB of a line end.
struct LineEndOutput {
  unsigned char bytes[2] = {0, 0};
  int count = 0;
  std::string_view eob;  // a view of the rule's EOB
};

class LineEndWriter {
 public:
  static constexpr unsigned char kDc2 = 18;  // a block-wise control byte: not part of the block

  // Maps one data byte to the bytes to write, and updates the state.
  LineEndOutput Map(const LineEndRule& rule, unsigned char byte);

  // Maps the byte and hands the bytes to sink (bool(unsigned char)) one by
  // one, stopping at the first it refuses; true when all were taken. The
  // state moves on whether or not the bytes were taken.
  template <class Sink>
  bool Put(const LineEndRule& rule, unsigned char byte, Sink&& sink) {
    LineEndOutput out = Map(rule, byte);
    for (int i = 0; i < out.count; ++i)
      if (!sink(out.bytes[i])) return false;
    for (char c : out.eob)
      if (!sink(static_cast<unsigned char>(c))) return false;
    return true;
  }

  // Bytes that are no line ends went out as they are (what Map does for
  // each of them, at once).
  void Plain(const unsigned char* data, size_t size) {
    if (size == 0) return;
    eolSent_ = false;
    blockByteCount_ +=
        static_cast<int>(size - static_cast<size_t>(std::count(data, data + size, kDc2)));
  }

  // A new transfer: no line end sent yet, an empty block.
  void Reset() {
    eolSent_ = false;
    blockByteCount_ = 0;
  }

  // The EOB went out for the current run of CR and LF.
  bool EolSent() const { return eolSent_; }
  // Bytes of the current block (DC2 not counted), for the padding.
  int BlockByteCount() const { return blockByteCount_; }

 private:
  bool eolSent_ = false;
  int blockByteCount_ = 0;
};

}  // namespace tavo
