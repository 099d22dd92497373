#pragma once
// The telegrams of a Bilz chip station, carried by 3964R: requests to read
// or write a block of the chip, the station's answer with its status code,
// and the reaction telegram the station may send first.

#include <string>
#include <string_view>

namespace tavo {

inline const std::string kBilzReaction("\x00\x00\x00\x00\x10\x03", 6);
// Header and Bilz command before the data of an answer.
inline constexpr size_t kBilzAnswerHead = 28;

// Data bytes of a block: 64 for the data block "0", 62 for the name block
// "1"; 0 for any other block.
size_t BilzBlockLength(char block);
// A read (write false: 64 blanks) or write request for the block, the text
// blank-padded or cut to the block's length, ending with DLE ETX. "" for a
// block the station does not have.
std::string BilzRequest(char head, char block, bool write, std::string_view text);

struct BilzAnswer {
  std::string header;  // the 18-byte Bilz header of the answer
  int status = 0;
  std::string data;  // at most what the header announces and what came
};
// Reads an answer telegram (DLEs reduced, with or without the closing DLE
// ETX). False with a text for an answer too short to hold its header.
bool ParseBilzAnswer(std::string_view telegram, BilzAnswer& answer, std::string& error);

// The station's text for a status code, and whether the code means no error.
std::string BilzStatusText(int code);
bool BilzStatusOk(int code);
// As the row shows it: "B46> BRIKKE MANGLER".
std::string BilzStatusMessage(int code);

}  // namespace tavo
