/*
 * A simulated LSV2 tool magazine for tavo-sim keeps its pockets in a map from pocket number to
 * SimPocket, loaded from a text file and written back to it when the run ends. Run first plays the
 * scripted events, then answers the PC's telegrams until the line goes quiet. Handle offers each
 * telegram to PalletTelegram first, which covers pallet, reading-place and status telegrams and
 * reports whether it took the telegram. A SimChipReader can answer 3964R requests as a chip
 * station on its own thread and terminal; its chip image is guarded by a mutex because the
 * magazine thread swaps chips into it through SetChip.
 */
#include "sim/lsv2_magazine_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/notation.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "sim/bilz_station_sim.h"
#include "sim/partner_3964r.h"
#include "sim/pty_link.h"

namespace tavo::sim {

namespace {

// Bounds how long PutIn, TakeOut and HandOut wait for the PC's answer to a telegram the control
// started.
constexpr ms kReplyWait{10000};

std::string Real8(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%8.3f", v);
  std::string s = buf;
  return s.size() > 8 ? s.substr(0, 8) : s;
}

// Takes count characters from from and trims spaces at both ends; a start past the end, an empty
// field or text that does not parse all give 0, so a short telegram yields zeros rather than an
// error.
int IntField(const std::string& text, size_t from, size_t count) {
  int v = 0;
  if (from >= text.size()) return 0;
  std::string field = text.substr(from, count);
  while (!field.empty() && field.front() == ' ')
    field.erase(0, 1);
  while (!field.empty() && field.back() == ' ')
    field.pop_back();
  return ParseIntText(field, v) ? v : 0;
}

// A start past the end gives 0, as in IntField; otherwise the text is passed to ParseReal.
double RealField(const std::string& text, size_t from, size_t count) {
  if (from >= text.size()) return 0;
  return ParseReal(text.substr(from, count), 0, 0);
}

// A chip image from a file (a missing file is an empty chip); false when
// the file holds more than a chip.
bool ReadChipFile(const std::string& path, std::string& chip) {
  // A file that cannot be opened leaves chip empty and returns true.
  chip.clear();
  std::ifstream in(path, std::ios::binary);
  char c;
  // Reading stops one byte past kBilzChipSize, which is enough to detect an oversized file without
  // reading all of it.
  while (in.get(c) && chip.size() <= kBilzChipSize)
    chip.push_back(c);
  return chip.size() <= kBilzChipSize;
}

}  // namespace

// Each number is first reduced to its field width, e.g. pocket 7, tool 1234, life 5, sister 1 give
// "071234  0050001"; then come L, R and two zero reals, each 8 wide.
std::string SimRecordA(int pocket, const SimPocket& p) {
  char head[32];
  std::snprintf(head, sizeof head, "%02d%04d  %03d00%02d", pocket % 100, p.tool % 10000,
                p.life % 1000, p.sister % 100);
  return head + Real8(p.length) + Real8(p.radius) + Real8(0) + Real8(0);
}

std::string SimRecordC(int pocket, const SimPocket& p) {
  // Rounds to thousandths and clamps to 0..99999999 so the eight-digit field never goes negative
  // or overflows, e.g. 12.5 gives "00012500".
  auto thousandths = [](double v) {
    long n = std::lround(v * 1000);
    return ZeroPadInt(static_cast<int>(std::clamp(n, 0L, 99999999L)), 8);
  };
  return ZeroPadInt(pocket % 100, 2) + "  " + ZeroPadInt(p.tool % 1000000, 6) + "     " +
         ZeroPadInt(p.life % 1000, 3) + thousandths(p.length) + thousandths(p.radius) +
         thousandths(0) + thousandths(0) + "    " + ZeroPadInt(p.sister % 100, 2) + " 0";
}

// Each line reads "pocket tool sister life length radius". Blank lines and '#' lines are skipped,
// and a trailing CR is dropped for CRLF files. A later line for the same pocket replaces the
// earlier one.
bool ReadMagazineFile(const std::string& path, std::map<int, SimPocket>& pockets,
                      std::string& error) {
  std::ifstream in(path);
  if (!in) return true;  // no file: an empty magazine
  std::string line;
  // n counts every line, comments included, so error messages name the file's real line; lines
  // after the 1000th are never read.
  for (int n = 1; std::getline(in, line) && n <= 1000; ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    int pocket = 0;
    SimPocket p;
    if (!(words >> pocket >> p.tool >> p.sister >> p.life >> p.length >> p.radius) || pocket < 1 ||
        pocket > 100) {
      error = "Ugyldig linje " + std::to_string(n) + " i " + path;
      return false;
    }
    pockets[pocket] = p;
  }
  return true;
}

// Writes the pockets in pocket order, in the six-field order ReadMagazineFile expects, so the file
// can be read back; the result is the stream's state after the last write.
bool WriteMagazineFile(const std::string& path, const std::map<int, SimPocket>& pockets) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [pocket, p] : pockets) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d %d %d %d %.3f %.3f\n", pocket, p.tool, p.sister, p.life,
                  p.length, p.radius);
    out << buf;
  }
  return static_cast<bool>(out);
}

// ---- the chip station at the loading place ----

SimChipReader::SimChipReader(SerialLine& line, std::string chip, const std::atomic<bool>* cancel)
    : line_(line), cancel_(cancel), chip_(std::move(chip)) {
  // Pads or cuts the chip to kBilzChipSize so the station always sees a full chip; the thread
  // starts only after every member is set.
  chip_.resize(kBilzChipSize, ' ');
  thread_ = std::thread([this] { Run(); });
}

SimChipReader::~SimChipReader() {
  // Setting stop_ ends Run's loop, and the partner also watches it as its cancel flag, so join
  // does not wait out a pending receive.
  stop_ = true;
  thread_.join();
}

// Copied under the lock because Run rewrites chip_ on the reader thread.
std::string SimChipReader::Chip() {
  std::lock_guard lock(mutex_);
  return chip_;
}

void SimChipReader::SetChip(std::string chip) {
  std::lock_guard lock(mutex_);
  chip_ = std::move(chip);
  chip_.resize(kBilzChipSize, ' ');
}

std::vector<std::string> SimChipReader::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

// Each receive waits only 200 ms so stop_ and cancel are checked often, and a failed receive just
// loops. A new station is built for every request over the current chip_, with the lock held so
// SetChip cannot swap the chip mid-answer; the changed chip and the station's log entries are
// kept.
void SimChipReader::Run() {
  PartnerOptions options;
  options.cancel = &stop_;
  options.timeout = ms(200);
  Partner3964R partner(line_, options);
  while (!stop_ && !(cancel_ && cancel_->load())) {
    std::string request;
    if (!partner.Receive(request).ok()) continue;
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      SimBilzStation station(line_, chip_, {}, &stop_);
      answer = station.Answer(request);
      chip_ = station.Chip();
      for (const std::string& entry : station.Log())
        log_.push_back(entry);
    }
    // The send gets a longer time-out than polling; afterwards 200 ms is restored so the loop
    // keeps checking stop_.
    partner.SetTimeout(ms(5000));
    partner.Send(answer);
    partner.SetTimeout(ms(200));
  }
}

// ---- the magazine ----

SimLsv2Magazine::SimLsv2Magazine(SerialLine& line, std::map<int, SimPocket> pockets,
                                 Lsv2MagazineOptions options, const std::atomic<bool>* cancel)
    : link_(line, options.link, cancel),
      pockets_(std::move(pockets)),
      options_(std::move(options)) {}

// The PC's "M MBF " is a refusal: it is noted, the pocket is left as it was, and the call still
// succeeds. Otherwise the answer must be "R TD  " followed by record B, whose fields fill the
// pocket.
SimResult SimLsv2Magazine::PutIn(int pocket) {
  std::string answer;
  SimResult r = link_.Send("M MB  " + ZeroPadInt(pocket % 100, 2));
  if (r.ok()) r = link_.Receive(answer, kReplyWait);
  if (!r.ok()) return r;
  if (answer == "M MBF ") {
    notes_.push_back("verkt\xF8yet ble avvist");
    return SimResult::Ok();
  }
  if (!answer.starts_with("R TD  "))
    return SimResult::Fail(kExitLineError, "Ventet R TD, fikk " + VisibleText(answer));
  // Record B: tool at 4, life at 11, L at 21, R at 30 (1-based).
  const std::string b = answer.substr(6);
  SimPocket p;
  p.tool = IntField(b, 3, 4);
  p.life = IntField(b, 10, 3);
  // Sister is not taken from record B, so every tool put in gets 1.
  p.sister = 1;
  p.length = RealField(b, 20, 8);
  p.radius = RealField(b, 29, 8);
  pockets_[pocket] = p;
  return SimResult::Ok();
}

// An empty pocket fails as a usage error before anything is sent; only a bare "R TD  " answer
// empties the pocket, and "M MEF " keeps it.
SimResult SimLsv2Magazine::TakeOut(int pocket) {
  auto it = pockets_.find(pocket);
  if (it == pockets_.end())
    return SimResult::Fail(kExitUsage, "Lomme " + std::to_string(pocket) + " er tom");
  std::string answer;
  SimResult r = link_.Send("M ME  " + SimRecordA(pocket, it->second));
  if (r.ok()) r = link_.Receive(answer, kReplyWait);
  if (!r.ok()) return r;
  if (answer == "M MEF ") {
    notes_.push_back("utlasting ble avvist");
    return SimResult::Ok();
  }
  if (answer != "R TD  ")
    return SimResult::Fail(kExitLineError, "Ventet R TD, fikk " + VisibleText(answer));
  pockets_.erase(it);
  return SimResult::Ok();
}

// The first pocket, in pocket-number order, matching both tool and sister is offered as record A.
// The PC's "TDTD  " empties it, while any other answer is noted and the pocket is kept; with no
// match the PC gets "R NT  ".
SimResult SimLsv2Magazine::HandOut(const std::string& text) {
  // "M ME  " tool (4) "00 " sister (2) " ".
  const int tool = IntField(text, 6, 4), sister = IntField(text, 13, 2);
  for (auto it = pockets_.begin(); it != pockets_.end(); ++it) {
    if (it->second.tool != tool || it->second.sister != sister) continue;
    std::string answer;
    SimResult r = link_.Send("R TD  " + SimRecordA(it->first, it->second));
    if (r.ok()) r = link_.Receive(answer, kReplyWait);
    if (!r.ok()) return r;
    // Erasing is safe here because the loop returns right after, without touching it again.
    if (answer == "TDTD  ")
      pockets_.erase(it);
    else
      notes_.push_back("utlevering ble avvist: " + VisibleText(answer));
    return SimResult::Ok();
  }
  notes_.push_back("? ukjent verkt\xF8y " + std::to_string(tool) + "/" + std::to_string(sister));
  return link_.Send("R NT  ");
}

// handled becomes false only when no case matches, so that Handle can try its own telegrams.
SimResult SimLsv2Magazine::PalletTelegram(const std::string& text, bool& handled) {
  handled = true;
  auto number = [&](size_t from, size_t count) { return IntField(text, from, count); };
  // Two record-C entries go in each "R TD G"; e.g. five pockets give telegrams of 2, 2 and 1
  // entries. A bare "R TD G" always ends the list, and it is the only telegram sent for an empty
  // magazine.
  if (text == "T TD G") {
    std::string telegram = "R TD G";
    int inTelegram = 0;
    for (const auto& [pocket, p] : pockets_) {
      telegram += SimRecordC(pocket, p);
      if (++inTelegram == 2) {
        SimResult r = link_.Send(telegram);
        if (!r.ok()) return r;
        telegram = "R TD G";
        inTelegram = 0;
      }
    }
    if (inTelegram > 0) {
      SimResult r = link_.Send(telegram);
      if (!r.ok()) return r;
    }
    return link_.Send("R TD G");
  }
  if (text == "T TD Q") return link_.Send("R TD  ");
  // Automatic mode, its reset and the cycle start are answered with the
  // control's status.
  if (text == "M AU  " || text == "M CN  " || text.starts_with("M CS  "))
    return link_.Send(options_.link.status);
  if (text == "T TP  ") return link_.Send("R TP  ");
  // The take-back "R DT I2" goes out once, before "M MS E", on the release whose count equals
  // takeBackAtRelease.
  if (text == "M MS  ") {
    if (++releases_ == options_.takeBackAtRelease) {
      SimResult r = link_.Send("R DT I2");
      if (!r.ok()) return r;
    }
    return link_.Send("M MS E");
  }
  // The place comes from two digits after the head. Place 99 ends the reading and gets no answer;
  // any other place loads its chip into the reader, so the station answers for the tool there.
  if (text.starts_with("T NT  ")) {
    const int place = number(6, 2);
    if (place == 99) return SimResult::Ok();  // the reading is over
    atReader_ = place;
    if (options_.reader) options_.reader->SetChip(options_.placeChips[place]);
    return link_.Send("R NT  " + ZeroPadInt(place, 2));
  }
  // Pocket at 6, place at 8. The pocket is emptied until record D arrives.
  if (text.starts_with("M MB A") || text.starts_with("M ME A") || text.starts_with("M MU A")) {
    const int pocket = number(6, 2), place = number(8, 2);
    // The tools of the pocket and the place change places with their
    // chips; the pocket's data come with the PC's record D.
    pockets_.erase(pocket);
    std::swap(options_.pocketChips[pocket], options_.placeChips[place]);
    return link_.Send("TDTD  ");
  }
  if (text.starts_with("R TD G")) {
    // Record D: pocket, tool (6), "0", life (3), "0", life (3), L, R, L2,
    // R2 (8 each, thousandths), "0000", sister (2), flags (2).
    const std::string d = text.substr(6);
    const int pocket = IntField(d, 0, 2);
    SimPocket p;
    p.tool = IntField(d, 2, 6);
    p.life = IntField(d, 9, 3);
    // Fields are eight digits in thousandths, e.g. "00012500" gives 12.5; tool 0 empties the
    // pocket instead of filling it.
    p.length = IntField(d, 16, 8) / 1000.0;
    p.radius = IntField(d, 24, 8) / 1000.0;
    p.sister = IntField(d, 52, 2);
    if (p.tool == 0)
      pockets_.erase(pocket);
    else
      pockets_[pocket] = p;
    return link_.Send("R TD E");
  }
  if (text.starts_with("M BZ  ")) {
    atReader_ = number(6, 2);
    if (options_.reader) options_.reader->SetChip(options_.placeChips[atReader_]);
    return link_.Send("M BZ E");
  }
  // Stores the reader's chip, possibly changed by station writes, back to the current place; it
  // needs a place chosen first (atReader_ >= 1), and nothing is sent back.
  if (text == "TDBZ") {
    if (options_.reader && atReader_ >= 1) options_.placeChips[atReader_] = options_.reader->Chip();
    return SimResult::Ok();
  }
  handled = false;
  return SimResult::Ok();
}

// "T TD  " lists every pocket as record A, then ends with a bare "R TD  ". Unknown telegrams are
// noted but not answered, so serving goes on.
SimResult SimLsv2Magazine::Handle(const std::string& text) {
  bool handled = false;
  SimResult pallet = PalletTelegram(text, handled);
  if (handled) return pallet;
  if (text == "T TD  ") {
    for (const auto& [pocket, p] : pockets_) {
      SimResult r = link_.Send("R TD  " + SimRecordA(pocket, p));
      if (!r.ok()) return r;
    }
    return link_.Send("R TD  ");
  }
  if (text.starts_with("M ME  ")) return HandOut(text);
  notes_.push_back("? " + VisibleText(text));
  return SimResult::Ok();
}

// "send" text is rejected when the notation does not translate or leaves nothing. Every other verb
// needs a non-negative number, even pallet and takeback, which ignore it; in and out take pockets
// 1..100.
SimResult SimLsv2Magazine::Event(const std::string& event) {
  // "send TEXT": a telegram of the control's own, in bracket notation.
  if (event.starts_with("send ")) {
    std::string text = event.substr(5);
    if (!TranslateNotation(text) || text.empty())
      return SimResult::Fail(kExitUsage, "Ugyldig hendelse: " + event);
    return link_.Send(text);
  }
  std::istringstream words(event);
  std::string verb;
  int n = 0;
  if (!(words >> verb >> n) || n < 0)
    return SimResult::Fail(kExitUsage, "Ugyldig hendelse: " + event);
  if (verb == "in" && n >= 1 && n <= 100) return PutIn(n);
  if (verb == "out" && n >= 1 && n <= 100) return TakeOut(n);
  if (verb == "pallet") return link_.Send("R DT I1");
  if (verb == "takeback") return link_.Send("R DT I2");
  if (verb == "wait") {
    // The control keeps answering the PC meanwhile.
    const auto end = std::chrono::steady_clock::now() + ms(n);
    for (;;) {
      const auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now());
      if (left <= ms(0)) return SimResult::Ok();
      std::string text;
      SimResult r = link_.Receive(text, left);
      // A receive time-out means the wait is over and counts as success; any other error ends the
      // run.
      if (!r.ok()) return r.code == kExitTimeout ? SimResult::Ok() : r;
      if (!(r = Handle(text)).ok()) return r;
    }
  }
  return SimResult::Fail(kExitUsage, "Ugyldig hendelse: " + event);
}

// Events run first in order, and the first failure stops everything. Until anything has happened
// the wait is timeout, and a time-out then is returned as failure; once there was an event or a
// telegram, idle silence ends the run successfully.
SimResult SimLsv2Magazine::Run(ms idle, ms timeout) {
  for (const std::string& event : options_.events) {
    SimResult r = Event(event);
    if (!r.ok()) return r;
  }
  bool any = !options_.events.empty();
  for (;;) {
    std::string text;
    SimResult r = link_.Receive(text, any ? idle : timeout);
    if (!r.ok()) return any && r.code == kExitTimeout ? SimResult::Ok() : r;
    any = true;
    if (!(r = Handle(text)).ok()) return r;
  }
}

SimResult RunLsv2Magazine(SerialLine& line, const std::vector<std::string>& words, ms timeout,
                          const std::atomic<bool>* cancel) {
  Lsv2MagazineOptions options;
  std::string magazineFile, chipFile, bilzPty;
  ms idle{2000};
  // words[0] is skipped, and every option takes a value, so a missing value or a bad --idle number
  // is reported as an unknown option.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (i + 1 >= words.size()) return SimResult::Fail(kExitUsage, "Ukjent valg for lsv2mag: " + w);
    const std::string& v = words[++i];
    int n = 0;
    if (w == "--magazine") {
      magazineFile = v;
    } else if (w == "--chip") {
      chipFile = v;
    } else if (w == "--bilz-pty") {
      bilzPty = v;
    } else if (w == "--place-chip" || w == "--pocket-chip") {
      // N:FILE, the chip of the tool on pallet place N or in pocket N.
      const size_t colon = v.find(':');
      std::string image;
      // Places range over 1..12 and pockets over 1..100; the image is read through ReadChipFile's
      // size check.
      if (colon == std::string::npos || !ParseIntText(v.substr(0, colon), n) || n < 1 ||
          n > (w == "--place-chip" ? 12 : 100) || !ReadChipFile(v.substr(colon + 1), image))
        return SimResult::Fail(kExitUsage, "Ugyldig verdi for " + w + ": " + v);
      (w == "--place-chip" ? options.placeChips : options.pocketChips)[n] = image;
    } else if (w == "--event") {
      options.events.push_back(v);
    } else if (w == "--log") {
      options.link.logFile = v;
    } else if (w == "--wire") {
      options.link.wireFile = v;
    } else if (w == "--idle" && ParseIntText(v, n) && n >= 0) {
      idle = ms(n);
    } else {
      return SimResult::Fail(kExitUsage, "Ukjent valg for lsv2mag: " + w);
    }
  }
  if (magazineFile.empty()) return SimResult::Fail(kExitUsage, "lsv2mag trenger --magazine FIL");
  std::map<int, SimPocket> pockets;
  std::string error;
  if (!ReadMagazineFile(magazineFile, pockets, error)) return SimResult::Fail(kExitUsage, error);
  std::string chip;
  if (!chipFile.empty()) {
    std::ifstream in(chipFile, std::ios::binary);
    // Reads up to the first NUL byte or the end of the file; a file that is missing leaves chip
    // empty.
    std::getline(in, chip, '\0');
    if (chip.size() > kBilzChipSize)
      return SimResult::Fail(
          kExitUsage, "Brikkefilen er lengre enn " + std::to_string(kBilzChipSize) + " tegn");
  }
  // The chip station on a terminal of its own, as the machine's settings
  // name it.
  PtyLink pty;
  std::unique_ptr<SerialLine> bilzLine;
  std::unique_ptr<SimChipReader> reader;
  if (!bilzPty.empty()) {
    if (!pty.Create(bilzPty, error) || !(bilzLine = pty.MachineLine(error)))
      return SimResult::Fail(kExitLineError, error);
    reader = std::make_unique<SimChipReader>(*bilzLine, chip, cancel);
  }
  // May be null when no --bilz-pty was given; PalletTelegram checks for this before each use.
  options.reader = reader.get();
  SimLsv2Magazine magazine(line, std::move(pockets), options, cancel);
  SimResult r = magazine.Run(idle, timeout);
  for (const std::string& note : magazine.Notes())
    std::fprintf(stderr, "tavo-sim: %s\n", AnsiToUtf8(note).c_str());
  // The magazine is written even after a failed run, so pocket changes made before the failure are
  // kept; a write failure only replaces a success.
  if (!WriteMagazineFile(magazineFile, magazine.Pockets()) && r.ok())
    r = SimResult::Fail(kExitLineError, "Kan ikke skrive " + magazineFile);
  if (reader && !chipFile.empty()) {
    std::ofstream out(chipFile, std::ios::binary | std::ios::trunc);
    out << reader->Chip();
  }
  // Stops and joins the reader thread here, while the terminal it reads is still open.
  reader.reset();
  return r;
}

}  // namespace tavo::sim
