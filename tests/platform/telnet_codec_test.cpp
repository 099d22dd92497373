/*
 * Tests the Telnet codec. The Decoder must split a byte stream into data, option negotiations and
 * subnegotiations however the stream is cut, and AppendEscaped must double 0xFF under an output
 * size limit. The command builders must produce whole IAC sequences, and a random round trip
 * checks that escaping and then decoding gives back every byte.
 */
#include "platform/telnet_codec.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavo::telnet {
namespace {

// Builds a byte string from ints, so cases can spell 255 and the protocol constants directly.
std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// What a decoder makes of a stream fed in pieces of the given size: the
// data, and the events in the order they came, as text.
struct Decoded {
  std::string data;
  std::vector<std::string> events;
};

// Each Decode call takes used bytes of input, appends got data bytes to out and may report one
// event; the inner loop calls again on what is left of the chunk, while state across chunk
// boundaries stays in the one decoder.
Decoded DecodeInPieces(const std::string& stream, size_t piece) {
  Decoder decoder;
  Decoded result;
  for (size_t at = 0; at < stream.size(); at += piece) {
    std::string chunk = stream.substr(at, piece);
    auto in = reinterpret_cast<const unsigned char*>(chunk.data());
    size_t left = chunk.size();
    while (left > 0) {
      // As many bytes of room as input remains: escapes and commands only shrink the data.
      std::vector<unsigned char> out(left);
      size_t got = 0;
      Event event;
      size_t used = decoder.Decode(in, left, out.data(), got, event);
      result.data.append(reinterpret_cast<const char*>(out.data()), got);
      if (event.kind == Event::Kind::kOption)
        result.events.push_back("opt " + std::to_string(event.verb) + " " +
                                std::to_string(event.option));
      if (event.kind == Event::Kind::kSubnegotiation) {
        std::string text = "sb " + std::to_string(event.option) + ":";
        for (unsigned char c : event.payload)
          text += " " + std::to_string(c);
        result.events.push_back(text);
      }
      in += used;
      left -= used;
    }
  }
  return result;
}

struct DecodeCase {
  const char* what;
  std::string stream;
  std::string data;
  std::vector<std::string> events;
};

TEST(TelnetDecoder, SplitsDataAndCommandsWhereverTheStreamIsCut) {
  const std::vector<DecodeCase> cases = {
      {"plain data", "G1 X10\r\n", "G1 X10\r\n", {}},
      {"doubled 0xFF is one data byte",
       S({'a', 255, 255, 'b', 255, 255, 255, 255}),
       S({'a', 255, 'b', 255, 255}),
       {}},
      {"negotiation between data", S({'a', 255, kDo, kComPort, 'b'}), "ab", {"opt 253 44"}},
      {"every verb",
       S({255, kWill, 0, 255, kWont, 3, 255, kDo, 1, 255, kDont, 44}),
       "",
       {"opt 251 0", "opt 252 3", "opt 253 1", "opt 254 44"}},
      {"subnegotiation with an escaped 0xFF in its value",
       S({'x', 255, kSb, kComPort, 101, 0, 0, 255, 255, 255, kSe, 'y'}),
       "xy",
       {"sb 44: 101 0 0 255"}},
      {"NOP and other commands carry nothing", S({'a', 255, kNop, 'b', 255, 249, 'c'}), "abc", {}},
      {"a command inside a subnegotiation breaks it off",
       S({255, kSb, kComPort, 107, 255, kDo, kBinary, 'z'}),
       "z",
       {"opt 253 0"}},
      {"two subnegotiations back to back",
       S({255, kSb, kComPort, 107, 0x30, 255, kSe, 255, kSb, kComPort, 106, 0x08, 255, kSe}),
       "",
       {"sb 44: 107 48", "sb 44: 106 8"}},
  };
  for (const DecodeCase& c : cases) {
    // Pieces of 1, 2, 3 and 7 bytes cut inside IAC pairs, negotiations and subnegotiations; the
    // whole stream is the uncut case.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.stream.size()}) {
      // The max keeps a piece of zero, which would never advance at, out of the loop.
      Decoded d = DecodeInPieces(c.stream, std::max<size_t>(piece, 1));
      EXPECT_EQ(d.data, c.data) << c.what << ", pieces of " << piece;
      EXPECT_EQ(d.events, c.events) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(TelnetDecoder, KeepsALongSubnegotiationBoundedAndGoesOnAfterIt) {
  std::string stream = S({255, kSb, kComPort});
  stream += std::string(100000, 'q');
  stream += S({255, kSe, 'd'});
  // Of the 100000 payload bytes only kMaxSubnegotiation are kept and the rest is dropped, yet the
  // 'd' after IAC SE still comes out as data.
  Decoded d = DecodeInPieces(stream, 4096);
  ASSERT_EQ(d.events.size(), 1u);
  // "sb 44:" and one " 113" per byte kept.
  EXPECT_EQ(d.events[0].size(), std::string("sb 44:").size() + 4 * Decoder::kMaxSubnegotiation);
  EXPECT_EQ(d.data, "d");
}

TEST(TelnetEncoder, DoublesEach0xFFAndNeverSplitsAPairAtTheLimit) {
  const std::string data = S({'a', 255, 'b', 255, 255});
  std::string out;
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  // The last argument bounds the size of out; the return counts input bytes taken, here all five
  // for eight bytes written.
  EXPECT_EQ(AppendEscaped(out, in, data.size(), 100), data.size());
  EXPECT_EQ(out, S({'a', 255, 255, 'b', 255, 255, 255, 255}));

  // Room for "a" and one byte more: the 0xFF would not fit whole.
  out.clear();
  // 'a' fits, but the 0xFF pair would bring out to 3 bytes against a bound of 2, so AppendEscaped
  // stops after 1 input byte.
  EXPECT_EQ(AppendEscaped(out, in, data.size(), 2), 1u);
  EXPECT_EQ(out, "a");
  out.clear();
  // With a bound of 3, 'a' and the pair make 3 bytes; 'b' would make 4, so 2 input bytes are
  // taken.
  EXPECT_EQ(AppendEscaped(out, in, data.size(), 3), 2u);
  EXPECT_EQ(out, S({'a', 255, 255}));
  // A full queue takes nothing.
  EXPECT_EQ(AppendEscaped(out, in, data.size(), 3), 0u);
}

TEST(TelnetEncoder, BuildsComPortCommandsWithTheirValueEscaped) {
  // 4800 is 0x12C0, sent as four big-endian bytes 0, 0, 0x12, 0xC0 after command byte 1.
  EXPECT_EQ(ComPortCommandBytes(kSetBaudRate, BaudValue(4800)),
            S({255, kSb, kComPort, 1, 0, 0, 0x12, 0xC0, 255, kSe}));
  // 16 777 215 baud: three 0xFF bytes in the value, each doubled.
  EXPECT_EQ(ComPortCommandBytes(kSetBaudRate, BaudValue(0x00FFFFFF)),
            S({255, kSb, kComPort, 1, 0, 255, 255, 255, 255, 255, 255, 255, kSe}));
  EXPECT_EQ(ComPortCommandBytes(kPurgeData, S({kPurgeBoth})),
            S({255, kSb, kComPort, 12, 3, 255, kSe}));
  EXPECT_EQ(Negotiation(kWill, kComPort), S({255, kWill, kComPort}));
  EXPECT_STREQ(CommandName(kSetModemStateMask), "SET-MODEMSTATE-MASK");
}

TEST(TelnetCodec, EveryByteValueSurvivesEncodingAndDecoding) {
  std::mt19937 random(31);
  std::string data;
  for (int i = 0; i < 256; ++i)
    data.push_back(static_cast<char>(i));
  data += std::string(50, '\xFF');
  for (int i = 0; i < 20000; ++i)
    data.push_back(static_cast<char>(random() % 4 == 0 ? 0xFF : random() & 0xFF));
  std::string wire;
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  size_t taken = 0;
  // Each call may grow wire by up to 1000 bytes, and a doubled byte needs only 2, so every call
  // takes at least one input byte and the loop ends.
  while (taken < data.size())
    taken += AppendEscaped(wire, in + taken, data.size() - taken, wire.size() + 1000);
  // 999 is odd, so pieces end partway through doubled 0xFF pairs.
  for (size_t piece : {size_t{1}, size_t{999}, size_t{4096}}) {
    Decoded d = DecodeInPieces(wire, piece);
    EXPECT_EQ(d.data, data) << "pieces of " << piece;
    EXPECT_TRUE(d.events.empty());
  }
}

}  // namespace
}  // namespace tavo::telnet
