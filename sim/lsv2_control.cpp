/*
 * Plays a control at the LSV2 link level. Send runs the control's side of one telegram (ENQ, wait
 * for DLE 0, frame, wait for DLE 1, EOT). Receive runs the PC's side: it answers ENQ with DLE 0,
 * reads blocks through Lsv2BlockReader, answers DLE 1 or NAK, and joins blocks ending in ETB.
 * Handle answers the PC's program telegrams, while Offer, Transmit and GiveTestProgram start an
 * exchange from the control's side before Serve goes on answering. Options inject faults that are
 * counted so each happens only the given number of times. Received programs are written to the
 * directory at T FD.
 */
#include "sim/lsv2_control.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/notation.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "links/lsv2_telegram.h"

namespace tavo::sim {

namespace {

using Clock = std::chrono::steady_clock;
using State = Lsv2BlockReader::State;

// The wait for each single byte and each write; an answer telegram may take five times this.
constexpr ms kByteWait{2000};
// A telegram chained from ETB blocks, and a program taken, at most.
constexpr size_t kMaxChainBlocks = 40;
constexpr size_t kMaxProgram = 16 * 1024 * 1024;

// DLE '0' answers an ENQ, and DLE '1' acknowledges a block.
const std::string kDle0 =
    "\x10"
    "0";
const std::string kDle1 =
    "\x10"
    "1";

SimResult LineFailed() {
  return SimResult::Fail(kExitLineError, "Skriving feilet");
}

// The name after a four-character code, up to the terminator.
std::string NameAfterCode(const std::string& text) {
  std::string name;
  for (size_t i = 4; i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20; ++i)
    name.push_back(text[i]);
  return name;
}

}  // namespace

SimLsv2Control::SimLsv2Control(SerialLine& line, Lsv2ControlOptions options,
                               const std::atomic<bool>* cancel)
    : line_(line), options_(std::move(options)), cancel_(cancel) {
  // Opened in append mode, so several runs collect their bytes in one wire file.
  if (!options_.wireFile.empty())
    wire_ = std::make_unique<std::ofstream>(options_.wireFile, std::ios::binary | std::ios::app);
}

bool SimLsv2Control::ValidName(std::string_view name) {
  // Accepts 1 to 32 letters, digits, '%', '_', '-' or '.', not starting with a dot. For example,
  // "P1.H" passes, while ".." and "A/B" fail.
  if (name.empty() || name.size() > 32 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '%' || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

SerialLine::Read SimLsv2Control::Next(unsigned char& b, ms timeout) {
  Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    // Cancel is reported as kError, separate from kTimeout, so callers stop instead of retrying.
    if (cancel_ && cancel_->load()) return SerialLine::Read::kError;
    ms left = std::chrono::duration_cast<ms>(end - Clock::now());
    if (left <= ms(0)) return SerialLine::Read::kTimeout;
    SerialLine::Read r = line_.ReadByte(b, std::min(left, ms(100)));
    // Every byte from the PC is copied to the wire file as soon as it is read.
    if (r == SerialLine::Read::kByte && wire_) wire_->put(static_cast<char>(b)).flush();
    if (r != SerialLine::Read::kTimeout) return r;
  }
}

bool SimLsv2Control::Put(std::string_view bytes) {
  long n =
      line_.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kByteWait);
  return n == static_cast<long>(bytes.size());
}

void SimLsv2Control::Log(char direction, std::string_view text) {
  if (options_.logFile.empty()) return;
  // The log is opened again for each telegram in append mode, so every line written so far is
  // already in the file.
  std::ofstream out(options_.logFile, std::ios::binary | std::ios::app);
  out << direction << ' ' << VisibleText(text) << '\n';
}

SimResult SimLsv2Control::Send(std::string_view text) {
  if (text.size() > Lsv2BlockReader::kMaxText)
    return SimResult::Fail(kExitUsage, "Telegrammet er lengre enn 2500 tegn");
  const std::string frame = Lsv2Frame(text);
  // Up to ten ENQs, each followed by a wait for the PC's DLE 0.
  for (int tries = 0; tries < 10; ++tries) {
    if (!Put("\x05")) return LineFailed();
    bool connected = false;
    unsigned char b = 0;
    // The PC's own ENQ is passed over: the control keeps its send.
    for (int skipped = 0; skipped < 64; ++skipped) {
      if (Next(b, kByteWait) != SerialLine::Read::kByte) break;
      if (b == kLsv2Dle) {
        // A DLE followed by anything other than '0' does not count as a connection.
        connected = Next(b, kByteWait) == SerialLine::Read::kByte && b == '0';
        break;
      }
      if (b == kLsv2Nak) break;
    }
    if (cancel_ && cancel_->load()) return SimResult::Fail(kExitLineError, "Avbrutt");
    if (!connected) continue;
    // The frame is sent up to four times. Silence, or any answer other than DLE '1', sends it
    // again. badSent_ counts across telegrams, so only the first badChecks frames sent in total
    // have their last byte inverted.
    for (int block = 0; block < 4; ++block) {
      std::string sent = frame;
      if (badSent_ < options_.badChecks) {
        ++badSent_;
        sent.back() = static_cast<char>(sent.back() ^ 0xFF);
      }
      if (!Put(sent)) return LineFailed();
      if (Next(b, kByteWait) != SerialLine::Read::kByte) continue;
      if (b == kLsv2Dle && Next(b, kByteWait) == SerialLine::Read::kByte && b == '1') {
        if (!Put("\x04")) return LineFailed();
        Log('>', text);
        return SimResult::Ok();
      }
    }
    // After four unanswered frames EOT ends the attempt, and no new ENQ follows.
    Put("\x04");
    return SimResult::Fail(kExitTimeout, "PC-en kvitterte ikke blokken: " + VisibleText(text));
  }
  return SimResult::Fail(kExitTimeout, "PC-en svarte ikke p\xE5 ENQ");
}

SimResult SimLsv2Control::Collide() {
  // Set before sending, so the collision happens only once even if the send fails.
  collided_ = true;
  return Send(options_.collide);
}

SimResult SimLsv2Control::Receive(std::string& text, ms timeout) {
  text.clear();
  unsigned char b = 0;
  for (;;) {
    SerialLine::Read r = Next(b, timeout);
    if (r == SerialLine::Read::kTimeout)
      return SimResult::Fail(kExitTimeout, "Tidsavbrudd: ingen ENQ");
    if (r == SerialLine::Read::kError)
      return SimResult::Fail(kExitLineError,
                             cancel_ && cancel_->load() ? "Avbrutt" : "Linjen feilet");
    // EOT and stray bytes between telegrams are passed over.
    if (b != kLsv2Enq || options_.silent) continue;
    if (!options_.collide.empty() && !collided_) {
      SimResult sent = Collide();
      if (!sent.ok()) return sent;
      // The control answered the PC's ENQ with a telegram of its own, so it waits for the PC's
      // next ENQ.
      continue;  // the PC starts again with ENQ
    }
    break;
  }
  if (!Put(kDle0)) return LineFailed();
  size_t chain = 0;
  // attempt counts blocks that failed in a row, up to eight, and is reset after each good ETB
  // block.
  for (int attempt = 0; attempt < 8;) {
    Lsv2BlockReader reader;
    // If the PC stops sending, the reader stays in kMore. That counts as a failed attempt, and no
    // NAK is sent.
    while (reader.state() == State::kMore && Next(b, kByteWait) == SerialLine::Read::kByte)
      reader.Feed(b);
    State state = reader.state();
    // The first nakBlocks complete blocks are handled as bad. For example, with --nak 2 the first
    // two good blocks get NAK and the third is accepted.
    if (state == State::kComplete && goodBlocks_++ < options_.nakBlocks) state = State::kBadCheck;
    if (state == State::kTooLong) {
      // The rest of the block passes before it is refused.
      for (size_t n = 0; n < 2 * Lsv2BlockReader::kMaxBytes; ++n)
        if (Next(b, ms(200)) != SerialLine::Read::kByte) break;
    }
    if (state != State::kComplete) {
      ++attempt;
      if (state == State::kBadCheck || state == State::kTooLong) {
        if (!Put("\x15")) return LineFailed();
      }
      continue;
    }
    if (!Put(kDle1)) return LineFailed();
    // From the second block of a chain on, the block's first four characters (its code) are
    // dropped. A following block of four characters or fewer adds nothing.
    if (chain == 0)
      text = reader.Text();
    else if (reader.Text().size() > 4)
      text.append(reader.Text(), 4);
    if (reader.End() == kLsv2Etb) {
      if (++chain >= kMaxChainBlocks)
        return SimResult::Fail(kExitLineError, "For mange blokker i ett telegram");
      attempt = 0;
      continue;
    }
    // The PC's EOT; an ENQ asks for the acknowledgement again.
    for (int ask = 0; ask < 4; ++ask) {
      if (Next(b, kByteWait) != SerialLine::Read::kByte || b == kLsv2Eot) break;
      if (b == kLsv2Enq && !Put(kDle1)) return LineFailed();
    }
    Log('<', text);
    return SimResult::Ok();
  }
  return SimResult::Fail(kExitLineError, "PC-ens blokk kom ikke fram feilfritt");
}

SimResult SimLsv2Control::Exchange(std::string_view text, std::string& answer) {
  SimResult sent = Send(text);
  if (!sent.ok()) return sent;
  // The answer may take five times kByteWait.
  return Receive(answer, kByteWait * 5);
}

SimResult SimLsv2Control::SendProgram(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path file = fs::path(options_.dir) / name;
  std::error_code ec;
  // Unknown, invalid or missing programs, or a control without a directory, are answered with "M
  // NR  " and a note.
  if (!ValidName(name) || options_.dir.empty() || !fs::is_regular_file(file, ec)) {
    notes_.push_back("? ukjent program " + name);
    return Send("M NR  ");
  }
  std::string answer;
  SimResult r = Exchange("M RT  ", answer);
  if (!r.ok()) return r;
  if (answer != "T NB") return SimResult::Fail(kExitLineError, "Ventet T NB, fikk " + answer);
  return SendBlocks(file.string());
}

SimResult SimLsv2Control::SendBlocks(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return SimResult::Fail(kExitUsage, "Kan ikke lese " + file);
  // Each block starts with the code "R PP", so a size above 4 means it holds lines.
  std::string block = "R PP", line, answer;
  auto flush = [&]() -> SimResult {
    SimResult sent = Exchange(block, answer);
    if (!sent.ok()) return sent;
    if (answer != "T NB") return SimResult::Fail(kExitLineError, "Ventet T NB, fikk " + answer);
    block = "R PP";
    return SimResult::Ok();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += "\r\n";
    // A block is sent before it would reach blockSize. A line is cut so that the code plus the
    // line fits kMaxText.
    if (block.size() > 4 && block.size() + line.size() >= static_cast<size_t>(options_.blockSize)) {
      SimResult sent = flush();
      if (!sent.ok()) return sent;
    }
    block += line.substr(0, Lsv2BlockReader::kMaxText - 4);
  }
  if (block.size() > 4) {
    SimResult sent = flush();
    if (!sent.ok()) return sent;
  }
  // T FD closes the program and is not waited on.
  return Send("T FD");
}

SimResult SimLsv2Control::Expect(std::string_view start, std::string& text) {
  SimResult r = Receive(text, kByteWait * 5);
  if (!r.ok()) return r;
  // The match is a prefix, so Expect("M") accepts any answer that starts with M.
  if (!text.starts_with(start))
    return SimResult::Fail(kExitLineError,
                           "Ventet " + std::string(start) + ", fikk " + VisibleText(text));
  return SimResult::Ok();
}

SimResult SimLsv2Control::Offer() {
  const std::string file = (std::filesystem::path(options_.dir) / options_.offer).string();
  std::string text;
  SimResult r = Send("PRPP" + options_.offer);
  if (r.ok()) r = Expect("M RR", text);
  if (r.ok()) r = SendBlocks(file);
  if (r.ok()) r = Expect("M OK", text);
  return r;
}

SimResult SimLsv2Control::Transmit() {
  std::string text;
  SimResult r = Send("PTPP" + options_.transmit);
  if (r.ok()) r = Expect("M", text);
  // "M NR": the PC has no such program.
  if (!r.ok() || text != "M RT") return r;
  // With receiving_ set, Handle stores R blocks. The loop ends when Handle clears receiving_,
  // either at T FD or at an unexpected telegram.
  receiving_ = options_.transmit;
  program_.clear();
  r = Send("T NB");
  while (r.ok() && !receiving_.empty()) {
    r = Receive(text, kByteWait * 5);
    if (r.ok()) r = Handle(text);
  }
  // The PC waits for one more telegram when its program is through.
  return r.ok() ? Send("T OK") : r;
}

SimResult SimLsv2Control::GiveTestProgram() {
  // The PC plays a control that takes a program: the control here talks
  // the way a PC sending a program would.
  const std::string name = options_.testProgram;
  std::string text;
  SimResult r = Send("T ST  ");
  if (r.ok()) r = Expect("R ST", text);
  if (r.ok()) r = Send("M AU  ");
  if (r.ok()) r = Expect("R ST", text);
  if (r.ok()) r = Send("PRCL" + name + "\r\n");
  if (r.ok()) r = Expect("M RR  ", text);
  if (r.ok()) r = Send("R CL%CL\r\n" + name + "\r\nM30\r\n");
  // The PC waits five seconds before it answers "T NB".
  if (r.ok()) r = Expect("T NB", text);
  if (r.ok()) r = Send("T FD");
  if (r.ok()) r = Send("PRPP" + name + "\r\n");
  if (r.ok()) r = Expect("M RR  ", text);
  if (r.ok()) r = SendBlocks((std::filesystem::path(options_.dir) / name).string());
  return r;
}

SimResult SimLsv2Control::Handle(const std::string& text) {
  namespace fs = std::filesystem;
  // While a program is being received, T FD stores it and R blocks add their text without the
  // four-character code. Anything else abandons the program and is then handled below as an
  // ordinary telegram.
  if (!receiving_.empty()) {
    if (text.starts_with("T FD")) {
      std::ofstream out(fs::path(options_.dir) / receiving_, std::ios::binary | std::ios::trunc);
      out << program_;
      if (!out) notes_.push_back("? kunne ikke lagre " + receiving_);
      receiving_.clear();
      program_.clear();
      return SimResult::Ok();
    }
    if (text.starts_with("R ") && text.size() >= 4) {
      // The limit counts the whole telegram, code included.
      if (program_.size() + text.size() > kMaxProgram)
        return SimResult::Fail(kExitLineError, "Programmet er for stort");
      program_.append(text, 4);
      // The first waitBlocks R blocks get a "T WA" before their "T NB".
      if (waitsSent_ < options_.waitBlocks) {
        ++waitsSent_;
        SimResult waited = Send("T WA");
        if (!waited.ok()) return waited;
      }
      return Send("T NB");
    }
    notes_.push_back("? uventet under mottak: " + VisibleText(text));
    receiving_.clear();
    program_.clear();
  }
  // Matches only with both trailing spaces.
  if (text == "T ST  " || text == "M AU  ") return Send(options_.status);
  if (text.starts_with("PRCL")) return Send("M RR  ");
  if (text.starts_with("R CL")) {
    // The memory is cleared: every program in it goes.
    std::error_code ec;
    // Only regular files whose names pass ValidName are removed; subdirectories and other files
    // stay.
    for (const auto& entry : fs::directory_iterator(options_.dir, ec))
      if (entry.is_regular_file(ec) && ValidName(entry.path().filename().string()))
        fs::remove(entry.path(), ec);
    return Send("M OK");
  }
  if (text.starts_with("PRPP")) {
    std::string name = NameAfterCode(text);
    // With notReady set, no directory, or an invalid name, the program is refused with "M NR  ".
    if (options_.notReady || options_.dir.empty() || !ValidName(name)) return Send("M NR  ");
    receiving_ = name;
    program_.clear();
    return Send("M RR  ");
  }
  if (text.starts_with("PTPP")) return SendProgram(NameAfterCode(text));
  // A T FD outside a reception is ignored without an answer.
  if (text.starts_with("T FD")) return SimResult::Ok();
  // Unknown telegrams are noted but get no answer.
  notes_.push_back("? " + VisibleText(text));
  return SimResult::Ok();
}

SimResult SimLsv2Control::Serve(ms idle, ms timeout) {
  bool any = false;
  // The request goes out first. After it, at most one exchange started by the control runs, in the
  // order offer, transmit, test program.
  if (!options_.request.empty()) {
    SimResult sent = Send(options_.request);
    if (!sent.ok()) return sent;
  }
  SimResult own = !options_.offer.empty()         ? Offer()
                  : !options_.transmit.empty()    ? Transmit()
                  : !options_.testProgram.empty() ? GiveTestProgram()
                                                  : SimResult::Ok();
  if (!own.ok()) return own;
  // Once the control has spoken, the PC's silence ends the serving.
  any = !options_.request.empty() || !options_.offer.empty() || !options_.transmit.empty() ||
        !options_.testProgram.empty();
  for (;;) {
    std::string text;
    SimResult r = Receive(text, any ? idle : timeout);
    if (!r.ok()) {
      if (any && r.code == kExitTimeout && text.empty()) break;
      return r;
    }
    any = true;
    r = Handle(text);
    if (!r.ok()) return r;
  }
  // A program still being received when the line fell quiet is not saved; a note reports it.
  if (!receiving_.empty()) notes_.push_back("? programmet " + receiving_ + " ble ikke avsluttet");
  return SimResult::Ok();
}

SimResult RunLsv2Control(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel) {
  Lsv2ControlOptions options;
  std::vector<std::string> rest;
  ms idle{2000};
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string v;
    auto value = [&] {
      if (i + 1 >= words.size()) return false;
      v = words[++i];
      return true;
    };
    if (w == "--silent") {
      options.silent = true;
    } else if (w == "--not-ready") {
      options.notReady = true;
    } else if (w == "--nak" || w == "--idle" || w == "--block-size" || w == "--wait" ||
               w == "--bad-check") {
      int n = 0;
      if (!value() || !ParseIntText(v, n) || n < 0)
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w);
      if (w == "--nak") options.nakBlocks = n;
      if (w == "--wait") options.waitBlocks = n;
      if (w == "--bad-check") options.badChecks = n;
      if (w == "--idle") idle = ms(n);
      // Block sizes below 8 are raised to 8.
      if (w == "--block-size") options.blockSize = std::max(n, 8);
    } else if (w == "--collide" || w == "--status" || w == "--request") {
      // The text is given in notation and translated to bytes; an empty result is refused.
      if (!value() || !TranslateNotation(v) || v.empty())
        return SimResult::Fail(kExitUsage, "Ugyldig tekst etter " + w);
      (w == "--collide" ? options.collide : w == "--status" ? options.status : options.request) = v;
    } else if (w == "--dir" || w == "--log" || w == "--wire") {
      if (!value()) return SimResult::Fail(kExitUsage, "Mangler verdi etter " + w);
      (w == "--dir" ? options.dir : w == "--log" ? options.logFile : options.wireFile) = v;
    } else if (w == "--offer" || w == "--transmit" || w == "--test-program") {
      if (!value() || !SimLsv2Control::ValidName(v))
        return SimResult::Fail(kExitUsage, "Ugyldig navn etter " + w);
      (w == "--offer"      ? options.offer
       : w == "--transmit" ? options.transmit
                           : options.testProgram) = v;
    } else {
      rest.push_back(w);
    }
  }
  SimLsv2Control control(line, options, cancel);
  if (rest.size() == 1 && rest[0] == "serve") {
    SimResult r = control.Serve(idle, timeout);
    for (const std::string& note : control.Notes())
      std::fprintf(stderr, "tavo-sim: %s\n", AnsiToUtf8(note).c_str());
    return r;
  }
  // "send" sends one telegram from the control and ends.
  if (rest.size() == 2 && rest[0] == "send") {
    std::string t = rest[1];
    if (!TranslateNotation(t)) return SimResult::Fail(kExitUsage, "Ugyldig tekst: " + rest[1]);
    return control.Send(t);
  }
  return SimResult::Fail(kExitUsage, "lsv2 trenger serve eller send TEKST");
}

}  // namespace tavo::sim
