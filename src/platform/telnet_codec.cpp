/*
 * Splits a received Telnet stream into data bytes and events, and builds the outgoing bytes for
 * data, option negotiation and COM-PORT subnegotiations. Decoder keeps its parse state between
 * calls, so a command split across two reads carries on in the next call. Decode stops after each
 * finished event; the caller loops on the rest of the input. AppendEscaped doubles each 0xFF, and
 * ComPortCommandBytes uses it to wrap a command value between IAC SB and IAC SE.
 */
#include "platform/telnet_codec.h"

namespace tavo::telnet {

size_t Decoder::Decode(const unsigned char* in, size_t size, unsigned char* out, size_t& dataOut,
                       Event& event) {
  dataOut = 0;
  // The event is cleared first, so a call that ends without one reports kNone.
  event = Event{};
  size_t i = 0;
  while (i < size) {
    unsigned char b = in[i++];
    switch (state_) {
      case State::kData:
        if (b == kIac)
          state_ = State::kIac;
        else
          out[dataOut++] = b;
        break;
      case State::kIac:
        if (b == kIac) {
          // IAC IAC stands for one 0xFF data byte, so the output never holds more bytes than the
          // input.
          out[dataOut++] = b;
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::kVerb;
        } else if (b == kSb) {
          state_ = State::kSbOption;
        } else {
          state_ = State::kData;  // NOP, GA and the like carry nothing for a serial line
        }
        break;
      case State::kVerb:
        state_ = State::kData;
        event.kind = Event::Kind::kOption;
        event.verb = verb_;
        event.option = b;
        // This returns just after the option byte, so the caller gets one event per call and
        // passes the remaining bytes in again.
        return i;
      case State::kSbOption:
        sbOption_ = b;
        sb_.clear();
        state_ = b == kIac ? State::kSbIac : State::kSbData;
        break;
      case State::kSbData:
        if (b == kIac)
          state_ = State::kSbIac;
        else if (sb_.size() < kMaxSubnegotiation)
          sb_.push_back(static_cast<char>(b));
        break;
      case State::kSbIac:
        if (b == kIac) {
          if (sb_.size() < kMaxSubnegotiation) sb_.push_back(static_cast<char>(b));
          state_ = State::kSbData;
        } else if (b == kSe) {
          state_ = State::kData;
          event.kind = Event::Kind::kSubnegotiation;
          event.option = sbOption_;
          event.payload = std::move(sb_);
          // A moved-from string is valid but unspecified, so clear() makes it reliably empty.
          sb_.clear();
          return i;
        } else {
          // A command inside a subnegotiation: the peer broke it off. What
          // was collected is dropped; the command is taken as it stands.
          sb_.clear();
          state_ = State::kIac;
          // Stepping back makes the same byte be read again in the kIac state, so IAC WILL after a
          // broken subnegotiation becomes an option event.
          --i;
        }
        break;
    }
  }
  return i;
}

void Decoder::Reset() {
  state_ = State::kData;
  sb_.clear();
}

size_t AppendEscaped(std::string& out, const unsigned char* data, size_t size, size_t limit) {
  size_t i = 0;
  while (i < size && out.size() < limit) {
    // The bytes up to the next 0xFF go in one piece.
    size_t room = limit - out.size();
    size_t run = 0;
    // The run also stops at room, so plain bytes fill out exactly up to limit.
    while (run < room && i + run < size && data[i + run] != kIac)
      ++run;
    out.append(reinterpret_cast<const char*>(data + i), run);
    i += run;
    if (i < size && data[i] == kIac) {
      // With only one byte of room left and 0xFF next, the loop stops and returns the index of
      // that 0xFF, so the caller can send it later.
      if (limit - out.size() < 2) break;
      out.push_back(static_cast<char>(kIac));
      out.push_back(static_cast<char>(kIac));
      ++i;
    }
  }
  return i;
}

std::string Negotiation(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string ComPortCommandBytes(unsigned char command, const std::string& value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                  static_cast<char>(command)};
  AppendEscaped(out, reinterpret_cast<const unsigned char*>(value.data()), value.size(),
                out.size() + 2 * value.size());
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

std::string BaudValue(std::uint32_t baud) {
  // For example, 9600 is 0x00002580, which gives the bytes 00 00 25 80; each cast keeps only the
  // low 8 bits.
  return {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
          static_cast<char>(baud >> 8), static_cast<char>(baud)};
}

const char* CommandName(unsigned char command) {
  switch (command) {
    case kSignature:
      return "SIGNATURE";
    case kSetBaudRate:
      return "SET-BAUDRATE";
    case kSetDataSize:
      return "SET-DATASIZE";
    case kSetParity:
      return "SET-PARITY";
    case kSetStopSize:
      return "SET-STOPSIZE";
    case kSetControl:
      return "SET-CONTROL";
    case kNotifyLineState:
      return "NOTIFY-LINESTATE";
    case kNotifyModemState:
      return "NOTIFY-MODEMSTATE";
    case kFlowControlSuspend:
      return "FLOWCONTROL-SUSPEND";
    case kFlowControlResume:
      return "FLOWCONTROL-RESUME";
    case kSetLineStateMask:
      return "SET-LINESTATE-MASK";
    case kSetModemStateMask:
      return "SET-MODEMSTATE-MASK";
    case kPurgeData:
      return "PURGE-DATA";
    default:
      // Server codes, which are the command plus kServerOffset, match no case and come back as
      // "?".
      return "?";
  }
}

}  // namespace tavo::telnet
