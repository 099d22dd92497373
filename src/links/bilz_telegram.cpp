/*
 * Builds and reads the telegrams of a Bilz chip station. BilzRequest lays out a fixed request
 * around the block's data area, and ParseBilzAnswer cuts header, status and data out of an answer.
 * The status functions turn a code into the station's text. BilzBlockLength decides which blocks
 * exist, for the request and for the callers' length checks.
 */
#include "links/bilz_telegram.h"

namespace tavo {

size_t BilzBlockLength(char block) {
  return block == '0' ? 64 : block == '1' ? 62 : 0;
}

std::string BilzRequest(char head, char block, bool write, std::string_view text) {
  // A read always asks for 64 bytes; a write uses the block's own length. The byte pushed next is
  // half of length plus 18: 41 for a read, 40 for a write of block '1'.
  size_t length = write ? BilzBlockLength(block) : 64;
  // An unknown block gives "", which Exchange reports as an unknown block.
  if (BilzBlockLength(block) == 0) return {};
  std::string t("\x00\x00\x41\x44\x00\x00\x00", 7);
  t.push_back(static_cast<char>((length + 18) / 2));
  t.append(2, '\0');
  t += "BIAT";
  t.push_back(head);
  t += "010";
  t.push_back(block);
  t.push_back(write ? 'O' : 'I');
  t.append(3, '\0');
  t.push_back(static_cast<char>(length));
  t.append(2, '\0');
  t += "00";
  // The text is cut to length, then blank-padded: "ab" in block '0' becomes "ab" and 62 blanks.
  std::string data = write ? std::string(text.substr(0, length)) : std::string();
  data.resize(length, ' ');
  t += data;
  // DLEs in the data are not doubled here; the 3964R link does that when it sends.
  t += "\x10\x03";
  return t;
}

bool ParseBilzAnswer(std::string_view telegram, BilzAnswer& answer, std::string& error) {
  answer = BilzAnswer{};
  size_t end = telegram.size();
  // The closing DLE ETX is optional, so a telegram with or without it parses alike.
  if (end >= 2 && telegram.substr(end - 2) == "\x10\x03") end -= 2;
  if (end < kBilzAnswerHead) {
    error = "For kort svar fra Bilz-stasjonen (" + std::to_string(telegram.size()) + " tegn)";
    return false;
  }
  // The header is telegram bytes 10 to 27, so the status is byte 25 and the announced length byte
  // 23; the check above guarantees they exist.
  answer.header = std::string(telegram.substr(10, 18));
  answer.status = static_cast<unsigned char>(answer.header[15]);
  // The announced length never reaches past what came.
  size_t length = static_cast<unsigned char>(answer.header[13]);
  // Example: 64 announced but only 40 data bytes before the end gives 40 bytes of data.
  answer.data =
      std::string(telegram.substr(kBilzAnswerHead, std::min(length, end - kBilzAnswerHead)));
  error.clear();
  return true;
}

std::string BilzStatusText(int code) {
  // Codes that mean no error are caught first, so 0 and 48 to 255 never reach the switch.
  if (BilzStatusOk(code)) return "INGEN MELDING";
  switch (code) {
    case 1:
    case 18:
      return "FEIL STARTADDR";
    case 2:
      return "TOMME DATA";
    case 3:
      return "DATA OVERFLOW";
    case 4:
    case 9:
    case 10:
    case 11:
      return "KONTAKT BRIKKE";
    case 5:
      return "KONTAKT NESTE";
    case 6:
      return "UKJENT TEKST";
    case 7:
    case 8:
    case 13:
      return "FEIL SJEKKSUM";
    case 12:
    case 28:
    case 29:
    case 30:
      return "SKRIVEFEIL";
    case 14:
      return "SKRIV SISTE";
    case 15:
    case 16:
      return "FEIL BCD DATA";
    case 17:
      return "UKJENT KOMMANDO";
    case 19:
    case 20:
    case 22:
    case 26:
      return "LESEFEIL";
    case 21:
      return "FEIL DB-FORMAT";
    case 23:
      return "UKJENT KENNUNG";
    case 39:
      return "D-PORT MANGLER";
    case 41:
    case 42:
      return "OVERFORING BRIKKE";
    case 43:
      return "ADRESSEFEIL";
    case 46:
      return "BRIKKE MANGLER";
    case 47:
      return "LINJEBRUDD";
  }
  // Any code not listed, negatives included, gets this text.
  return "FORMAT FEIL";
}

bool BilzStatusOk(int code) {
  return code == 0 || (code >= 48 && code <= 255);
}

std::string BilzStatusMessage(int code) {
  return "B" + std::to_string(code) + "> " + BilzStatusText(code);
}

}  // namespace tavo
