/*
 * Simulates a Blohm control behind a 3964R partner. Serve receives telegrams, optionally logs them
 * in hex, and sends whatever Reply builds; an empty reply means nothing is sent. Reply handles
 * parameter reads and writes of variables, with R977 starting at "0". It also handles program
 * transfers that open a file, collect 116-character blocks and close with a repeat of the last
 * block. Unexpected telegrams are noted, and at the end Serve prints every variable and note and
 * fails if any note was made.
 */
#include "sim/blohm_control_sim.h"

#include <cstdio>
#include <fstream>

#include "core/text_format.h"

namespace tavo::sim {
namespace {

const std::string kFixed("\x00\x00\x41\x44\x22\x02\x00\x06\x07\x07\x00", 11);

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    // Each byte becomes two hex digits and a space, which together with the terminator fills b
    // exactly. The final space is dropped.
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// The program arrives in 116-character blocks; a control keeps a few.
constexpr size_t kMaxProgram = 1 << 20;

}  // namespace

bool ParseBlohmTelegram(const std::string& t, std::string& header, std::string& data) {
  if (t.size() < 14 || t.compare(0, kFixed.size(), kFixed) != 0 ||
      t.compare(t.size() - 2, 2, "\x10\x03") != 0)
    return false;
  // Byte 11 holds the body length, so the telegram is the 11-byte prefix, that byte, the body and
  // DLE ETX. A body under 10 bytes cannot hold the header and its two NULs.
  size_t length = static_cast<unsigned char>(t[11]);
  if (12 + length + 2 != t.size() || length < 10) return false;
  std::string body = t.substr(12, length);
  if (body[8] != '\0' || body[9] != '\0') return false;
  header = body.substr(0, 8);
  // Trailing blanks of the 8-byte header are cut, so "RNRPA E " compares as "RNRPA E", while inner
  // blanks, as in "PTRPA  1", stay.
  while (!header.empty() && header.back() == ' ')
    header.pop_back();
  data = body.substr(10);
  return true;
}

std::string BlohmControlTelegram(const std::string& header, const std::string& data) {
  std::string body = header;
  // Short headers are padded to 8 with blanks. For example, "TNTOA" with no data gives a 10-byte
  // body and a 24-byte telegram, with the body length in one byte.
  body.resize(std::max<size_t>(body.size(), 8), ' ');
  body += std::string(2, '\0') + data;
  std::string t = kFixed;
  t.push_back(static_cast<char>(body.size()));
  return t + body + "\x10\x03";
}

SimBlohmControl::SimBlohmControl(SerialLine& line, BlohmControlOptions options,
                                 const std::atomic<bool>* cancel)
    : options_(options), partner_(line, [&] {
        PartnerOptions p;
        p.nakBlocks = options.nakBlocks;
        p.cancel = cancel;
        return p;
      }()) {
  variables_["R977"] = "0";
}

std::string SimBlohmControl::Reply(const std::string& telegram) {
  std::string header, data;
  if (!ParseBlohmTelegram(telegram, header, data)) {
    notes_.push_back("? ugyldig telegram");
    return {};
  }
  if (header == "PTRPA  1") {
    if (data.find("00977") == std::string::npos) notes_.push_back("? les " + data);
    // The first busyPolls reads answer 1. For example, with --busy 2 the third read returns the
    // stored R977.
    std::string value = polls_++ < options_.busyPolls ? "1" : variables_["R977"];
    return BlohmControlTelegram("RNRPA E1", "R 977 =" + value);
  }
  if (header == "RERPA") return {};  // the PC has the value
  if (header == "PRRPA") return BlohmControlTelegram("TNRPA", "");
  if (header == "RNRPA E") {
    // "% RPA1", the assignment, "M02", each ending with LF.
    const std::string lead = "% RPA1\n";
    // For "% RPA1", "R977=5" and "M02", each ending in LF, eq is 11 and end is 13, which stores
    // R977 = 5. The '=' must come before the first LF after the lead, and only "M02" may follow
    // that LF.
    size_t eq = data.find('=');
    size_t end = data.find('\n', lead.size());
    if (data.compare(0, lead.size(), lead) != 0 || eq == std::string::npos ||
        end == std::string::npos || eq > end || data.substr(end) != "\nM02\n") {
      notes_.push_back("? parameter " + data);
      return BlohmControlTelegram("RERPA", "FEIL");
    }
    variables_[data.substr(lead.size(), eq - lead.size())] = data.substr(eq + 1, end - eq - 1);
    return BlohmControlTelegram("RERPA", "");
  }
  if (header == "PRTOA") {
    fileOpen_ = true;
    receiving_.clear();
    return BlohmControlTelegram("TNTOA", "");
  }
  if (header == "RNTOA") {
    // A block is accepted only inside an open file, only at exactly 116 characters, and only while
    // the program stays within kMaxProgram.
    if (!fileOpen_ || data.size() != 116 || receiving_.size() + data.size() > kMaxProgram) {
      notes_.push_back("? blokk");
      return BlohmControlTelegram("FEIL", "");
    }
    receiving_ += data;
    lastBlock_ = data;
    return BlohmControlTelegram("TNTOA", "");
  }
  if (header == "RNTOA E") {
    // The end telegram must repeat the last block. A mismatch is only noted, and the program is
    // still taken.
    if (!fileOpen_ || data != lastBlock_) notes_.push_back("? slutt");
    fileOpen_ = false;
    program_ = receiving_;
    programDone_ = true;
    return {};
  }
  notes_.push_back("? " + header);
  return {};
}

SimResult SimBlohmControl::Serve(ms idle, ms timeout, const std::string& logFile,
                                 const std::string& outFile) {
  std::ofstream log;
  if (!logFile.empty()) {
    log.open(logFile, std::ios::binary | std::ios::app);
    if (!log) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + logFile);
  }
  bool any = false;
  for (;;) {
    partner_.SetTimeout(any ? idle : timeout);
    std::string telegram;
    SimResult r = partner_.Receive(telegram);
    if (!r.ok()) {
      // Quiet before any telegram is a failure, while quiet after one ends the run.
      if (r.code == kExitTimeout && any) break;
      return r;
    }
    any = true;
    if (log.is_open()) log << Hex(telegram) << '\n' << std::flush;
    std::string reply = Reply(telegram);
    // The program file is written as soon as a transfer ends, before the reply is sent.
    if (programDone_ && !outFile.empty()) {
      programDone_ = false;
      std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
      out << program_;
      if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + outFile);
    }
    if (!reply.empty() && !(r = partner_.Send(reply)).ok()) return r;
  }
  for (const auto& [name, value] : variables_)
    std::printf("%s=%s\n", name.c_str(), value.c_str());
  for (const auto& note : notes_)
    std::printf("%s\n", note.c_str());
  std::fflush(stdout);
  if (!notes_.empty()) return SimResult::Fail(kExitLineError, "Uventede telegrammer fra PC-en");
  return SimResult::Ok();
}

SimResult RunBlohmControl(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel) {
  BlohmControlOptions options;
  std::string outFile, logFile;
  ms idle{2000};
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Every option takes a value, so a missing value is caught before the option name is even
    // checked.
    if (i + 1 >= words.size())
      return SimResult::Fail(kExitUsage, "Ukjent valg eller manglende verdi for blohm: " + w);
    const std::string& v = words[++i];
    int n = 0;
    if (w == "--out") {
      outFile = v;
    } else if (w == "--log") {
      logFile = v;
    } else if (w != "--busy" && w != "--nak" && w != "--idle") {
      return SimResult::Fail(kExitUsage, "Ukjent valg for blohm: " + w);
    } else if (!ParseIntText(v, n) || n < 0) {
      return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w);
    } else if (w == "--busy") {
      options.busyPolls = n;
    } else if (w == "--nak") {
      options.nakBlocks = n;
    } else {
      idle = ms(n);
    }
  }
  SimBlohmControl control(line, options, cancel);
  return control.Serve(idle, timeout, logFile, outFile);
}

}  // namespace tavo::sim
