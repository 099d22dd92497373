#pragma once
// Character codes spoken on the serial line to a machine. Each machine's "Kode"
// key selects how bytes are translated on their way to the machine and back.
// All translations are 256-byte tables built at compile time, so any thread
// may use them without locking and a byte costs one table lookup.

#include <array>
#include <cstddef>
#include <string_view>

namespace tavo {

// Numbers of the code types; the number is what the rest of the system stores.
enum CodeTypeNumber : int {
  kCodeAscii = 0,     // unchanged both ways
  kCodeIso = 1,       // ISO with even parity in bit 7 both ways
  kCodeEia = 2,       // EIA (RS-244) both ways
  kCodeSoftIso = 3,   // ISO out, except DC3 without parity; bit 7 cleared in
  kCodeIsoEia = 4,    // ISO out; EIA or ISO in
  kCodeEiaIso = 5,    // EIA out; EIA or ISO in
  kCodeAsciiIso = 6,  // unchanged out; bit 7 cleared in
  kCodeIsoAscii = 7,  // ISO out; bit 7 cleared in
};
inline constexpr int kCodeTypeCount = 8;

using CodeTable = std::array<unsigned char, 256>;

// Code type number of a "Kode" value ("ASCII", "ISO", "EIA", ...). Case is
// ignored; an empty or unknown value gives ISO.
int CodeType(std::string_view name);

// Table translating bytes on their way to the machine / from the machine.
// A type outside 0..7 gives the identity table.
const CodeTable& ToMachineTable(int type);
const CodeTable& FromMachineTable(int type);

// One byte to / from the machine.
inline unsigned char ToMachine(int type, unsigned char b) {
  return ToMachineTable(type)[b];
}
inline unsigned char FromMachine(int type, unsigned char b) {
  return FromMachineTable(type)[b];
}

// Translates n bytes in place through a table.
void ApplyCodeTable(const CodeTable& table, char* data, std::size_t n);
// Translates n bytes in place to / from the machine.
void ConvertToMachine(int type, char* data, std::size_t n);
void ConvertFromMachine(int type, char* data, std::size_t n);

// One table doing FromMachine(fromType) followed by ToMachine(toType): turns
// data as received from a machine using fromType into data to send to a
// machine using toType.
CodeTable RecodeTable(int fromType, int toType);

}  // namespace tavo
