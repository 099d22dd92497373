/*
 * Simulates a Bilz chip station behind a 3964R partner. Serve receives each request telegram,
 * builds the reply with Answer and sends it, optionally preceded by the reaction telegram, which
 * the PC must then echo. Answer validates the request and applies the options in a fixed order: no
 * chip first, then a one-time status, then the real read or write. It logs one line per request.
 * The chip is one string, block 0 then block 1, which RunBilzStation loads from a file, serves and
 * writes back.
 */
#include "sim/bilz_station_sim.h"

#include <fstream>
#include <iterator>

#include "core/text_format.h"
#include "links/bilz_telegram.h"

namespace tavo::sim {
namespace {

PartnerOptions PartnerFor(const BilzStationOptions& o, const std::atomic<bool>* cancel) {
  PartnerOptions p;
  p.nakBlocks = o.nakBlocks;
  p.silent = o.silent;
  p.cancel = cancel;
  return p;
}

// Where a block lies in the chip image.
size_t BlockOffset(char block) {
  return block == '1' ? 64 : 0;
}

}  // namespace

SimBilzStation::SimBilzStation(SerialLine& line, std::string chip, BilzStationOptions options,
                               const std::atomic<bool>* cancel)
    : chip_(std::move(chip)), options_(options), partner_(line, PartnerFor(options, cancel)) {
  // Pads a short chip with blanks so that both blocks always lie inside it. A longer one would be
  // cut, though RunBilzStation refuses those.
  chip_.resize(kBilzChipSize, ' ');
}

std::string SimBilzStation::Answer(const std::string& request) {
  // The request: 10 bytes of header, the 18-byte Bilz command, the data and
  // DLE ETX.
  std::string body = request;
  // The trailing DLE ETX is dropped when present, so the size checks count only the header, the
  // command and the data.
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\x10\x03") == 0)
    body.resize(body.size() - 2);
  // Validity needs the marker at offset 10, the code at 15, and I (read) or O (write) at 19. The
  // block and the data length come from bytes 18 and 23.
  const bool valid = body.size() >= kBilzAnswerHead && body.compare(10, 4, "BIAT") == 0 &&
                     body.compare(15, 3, "010") == 0 && (body[19] == 'I' || body[19] == 'O');
  const char block = valid ? body[18] : '\0';
  const bool write = valid && body[19] == 'O';
  const size_t length = valid ? static_cast<unsigned char>(body[23]) : 0;
  const size_t blockLength = BilzBlockLength(block);
  int status = 0;
  std::string data;
  if (!valid) {
    status = 17;  // unknown command
    log_.push_back("? ukjent kommando");
  } else if (blockLength == 0) {
    status = 43;  // no such block
    log_.push_back(std::string("? blokk ") + block);
  } else if (static_cast<unsigned char>(body[7]) != (length + 18) / 2 ||
             body.size() != kBilzAnswerHead + length || (write && length != blockLength)) {
    // Byte 7 must be (length + 18) / 2, e.g. 41 for 64 characters. The body must end exactly after
    // the data, and a write must fill its whole block.
    status = 21;  // the length fields do not agree
    log_.push_back("? feil lengde");
  } else {
    log_.push_back(std::string(write ? "W" : "R") + block +
                   (write ? " " + body.substr(kBilzAnswerHead) : ""));
    // No chip overrides everything. A configured status is used once and reset to -1, and only
    // after that is the chip read or written.
    if (options_.noChip) {
      status = 46;
    } else if (options_.status >= 0) {
      status = options_.status;
      options_.status = -1;
    } else if (write) {
      chip_.replace(BlockOffset(block), blockLength, body.substr(kBilzAnswerHead));
    } else {
      data = chip_.substr(BlockOffset(block), blockLength);
    }
  }
  // The answer echoes the 18-byte command, or zeros for an invalid request, with the data length
  // in byte 13 and the status in byte 15.
  std::string header = valid ? body.substr(10, 18) : std::string(18, '\0');
  header[13] = static_cast<char>(data.size());
  header[15] = static_cast<char>(status);
  std::string answer("\x00\x00\x41\x44\x00\x00\x00", 7);
  // Same rule as the request: a read of block 0 gives (64 + 18) / 2 = 41, and an answer without
  // data gives 9.
  answer.push_back(static_cast<char>((data.size() + 18) / 2));
  answer.append(2, '\0');
  answer += header + data + "\x10\x03";
  return answer;
}

SimResult SimBilzStation::Serve(ms idle, ms timeout) {
  for (;;) {
    partner_.SetTimeout(log_.empty() ? timeout : idle);
    std::string request;
    SimResult r = partner_.Receive(request);
    if (!r.ok()) {
      // Quiet after the last request (or a station that never answers)
      // ends the run.
      if (r.code == kExitTimeout && (!log_.empty() || options_.silent)) return SimResult::Ok();
      return r;
    }
    std::string answer = Answer(request);
    // With react, the reaction telegram goes out before the answer, and the PC must send it back
    // within 5 s or the run fails.
    if (options_.react && !(r = partner_.Send(kBilzReaction)).ok()) return r;
    if (!(r = partner_.Send(answer)).ok()) return r;
    if (options_.react) {
      std::string back;
      partner_.SetTimeout(ms(5000));
      if (!(r = partner_.Receive(back)).ok()) return r;
      if (back != kBilzReaction)
        return SimResult::Fail(kExitLineError, "PC-en svarte ikke med reaksjonstelegrammet");
    }
  }
}

SimResult RunBilzStation(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                         const std::atomic<bool>* cancel) {
  BilzStationOptions options;
  std::string chipFile;
  ms idle{2000};
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--react") {
      options.react = true;
    } else if (w == "--no-chip") {
      options.noChip = true;
    } else if (w == "--silent") {
      options.silent = true;
    } else if ((w == "--chip" || w == "--status" || w == "--nak" || w == "--idle") &&
               i + 1 < words.size()) {
      const std::string& v = words[++i];
      int n = 0;
      if (w == "--chip") {
        chipFile = v;
      } else if (!ParseIntText(v, n) || n < 0 || (w == "--status" && n > 255)) {
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w);
      } else if (w == "--status") {
        options.status = n;
      } else if (w == "--nak") {
        options.nakBlocks = n;
      } else {
        idle = ms(n);
      }
    } else {
      return SimResult::Fail(kExitUsage, "Ukjent valg for bilz: " + w);
    }
  }
  if (chipFile.empty()) return SimResult::Fail(kExitUsage, "bilz trenger --chip FIL");
  std::string chip;
  {
    // A missing file is an empty chip; a file holds the two blocks at most.
    std::ifstream in(chipFile, std::ios::binary);
    if (in) {
      std::istreambuf_iterator<char> it(in), end;
      // Reads at most one character past the chip size, which is enough to detect an overlong file
      // without reading all of it.
      while (it != end && chip.size() <= kBilzChipSize)
        chip.push_back(*it++);
      if (chip.size() > kBilzChipSize)
        return SimResult::Fail(
            kExitUsage, "Brikkefilen er lengre enn " + std::to_string(kBilzChipSize) + " tegn");
    }
  }
  SimBilzStation station(line, chip, options, cancel);
  SimResult r = station.Serve(idle, timeout);
  // The chip is written back even after a failed run.
  std::ofstream out(chipFile, std::ios::binary | std::ios::trunc);
  out << station.Chip();
  if (!out) return SimResult::Fail(kExitLineError, "Kan ikke skrive " + chipFile);
  return r;
}

}  // namespace tavo::sim
