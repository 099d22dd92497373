/*
 * Talks to a Balluff read/write head over a LineIo line, and packs fixture numbers into the text
 * kept on its code tags. Every command is sent with an XOR check byte (BCC) appended; Read and
 * Write first select the head with "H1", send a command with a four-digit address and length,
 * expect ACK followed by '0', and then exchange a data block that starts with STX. A NAK carries
 * an error code that is turned into text; a NAK or a reply that is neither ACK nor NAK makes the
 * head resynchronise by draining the line, sending "Q", draining again and pausing. The public
 * calls return an empty string on success and the error text otherwise, and each Read or Write
 * ends the traffic line of report_.
 */
#include "links/balluff_head.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/text_format.h"

namespace tavo {
namespace {

constexpr unsigned char kAck = 0x06, kNak = 0x15, kStx = 0x02;
const char kNotOpen[] = "Com-port ikke \xE5pen";
const char kWriteFailed[] = "Feil med skriving til com-port";

// Pads on the left with zeros up to width but never cuts, so Digits(42, 4) is "0042" and
// Digits(123456, 4) stays "123456" for the caller to reject.
std::string Digits(long value, int width) {
  std::string s = std::to_string(value);
  return std::string(s.size() < static_cast<size_t>(width) ? width - s.size() : 0, '0') + s;
}

// Text that does not parse as a number counts as 0.
long NumberOr0(std::string_view text) {
  int v = 0;
  return ParseIntText(std::string(text), v) ? v : 0;
}

}  // namespace

std::string BalluffErrorText(unsigned char code) {
  switch (code) {
    case '1':
      return "No code tag present";
    case '2':
      return "Read error";
    case '3':
      return "Read aborted, since the code tag was removed";
    case '4':
      return "Write error";
    case '5':
      return "Writing aborted, since the code tag was removed";
    case '6':
      return "Interface error";
    case '7':
      return "Telegram format error";
    case '8':
      return "BCC error, the transmitted BCC is wrong";
    case '9':
      return "Cable break, Codetag present LED flashes connected";
    case 'A':
      return "New command not possible, since a read command is already in process";
    case 'B':
      return "New command not possible, since a write command is already in process";
    case 'C':
      return "New command not possible, since a head select is already in process";
  }
  return "Udefinert feil: " + std::string(1, static_cast<char>(code));
}

// XOR of every byte: "H1" gives 0x48 ^ 0x31 = 0x79.
unsigned char BalluffBcc(std::string_view text) {
  unsigned char bcc = 0;
  for (char c : text)
    bcc ^= static_cast<unsigned char>(c);
  return bcc;
}

// The chip text is 8 + 2 + 5 = 15 digits followed by their BCC as two upper-case hex characters,
// 17 characters in all; identity 1234, individual 5, status 0 give "000012340500000" and then the
// hex.
bool FixtureToChipText(long identity, long individual, long status, std::string& text,
                       std::string& error) {
  struct Field {
    const char* name;
    long value;
    int width;
  } fields[] = {
      {"Identnummer", identity, 8}, {"Individnummer", individual, 2}, {"Status", status, 5}};
  text.clear();
  for (const Field& f : fields) {
    std::string digits = Digits(f.value, f.width);
    // A value that does not fit is refused, never cut to another value.
    if (f.value < 0 || digits.size() > static_cast<size_t>(f.width)) {
      error = std::string(f.name) + " " + std::to_string(f.value) + " f\xE5r ikke plass i " +
              std::to_string(f.width) + " siffer";
      return false;
    }
    text += digits;
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", BalluffBcc(text));
  text += hex;
  error.clear();
  return true;
}

void ChipTextToFixture(std::string_view text, long& identity, long& individual, long& status) {
  auto field = [&](size_t from, size_t n) {
    // A field starting past the end of a short text reads as 0; one that starts inside it reads
    // what is left.
    return from < text.size() ? NumberOr0(text.substr(from, n)) : 0;
  };
  identity = field(0, 8);
  individual = field(8, 2);
  status = field(10, 5);
}

bool BalluffHead::Start(LineIo* line, bool drain) {
  line_ = line;
  // Draining drops bytes left on the line from before, so the first reply read is the answer to
  // the first command.
  if (drain && Usable()) Drain();
  return Usable();
}

void BalluffHead::Pause(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Sleeping in 20 ms steps lets a line that has stopped end the pause early.
  while (!(line_ && line_->Stopped()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool BalluffHead::Put(std::string_view bytes) {
  return line_ && line_->Send(bytes, false);
}

bool BalluffHead::Send(std::string_view command) {
  std::string bytes(command);
  // The check byte goes on raw, as one byte, unlike the hex text of FixtureToChipText.
  bytes.push_back(static_cast<char>(BalluffBcc(command)));
  return Put(bytes);
}

void BalluffHead::Drain() {
  // A head that keeps talking is not listened to for ever.
  if (!line_) return;
  unsigned char b = 0;
  // At most kMaxRead bytes are thrown away, and the first poll that finds nothing ends the drain.
  for (int n = 0; n < kMaxRead && !line_->Stopped(); ++n)
    if (!line_->PollByte(b)) break;
}

void BalluffHead::Resync() {
  Drain();
  Send("Q");
  Drain();
  Pause(resyncPauseMs);
}

std::string BalluffHead::Response() {
  if (!line_) return kNotOpen;
  unsigned char b = 0;
  if (line_->ReadByte(false, b)) {
    if (b == kAck) {
      // Only ACK followed by '0' counts as success; an ACK followed by anything else is an error
      // without a resync.
      if (line_->ReadByte(false, b) && b == '0') return {};
      return "Feil Balluff ACK-respons";
    }
    if (b == kNak) {
      std::string error = line_->ReadByte(false, b) ? BalluffErrorText(b) : "Feil med Balluff-NAK";
      Resync();
      return error;
    }
  }
  Resync();
  return "Feil med Balluff respons";
}

void BalluffHead::HeadSelect() {
  // The reply to the head select is read only to clear it from the line; its error is not passed
  // on, and the pause follows whether or not the send worked.
  if (Send("H1")) Response();
  Pause(headSelectPauseMs);
}

std::string BalluffHead::Write(int address, std::string_view data) {
  if (!Usable()) return kNotOpen;
  // Address and length each travel as four digits, so both are kept at most 9999: address 5 with 5
  // bytes sends "W00050005" plus its BCC.
  if (address < 0 || address > 9999 || data.size() > 9999) return "Ugyldig adresse eller lengde";
  HeadSelect();
  std::string error;
  if (!Send("W" + Digits(address, 4) + Digits(static_cast<long>(data.size()), 4))) {
    error = kWriteFailed;
  } else {
    error = Response();
    if (error.empty()) {
      // The block is sent through Send, so its BCC covers the STX as well as the data.
      std::string block = std::string(1, static_cast<char>(kStx)) + std::string(data);
      error = Send(block) ? Response() : kWriteFailed;
    }
  }
  report_.EndTrafficLine();
  return error;
}

std::string BalluffHead::Read(int address, int count, std::string& data) {
  data.clear();
  if (!Usable()) return kNotOpen;
  if (address < 0 || address > 9999 || count < 1 || count > kMaxRead)
    return "Ugyldig adresse eller lengde";
  HeadSelect();
  std::string error;
  if (!Send("R" + Digits(address, 4) + Digits(count, 4))) {
    error = kWriteFailed;
  } else {
    error = Response();
  }
  if (error.empty()) {
    // The bare STX goes out without a BCC; the head then answers with count data bytes and one BCC
    // byte computed over the data alone.
    if (!Put(std::string(1, static_cast<char>(kStx)))) {
      error = kWriteFailed;
    } else {
      std::string got;
      unsigned char b = 0;
      while (got.size() < static_cast<size_t>(count) && line_->ReadByte(false, b))
        got.push_back(static_cast<char>(b));
      if (got.size() < static_cast<size_t>(count))
        error = "Lesing av brikke avbrutt";
      else if (!line_->ReadByte(false, b) || b != BalluffBcc(got))
        error = "Feil BCC fra Balluff";
      else
        data = std::move(got);
    }
  }
  report_.EndTrafficLine();
  return error;
}

std::string BalluffHead::Test(std::string& text) {
  text.clear();
  if (!Usable()) return kNotOpen;
  std::string saved;
  // The bytes at address 5 are read first so that they can be written back whatever happens to the
  // test.
  std::string error = Read(5, 5, saved);
  if (!error.empty()) return error;
  error = Write(5, "12345");
  if (error.empty()) error = Read(5, 5, text);
  // The tool number and edge columns live there: they go back as they were.
  std::string restored = Write(5, saved);
  // The error of the restoring write is returned only when the test itself went well, so an
  // earlier error is the one reported.
  if (error.empty()) error = restored;
  return error;
}

}  // namespace tavo
