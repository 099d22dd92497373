/*
 * Plays an Okuma control that speaks LSV2 and works through a fixed list of steps given on the
 * command line. RunOkumaControl turns the words into OkumaControlOptions. OkumaControl then
 * optionally answers the PC's first ENQ with a bare EOT on the raw line, opens a SimLsv2Control
 * with the directory, log and wire settings, and runs each step as telegram exchanges through that
 * control's Send and Receive. The first failing step ends the run. Fetch stores a program into the
 * directory, Offer sends one from it in "R PM" blocks, and List appends the listing text to a
 * file.
 */
#include "sim/okuma_lsv2_control.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/notation.h"
#include "core/text_format.h"
#include "links/lsv2_telegram.h"
#include "sim/lsv2_control.h"

namespace tavo::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A program taken from the PC, at most.
constexpr size_t kMaxProgram = 16 * 1024 * 1024;
// Every Receive waits up to this long for the PC's answer. The command's timeout only limits the
// wait for the PC's first contact.
constexpr ms kReplyWait{10000};

// The received telegram is shown through VisibleText, so control characters in it are printed
// readably.
SimResult Unexpected(const std::string& wanted, const std::string& got) {
  return SimResult::Fail(kExitLineError, "Ventet " + wanted + ", fikk " + VisibleText(got));
}

// Keeps options_ as a reference, so the options must outlive the object. control_ points at a
// local inside Run and is valid only while Run is executing.
class OkumaControl {
 public:
  OkumaControl(SerialLine& line, const OkumaControlOptions& options, ms timeout,
               const std::atomic<bool>* cancel)
      : line_(line), options_(options), timeout_(timeout), cancel_(cancel) {}

  // Contact runs on the raw line before the LSV2 control is constructed, so that control never
  // sees the ENQ that Contact answers.
  SimResult Run() {
    if (options_.contact) {
      SimResult r = Contact();
      if (!r.ok()) return r;
    }
    Lsv2ControlOptions link;
    link.dir = options_.dir;
    link.logFile = options_.logFile;
    link.wireFile = options_.wireFile;
    SimLsv2Control control(line_, link, cancel_);
    // Step and everything it calls go through control_; they must only run from inside this loop.
    control_ = &control;
    for (const OkumaStep& step : options_.steps) {
      SimResult r = Step(step);
      if (!r.ok()) return r;
    }
    return SimResult::Ok();
  }

 private:
  // The PC's ENQ, answered EOT.
  SimResult Contact() {
    // Opened in append mode and flushed after every byte, so the wire file also records what came
    // before the contact.
    std::ofstream wire;
    if (!options_.wireFile.empty()) wire.open(options_.wireFile, std::ios::binary | std::ios::app);
    Clock::time_point end = Clock::now() + timeout_;
    unsigned char b = 0;
    // Short 100 ms reads let a cancel take effect within about that time. Bytes other than ENQ are
    // recorded in the wire file and then dropped.
    while (Clock::now() < end) {
      if (cancel_ && cancel_->load()) return SimResult::Fail(kExitLineError, "Avbrutt");
      SerialLine::Read r = line_.ReadByte(b, ms(100));
      if (r == SerialLine::Read::kError) return SimResult::Fail(kExitLineError, "Linjen feilet");
      if (r != SerialLine::Read::kByte) continue;
      if (wire.is_open()) wire.put(static_cast<char>(b)).flush();
      if (b != kLsv2Enq) continue;
      const unsigned char eot = kLsv2Eot;
      if (line_.Write(&eot, 1, ms(2000)) != 1)
        return SimResult::Fail(kExitLineError, "Skriving feilet");
      return SimResult::Ok();
    }
    return SimResult::Fail(kExitTimeout, "Tidsavbrudd: PC-en kontaktet ikke styringen");
  }

  SimResult Send(const std::string& text) { return control_->Send(text); }
  SimResult Receive(std::string& text) { return control_->Receive(text, kReplyWait); }
  // Sends a telegram and receives the PC's answer.
  SimResult Exchange(const std::string& text, std::string& answer) {
    SimResult r = Send(text);
    return r.ok() ? Receive(answer) : r;
  }

  SimResult Step(const OkumaStep& step) {
    switch (step.kind) {
      case OkumaStep::Kind::kStart:
        return Start();
      case OkumaStep::Kind::kList:
        return List(step.text);
      case OkumaStep::Kind::kFetch:
        return Fetch(step.text);
      case OkumaStep::Kind::kOffer:
        return Offer(step.text);
      case OkumaStep::Kind::kNames: {
        std::string answer;
        // MCPM must be answered with exactly "M OK".
        SimResult r = Exchange("MCPM", answer);
        if (r.ok() && answer != "M OK") return Unexpected("M OK", answer);
        return r;
      }
      case OkumaStep::Kind::kSend:
        return Send(step.text);
    }
    // Reached only by a kind that none of the cases above handles; such a step does nothing.
    return SimResult::Ok();
  }

  // Fixed dialogue: PTCM must get "M RT"; the first "T NB" must get a text starting with "R CM00";
  // the second must get "T FD"; the control then closes with "M OK".
  SimResult Start() {
    std::string answer;
    SimResult r = Exchange("PTCM", answer);
    if (!r.ok()) return r;
    if (answer != "M RT") return Unexpected("M RT", answer);
    if (!(r = Exchange("T NB", answer)).ok()) return r;
    if (!answer.starts_with("R CM00")) return Unexpected("R CM00", answer);
    if (!(r = Exchange("T NB", answer)).ok()) return r;
    if (answer != "T FD") return Unexpected("T FD", answer);
    return Send("M OK");
  }

  SimResult List(const std::string& text) {
    std::string answer;
    SimResult r = Exchange("LIPM" + text, answer);
    // "M NP" ends the step successfully without any listing, and a failed exchange is passed on as
    // is.
    if (!r.ok() || answer == "M NP") return r;
    if (answer != "M RT") return Unexpected("M RT", answer);
    if (!(r = Exchange("T NB", answer)).ok()) return r;
    if (!answer.starts_with("DIPM")) return Unexpected("DIPM", answer);
    if (!options_.listingFile.empty()) {
      std::ofstream out(options_.listingFile, std::ios::binary | std::ios::app);
      // Drops the four-character "DIPM" and appends only the listing text, so repeated list steps
      // accumulate in the same file.
      out << answer.substr(4);
      if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + options_.listingFile);
    }
    if (!(r = Exchange("T NB", answer)).ok()) return r;
    if (answer != "T FD") return Unexpected("T FD", answer);
    return Send("M OK");
  }

  SimResult Fetch(const std::string& name) {
    std::string answer;
    SimResult r = Exchange("PTPM" + name, answer);
    if (!r.ok() || answer == "M NR") return r;
    if (answer != "M RT") return Unexpected("M RT", answer);
    if (!(r = Exchange("T NB", answer)).ok()) return r;
    std::string program;
    // Each "R ..." block contributes its text from character 4 on. The first answer that is not
    // such a block must be "T FD". A total above 16 MiB stops the transfer.
    while (answer.starts_with("R ") && answer.size() >= 4) {
      if (program.size() + answer.size() > kMaxProgram)
        return SimResult::Fail(kExitLineError, "Programmet er for stort");
      program.append(answer, 4);
      if (!(r = Exchange("T NB", answer)).ok()) return r;
    }
    if (answer != "T FD") return Unexpected("T FD", answer);
    // The name is checked only after the whole program has arrived, so an unusable name still
    // takes the full transfer and only then fails.
    if (!SimLsv2Control::ValidName(name) || options_.dir.empty())
      return SimResult::Fail(kExitUsage, "Kan ikke lagre " + name);
    std::ofstream out(std::filesystem::path(options_.dir) / name,
                      std::ios::binary | std::ios::trunc);
    out << program;
    if (!out) return SimResult::Fail(kExitLineError, "Kan ikke lagre " + name);
    return Send("M OK");
  }

  SimResult Offer(const std::string& name) {
    std::ifstream in;
    // The file is opened before anything is sent; a bad name, an empty directory or a missing file
    // fails without contacting the PC.
    if (SimLsv2Control::ValidName(name) && !options_.dir.empty())
      in.open(std::filesystem::path(options_.dir) / name, std::ios::binary);
    if (!in.is_open()) return SimResult::Fail(kExitUsage, "Finner ikke programmet " + name);
    std::string answer;
    SimResult r = Exchange("PRPM" + name, answer);
    if (!r.ok() || answer == "M NR") return r;
    if (answer != "M RR") return Unexpected("M RR", answer);
    // Never below 8, even though the parser already rejects smaller values.
    const size_t limit = static_cast<size_t>(std::max(options_.blockSize, 8));
    std::string block = "R PM", line;
    // Sends the current block, requires "T NB" in reply, and starts a new block with the same
    // prefix.
    auto flush = [&]() -> SimResult {
      SimResult sent = Exchange(block, answer);
      if (!sent.ok()) return sent;
      if (answer != "T NB") return Unexpected("T NB", answer);
      block = "R PM";
      return SimResult::Ok();
    };
    while (std::getline(in, line)) {
      // Line endings are normalized: both "G1\r" and "G1" become "G1\r\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line += "\r\n";
      // A block is sent before adding a line would reach the limit. Example: with limit 80, a
      // block of 70 characters plus a 12-character line gives 82, so the block is sent and the
      // line starts a new one. A block holding only the prefix is never sent.
      if (block.size() > 4 && block.size() + line.size() >= limit) {
        if (!(r = flush()).ok()) return r;
      }
      // Each line is cut to kMaxText minus the four-character "R PM" prefix.
      block += line.substr(0, Lsv2BlockReader::kMaxText - 4);
    }
    // Sends the last partial block. An empty file sends no "R PM" at all, only "T FD".
    if (block.size() > 4 && !(r = flush()).ok()) return r;
    if (!(r = Exchange("T FD", answer)).ok()) return r;
    if (answer != "M OK") return Unexpected("M OK", answer);
    return SimResult::Ok();
  }

  SerialLine& line_;
  const OkumaControlOptions& options_;
  ms timeout_;
  const std::atomic<bool>* cancel_;
  SimLsv2Control* control_ = nullptr;
};

}  // namespace

SimResult RunOkumaSteps(SerialLine& line, const OkumaControlOptions& options, ms timeout,
                        const std::atomic<bool>* cancel) {
  return OkumaControl(line, options, timeout, cancel).Run();
}

// words[0] is the command name and is skipped. The value lambda consumes the following word, if
// there is one.
SimResult RunOkumaControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel) {
  OkumaControlOptions options;
  using Kind = OkumaStep::Kind;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string v;
    auto value = [&] {
      if (i + 1 >= words.size()) return false;
      v = words[++i];
      return true;
    };
    if (w == "start") {
      options.steps.push_back({Kind::kStart, ""});
    } else if (w == "names") {
      options.steps.push_back({Kind::kNames, ""});
    } else if (w == "contact") {
      options.contact = true;
    } else if (w == "list" || w == "fetch" || w == "offer" || w == "send") {
      // Texts are in bracket notation; text that fails to translate, or that translates to
      // nothing, is rejected.
      if (!value() || !TranslateNotation(v) || v.empty())
        return SimResult::Fail(kExitUsage, "Ugyldig tekst etter " + w);
      Kind kind = w == "list"    ? Kind::kList
                  : w == "fetch" ? Kind::kFetch
                  : w == "offer" ? Kind::kOffer
                                 : Kind::kSend;
      options.steps.push_back({kind, v});
    } else if (w == "--block-size") {
      int n = 0;
      if (!value() || !ParseIntText(v, n) || n < 8)
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w);
      options.blockSize = n;
    } else if (w == "--dir" || w == "--log" || w == "--wire" || w == "--listing") {
      if (!value()) return SimResult::Fail(kExitUsage, "Mangler verdi etter " + w);
      (w == "--dir"    ? options.dir
       : w == "--log"  ? options.logFile
       : w == "--wire" ? options.wireFile
                       : options.listingFile) = v;
    } else {
      return SimResult::Fail(kExitUsage, "Ukjent ord for okuma: " + w);
    }
  }
  // With no steps and no contact there would be nothing to play.
  if (options.steps.empty() && !options.contact)
    return SimResult::Fail(kExitUsage,
                           "okuma trenger contact, start, list, fetch, offer, names eller send");
  return RunOkumaSteps(line, options, timeout, cancel);
}

}  // namespace tavo::sim
