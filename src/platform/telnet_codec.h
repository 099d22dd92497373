#pragma once
// The Telnet byte stream of a serial device server that speaks the COM-PORT
// option (RFC 2217): a decoder that splits received bytes into data and
// commands, and the encoders for data (0xFF doubled), option negotiation and
// COM-PORT subnegotiations. Bytes only: no socket, no clock.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo::telnet {

// Telnet commands and the options this code negotiates.
enum : unsigned char {
  kSe = 240,
  kNop = 241,
  kSb = 250,
  kWill = 251,
  kWont = 252,
  kDo = 253,
  kDont = 254,
  kIac = 255,
};
enum : unsigned char { kBinary = 0, kSuppressGoAhead = 3, kComPort = 44 };

// COM-PORT commands as the client sends them; the server answers and
// notifies with the same code plus kServerOffset.
enum ComPortCommand : unsigned char {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr unsigned char kServerOffset = 100;

// Values of SET-CONTROL.
enum Control : unsigned char {
  kOutFlowNone = 1,
  kOutFlowXonXoff = 2,
  kOutFlowHardware = 3,
  kBreakOn = 5,
  kBreakOff = 6,
  kDtrOn = 8,
  kDtrOff = 9,
  kRtsOn = 11,
  kRtsOff = 12,
  kInFlowNone = 14,
  kInFlowXonXoff = 15,
  kInFlowHardware = 16,
  kOutFlowDsr = 19,
};
// Values of SET-PARITY and PURGE-DATA.
enum : unsigned char { kParityNone = 1, kParityOdd = 2, kParityEven = 3 };
enum : unsigned char { kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3 };

// Bits of NOTIFY-LINESTATE.
enum : unsigned char {
  kLineTimeout = 0x80,
  kLineBreak = 0x10,
  kLineFraming = 0x08,
  kLineParity = 0x04,
  kLineOverrun = 0x02,
};

// What the decoder found besides data.
struct Event {
  enum class Kind { kNone, kOption, kSubnegotiation };
  Kind kind = Kind::kNone;
  unsigned char verb = 0;    // kWill, kWont, kDo or kDont (kOption)
  unsigned char option = 0;  // the option negotiated, or the subnegotiation's option
  // The subnegotiation's bytes after its option, unescaped (at most
  // kMaxSubnegotiation; a longer one is cut there).
  std::string payload;
};

// Splits a received Telnet stream into data bytes and events. Feed it bytes
// as they come, in any pieces: a command cut between two pieces continues
// with the next. Memory is bounded whatever comes.
class Decoder {
 public:
  static constexpr size_t kMaxSubnegotiation = 64;

  // Decodes from in[0..size) until an event is complete or the input is
  // used up. Data bytes are copied to out (room for at least size bytes is
  // enough: data never grows); dataOut is their count. Returns how many
  // input bytes were used; event.kind says whether one ended there.
  size_t Decode(const unsigned char* in, size_t size, unsigned char* out, size_t& dataOut,
                Event& event);
  // Forgets a command cut short (a new connection).
  void Reset();

 private:
  enum class State { kData, kIac, kVerb, kSbOption, kSbData, kSbIac };
  State state_ = State::kData;
  unsigned char verb_ = 0;
  unsigned char sbOption_ = 0;
  std::string sb_;
};

// Appends data to out with each 0xFF doubled; returns how many data bytes
// went in without out passing limit bytes (a doubled byte goes whole or not
// at all).
size_t AppendEscaped(std::string& out, const unsigned char* data, size_t size, size_t limit);
// IAC verb option.
std::string Negotiation(unsigned char verb, unsigned char option);
// IAC SB COM-PORT command value IAC SE, with 0xFF in the value doubled.
std::string ComPortCommandBytes(unsigned char command, const std::string& value);
// The value of SET-BAUDRATE: four bytes, most significant first.
std::string BaudValue(std::uint32_t baud);
// The name of a COM-PORT command for the operator ("SET-BAUDRATE").
const char* CommandName(unsigned char command);

}  // namespace tavo::telnet
