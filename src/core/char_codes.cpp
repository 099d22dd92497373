#include "char_codes.h"

#include <bit>

#include "win1252.h"

namespace tavo {
namespace {

// Sent for a character that has no code; received for a byte that is no code.
constexpr unsigned char kNoIsoChar = '?';
constexpr unsigned char kNoEiaCode = 0x2A;
constexpr unsigned char kNoEiaChar = '*';

struct EiaCode {
  unsigned char ch;
  unsigned char code;
  // False for a character that shares its code with another one and is not
  // what that code decodes to.
  bool decodes = true;
};

// Characters that have an EIA code. Lower-case letters have none.
// clang-format off
constexpr EiaCode kEiaCodes[] = {
    {'0', 0x20}, {'1', 0x01}, {'2', 0x02}, {'3', 0x13}, {'4', 0x04},
    {'5', 0x15}, {'6', 0x16}, {'7', 0x07}, {'8', 0x08}, {'9', 0x19},
    {'A', 0x61}, {'B', 0x62}, {'C', 0x73}, {'D', 0x64}, {'E', 0x75}, {'F', 0x76}, {'G', 0x67},
    {'H', 0x68}, {'I', 0x79}, {'J', 0x51}, {'K', 0x52}, {'L', 0x43}, {'M', 0x54}, {'N', 0x45},
    {'O', 0x46}, {'P', 0x57}, {'Q', 0x58}, {'R', 0x49}, {'S', 0x32}, {'T', 0x23}, {'U', 0x34},
    {'V', 0x25}, {'W', 0x26}, {'X', 0x37}, {'Y', 0x38}, {'Z', 0x29},
    {'%', 0x0B}, {'(', 0x1A}, {')', 0x4A}, {'*', 0x2A}, {',', 0x3B}, {'+', 0x70}, {'.', 0x6B},
    {'-', 0x40}, {'!', 0x7C}, {'[', 0x5B}, {']', 0x5D}, {'/', 0x31}, {'"', 0x7A},
    {' ', 0x3E}, {'$', 0x3E, false},
    {'@', 0x6D}, {'\\', 0x6D, false},
    {0x00, 0x00},  // NUL
    {'\r', 0x80},
    {0x11, 0x11}, {0x12, 0x12}, {0x13, 0x93}, {0x14, 0x14},  // DC1..DC4
    {0x7F, 0x7F},  // DEL
};
// clang-format on

// Codes that decode to a character although nothing encodes to them.
constexpr EiaCode kEiaDecodeOnly[] = {{' ', 0x10}};

constexpr CodeTable Filled(unsigned char value) {
  CodeTable t{};
  for (auto& e : t)
    e = value;
  return t;
}

constexpr CodeTable MakeIdentity() {
  CodeTable t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<unsigned char>(i);
  return t;
}

constexpr CodeTable MakeClearBit7() {
  CodeTable t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<unsigned char>(i & 0x7F);
  return t;
}

// Seven-bit characters get bit 7 set when that makes the number of 1 bits
// even; eight-bit characters cannot be sent.
constexpr CodeTable MakeToIso() {
  CodeTable t = Filled(kNoIsoChar);
  for (unsigned i = 0; i < 128; ++i)
    t[i] = static_cast<unsigned char>(i | ((std::popcount(i) & 1) ? 0x80 : 0));
  return t;
}

constexpr CodeTable kToIso = MakeToIso();

// A byte with odd parity is a transmission error.
constexpr CodeTable MakeFromIso() {
  CodeTable t = Filled(kNoIsoChar);
  for (int i = 0; i < 128; ++i)
    t[kToIso[i]] = static_cast<unsigned char>(i);
  return t;
}

// Some controls take DC3 (XOFF) only as the plain byte 19.
constexpr CodeTable MakeToSoftIso() {
  CodeTable t = kToIso;
  t[0x13] = 0x13;
  return t;
}

constexpr CodeTable MakeToEia() {
  CodeTable t = Filled(kNoEiaCode);
  for (const auto& e : kEiaCodes)
    t[e.ch] = e.code;
  return t;
}

constexpr CodeTable MakeFromEia() {
  CodeTable t = Filled(kNoEiaChar);
  for (const auto& e : kEiaCodes)
    if (e.decodes) t[e.code] = e.ch;
  for (const auto& e : kEiaDecodeOnly)
    t[e.code] = e.ch;
  return t;
}

constexpr std::array<bool, 256> MakeIsEiaCode() {
  std::array<bool, 256> t{};
  for (const auto& e : kEiaCodes)
    t[e.code] = true;
  for (const auto& e : kEiaDecodeOnly)
    t[e.code] = true;
  return t;
}

constexpr CodeTable kFromEia = MakeFromEia();
constexpr std::array<bool, 256> kIsEiaCode = MakeIsEiaCode();

// For machines that may send either code: EIA codes have odd parity and ISO
// characters even parity, so the two only meet where they mean the same.
constexpr CodeTable MakeFromEiaOrIso() {
  CodeTable t{};
  for (int i = 0; i < 256; ++i)
    t[i] = kIsEiaCode[i] ? kFromEia[i] : static_cast<unsigned char>(i & 0x7F);
  return t;
}

// Every code decodes to exactly one character: a code shared by two
// characters must be marked on all but one of them.
constexpr bool EiaCodesAreUnambiguous() {
  for (const auto& a : kEiaCodes) {
    int decoders = 0;
    for (const auto& b : kEiaCodes)
      if (b.code == a.code && b.decodes) ++decoders;
    for (const auto& b : kEiaDecodeOnly)
      if (b.code == a.code) ++decoders;
    if (decoders != 1) return false;
  }
  return true;
}
static_assert(EiaCodesAreUnambiguous());

constexpr CodeTable kIdentity = MakeIdentity();
constexpr CodeTable kClearBit7 = MakeClearBit7();
constexpr CodeTable kFromIso = MakeFromIso();
constexpr CodeTable kToSoftIso = MakeToSoftIso();
constexpr CodeTable kToEia = MakeToEia();
constexpr CodeTable kFromEiaOrIso = MakeFromEiaOrIso();

// Indexed by code type number: ASCII, ISO, EIA, SOFTISO, ISOEIA, EIAISO,
// ASCIIISO, ISOASCII.
constexpr const CodeTable* kToMachine[kCodeTypeCount] = {
    &kIdentity, &kToIso, &kToEia, &kToSoftIso, &kToIso, &kToEia, &kIdentity, &kToIso,
};
constexpr const CodeTable* kFromMachine[kCodeTypeCount] = {
    &kIdentity,     &kFromIso,      &kFromEia,   &kClearBit7,
    &kFromEiaOrIso, &kFromEiaOrIso, &kClearBit7, &kClearBit7,
};

struct CodeName {
  std::string_view name;
  int type;
};
constexpr CodeName kCodeNames[] = {
    {"ASCII", kCodeAscii},       {"ISO", kCodeIso},           {"EIA", kCodeEia},
    {"SOFTISO", kCodeSoftIso},   {"ISOEIA", kCodeIsoEia},     {"EIAISO", kCodeEiaIso},
    {"ASCIIISO", kCodeAsciiIso}, {"ISOASCII", kCodeIsoAscii},
};

constexpr bool ValidType(int type) {
  return type >= 0 && type < kCodeTypeCount;
}

}  // namespace

int CodeType(std::string_view name) {
  for (const auto& c : kCodeNames)
    if (SameText(name, c.name)) return c.type;
  return kCodeIso;
}

const CodeTable& ToMachineTable(int type) {
  return ValidType(type) ? *kToMachine[type] : kIdentity;
}

const CodeTable& FromMachineTable(int type) {
  return ValidType(type) ? *kFromMachine[type] : kIdentity;
}

void ApplyCodeTable(const CodeTable& table, char* data, std::size_t n) {
  auto* p = reinterpret_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i)
    p[i] = table[p[i]];
}

void ConvertToMachine(int type, char* data, std::size_t n) {
  ApplyCodeTable(ToMachineTable(type), data, n);
}

void ConvertFromMachine(int type, char* data, std::size_t n) {
  ApplyCodeTable(FromMachineTable(type), data, n);
}

CodeTable RecodeTable(int fromType, int toType) {
  const CodeTable& from = FromMachineTable(fromType);
  const CodeTable& to = ToMachineTable(toType);
  CodeTable t{};
  for (int i = 0; i < 256; ++i)
    t[i] = to[from[i]];
  return t;
}

}  // namespace tavo
