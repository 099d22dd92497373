/*
 * Simulates a Balluff read/write head on a serial line. Serve reads one command at a time, checks
 * its XOR block check, logs it and replies through Answer, which applies the configured faults. A
 * read sends a slice of the in-memory chip image back with its block check. A write replaces a
 * slice of the image once the data block checks out. RunBalluffHead parses the command words,
 * loads the image file, runs Serve and then writes the image back to the same file, whatever Serve
 * returned.
 */
#include "sim/balluff_head_sim.h"

#include <fstream>
#include <iterator>

#include "core/text_format.h"

namespace tavo::sim {
namespace {

// XOR of every byte, so an empty string gives 0 and any byte that appears twice cancels out.
unsigned char Bcc(std::string_view s) {
  unsigned char b = 0;
  for (char c : s)
    b ^= static_cast<unsigned char>(c);
  return b;
}

}  // namespace

SimBalluffHead::SimBalluffHead(SerialLine& line, std::string image, HeadFaults faults,
                               const std::atomic<bool>* cancel)
    : line_(line), image_(std::move(image)), faults_(faults), cancel_(cancel) {}

bool SimBalluffHead::Next(unsigned char& b, ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Waits in slices of at most 100 ms, so a set cancel flag is seen within that time. Returns
  // false on timeout, on a line error or on cancel.
  while (!(cancel_ && cancel_->load())) {
    auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
    if (left <= ms(0)) return false;
    SerialLine::Read r = line_.ReadByte(b, std::min(left, ms(100)));
    if (r == SerialLine::Read::kByte) return true;
    if (r == SerialLine::Read::kError) return false;
  }
  return false;
}

bool SimBalluffHead::Put(std::string_view bytes) {
  // Success only when every byte is written within 2 s.
  return line_.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     ms(2000)) == static_cast<long>(bytes.size());
}

bool SimBalluffHead::Answer(bool ok, bool command) {
  // Silent reports success so Serve goes on, and Serve then skips the data phase because the fault
  // is still set.
  if (faults_.silent) return true;
  if (faults_.stray) return Put("x");
  // The literal is split because "\x158" would be read as one hex escape. This NAK goes out for a
  // wrong block check or for a range outside the image.
  if (!ok)
    return Put(
        "\x15"
        "8");  // the BCC that came was wrong
  // The NAK fault is used once and then cleared. Returning false makes Serve drop the data phase
  // of that command.
  if (faults_.nak && command) {
    std::string nak = "\x15";
    nak.push_back(faults_.nak);
    faults_.nak = 0;
    Put(nak);
    return false;
  }
  return Put(
      "\x06"
      "0");
}

SimResult SimBalluffHead::Serve(ms idle, ms timeout) {
  for (;;) {
    unsigned char c = 0;
    // Before the first command the longer timeout applies. Once anything is logged, quiet for idle
    // ends the run successfully.
    if (!Next(c, log_.empty() ? timeout : idle)) {
      if (cancel_ && cancel_->load()) return SimResult::Fail(kExitLineError, "Avbrutt");
      return log_.empty() ? SimResult::Fail(kExitTimeout, "Tidsavbrudd: ingen kommando")
                          : SimResult::Ok();
    }
    std::string cmd(1, static_cast<char>(c));
    // Every command has a fixed length: H1, Q, and W/R with 8 digits; then
    // its block check.
    size_t length = c == 'H' ? 2 : c == 'Q' ? 1 : (c == 'W' || c == 'R') ? 9 : 0;
    // The length counts the letter too: H plus its digit is 2, and W or R plus four address and
    // four count digits is 9. Any other byte is skipped.
    if (length == 0) continue;  // noise between commands
    unsigned char b = 0;
    while (cmd.size() < length && Next(b, ms(1000)))
      cmd.push_back(static_cast<char>(b));
    // A command cut short, or one whose block check byte never arrives, is dropped without any
    // answer.
    if (cmd.size() < length || !Next(b, ms(1000))) continue;
    bool good = b == Bcc(cmd);
    // Q is logged but never answered, not even for a wrong block check.
    if (c == 'Q') {
      log_.push_back("Q");
      continue;
    }
    if (c == 'H') {
      log_.push_back("H1");
      Answer(good, false);
      continue;
    }
    // "W0005 0005" gives address 5 and count 5. With a 10-byte image that fits exactly; count 6
    // would not.
    int address = 0, count = 0;
    ParseIntText(cmd.substr(1, 4), address);
    ParseIntText(cmd.substr(5, 4), count);
    log_.push_back(cmd.substr(0, 5) + " " + cmd.substr(5, 4));
    bool fits = address >= 0 && count >= 0 &&
                static_cast<size_t>(address) + static_cast<size_t>(count) <= image_.size();
    // The data phase follows only an ACK, and it starts only once the PC sends STX.
    if (!Answer(good && fits, true) || !good || !fits || faults_.silent || faults_.stray) continue;
    if (!Next(b, ms(2000)) || b != 0x02) continue;
    if (c == 'R') {
      std::string data = image_.substr(static_cast<size_t>(address), static_cast<size_t>(count));
      unsigned char bcc = Bcc(data);
      // The block check is flipped for one read only, then the fault is cleared.
      if (faults_.badBcc) {
        bcc ^= 0xFF;
        faults_.badBcc = false;
      }
      data.push_back(static_cast<char>(bcc));
      Put(data);
      continue;
    }
    // The STX stays at the front because the write's block check covers it. Bytes are collected
    // until the block holds count plus one.
    std::string block = "\x02";
    while (block.size() < static_cast<size_t>(count) + 1 && Next(b, ms(2000)))
      block.push_back(static_cast<char>(b));
    if (!Next(b, ms(2000))) continue;
    bool blockGood = block.size() == static_cast<size_t>(count) + 1 && b == Bcc(block);
    if (blockGood)
      image_.replace(static_cast<size_t>(address), static_cast<size_t>(count), block.substr(1));
    Answer(blockGood, false);
  }
}

SimResult RunBalluffHead(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel) {
  HeadFaults faults;
  std::string imageFile;
  ms idle{2000};
  // Index 0 is skipped. An option that needs a value but has none falls through to the
  // unknown-option failure.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--bad-bcc") {
      faults.badBcc = true;
    } else if (w == "--silent") {
      faults.silent = true;
    } else if (w == "--stray") {
      faults.stray = true;
    } else if ((w == "--nak" || w == "--image" || w == "--idle") && i + 1 < words.size()) {
      const std::string& v = words[++i];
      if (w == "--image") imageFile = v;
      if (w == "--nak") {
        if (v.size() != 1) return SimResult::Fail(kExitUsage, "--nak tar ett tegn (1-9, A-C)");
        faults.nak = v[0];
      }
      if (w == "--idle") {
        int n = 0;
        if (!ParseIntText(v, n) || n < 0) return SimResult::Fail(kExitUsage, "Ugyldig --idle");
        idle = ms(n);
      }
    } else {
      return SimResult::Fail(kExitUsage, "Ukjent valg for balluff: " + w);
    }
  }
  if (imageFile.empty()) return SimResult::Fail(kExitUsage, "balluff trenger --image FIL");
  std::string image;
  {
    std::ifstream in(imageFile, std::ios::binary);
    if (!in) return SimResult::Fail(kExitLineError, "Kan ikke lese " + imageFile);
    // A chip holds a few kilobytes at most.
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The size limit is checked only after the whole file has been read.
    if (image.size() > 65536) return SimResult::Fail(kExitUsage, "Brikkebildet er for stort");
  }
  SimBalluffHead head(line, image, faults, cancel);
  SimResult r = head.Serve(idle, timeout);
  // The image is written back, truncating the file, even when Serve failed.
  std::ofstream out(imageFile, std::ios::binary | std::ios::trunc);
  out << head.Image();
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + imageFile);
  return r;
}

}  // namespace tavo::sim
