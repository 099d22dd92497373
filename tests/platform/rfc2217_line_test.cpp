#include "platform/rfc2217_line.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_line.h"
#include "platform/telnet_codec.h"
#include "support/loopback_server.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using namespace telnet;
using test::LoopbackServer;

// Builds raw bytes from ints, so values such as 0xFF need no escapes.
std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// A COM-PORT subnegotiation as the server sends it.
std::string Notify(unsigned char code, std::string value) {
  return ComPortCommandBytes(code, value);
}

// What the client sent, decoded: the data, and its commands as text
// ("do 44", "SET-BAUDRATE 0 0 18 192").
struct Wire {
  std::string data;
  std::vector<std::string> commands;
};

Wire DecodeWire(const std::string& bytes) {
  Decoder decoder;
  Wire wire;
  auto in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  std::vector<unsigned char> out(bytes.size() + 1);
  while (left > 0) {
    size_t got = 0;
    Event event;
    // Each call returns how many input bytes it used, puts decoded data in out with its count in
    // got, and fills event when a command ends.
    size_t used = decoder.Decode(in, left, out.data(), got, event);
    wire.data.append(reinterpret_cast<const char*>(out.data()), got);
    // Options print as verb and number, such as "do 44"; subnegotiations print as the command's
    // name followed by each payload byte in decimal.
    if (event.kind == Event::Kind::kOption) {
      const char* verb = event.verb == kWill   ? "will"
                         : event.verb == kWont ? "wont"
                         : event.verb == kDo   ? "do"
                                               : "dont";
      wire.commands.push_back(std::string(verb) + " " + std::to_string(event.option));
    } else if (event.kind == Event::Kind::kSubnegotiation && !event.payload.empty()) {
      std::string text = CommandName(static_cast<unsigned char>(event.payload[0]));
      for (size_t i = 1; i < event.payload.size(); ++i)
        text += " " + std::to_string(static_cast<unsigned char>(event.payload[i]));
      wire.commands.push_back(text);
    }
    in += used;
    left -= used;
  }
  return wire;
}

// An RFC 2217 line to a device server played by the test. The server
// answers the offer of options as given (by default it takes COM-PORT).
struct Session {
  LoopbackServer server;
  std::unique_ptr<SerialLine> line;
  std::string error;
  Wire offer;

  // The default answer agrees to COM-PORT and to binary both ways, and leaves option 3 unanswered.
  explicit Session(const std::string& answer = Negotiation(kDo, kComPort) +
                                               Negotiation(kWill, kBinary) +
                                               Negotiation(kDo, kBinary)) {
    // Opening runs on another thread so this one can play the server during the negotiation.
    auto open = std::async(std::launch::async,
                           [&] { return OpenSerialLine("rfc2217://" + server.Address(), error); });
    // If Accept fails, line stays null, which every test asserts against; the future from
    // std::async still waits for the opening task when destroyed.
    if (!server.Accept()) return;
    // Up to 15 bytes within 500 ms: the offer of five telnet negotiations, three bytes each.
    offer = DecodeWire(server.Receive(15, 500ms));
    if (!answer.empty()) server.Send(answer);
    line = open.get();
  }
  // The commands the client sent since the last look.
  std::vector<std::string> Sent(std::chrono::milliseconds quiet = 300ms) {
    // Reads whatever arrives until 300 ms pass quietly and keeps only the commands, which also
    // drains earlier ones.
    return DecodeWire(server.Receive(1 << 20, quiet)).commands;
  }
};

TEST(Rfc2217Line, OffersTheOptionsAndSendsThePortSettings) {
  Session s;
  ASSERT_NE(s.line, nullptr) << s.error;
  // Option 0 is BINARY and 3 is SUPPRESS-GO-AHEAD, both offered both ways; 44 is COM-PORT, which
  // the client offers with WILL only.
  EXPECT_EQ(s.offer.commands,
            (std::vector<std::string>{"will 0", "do 0", "will 3", "do 3", "will 44"}));
  // Answers to what the client asked for bring no new negotiation.
  EXPECT_TRUE(s.Sent().empty());

  LineSettings ls;
  ls.baud = 4800;
  ls.dataBits = 7;
  ls.parity = 'e';
  ls.stopBits = 2;
  ls.xonXoffOut = ls.xonXoffIn = true;
  ls.xonXoffAtServer = true;
  ASSERT_TRUE(s.line->Apply(ls));
  // 4800 goes out as four big-endian bytes: 18 * 256 + 192. Parity 3 is even. SET-CONTROL 2 and 15
  // turn XON/XOFF flow on outbound and inbound, and 8 and 11 turn DTR and RTS on. Line-state mask
  // 30 asks for the overrun, parity, framing and break bits.
  EXPECT_EQ(s.Sent(), (std::vector<std::string>{
                          "SET-BAUDRATE 0 0 18 192", "SET-DATASIZE 7", "SET-PARITY 3",
                          "SET-STOPSIZE 2", "SET-CONTROL 2", "SET-CONTROL 15", "SET-CONTROL 8",
                          "SET-CONTROL 11", "SET-LINESTATE-MASK 30", "SET-MODEMSTATE-MASK 255"}));
  // The parity letter comes back in upper case.
  EXPECT_EQ(s.line->Settings().parity, 'E');

  // A change sends only what changed: the switch to hardware flow control
  // with RTS driven by the server.
  ls.xonXoffOut = ls.xonXoffIn = false;
  ls.ctsOutFlow = true;
  ls.rts = LineSettings::Control::kHandshake;
  ASSERT_TRUE(s.line->Apply(ls));
  // 3 and 16 select hardware flow outbound and inbound; the unchanged baud, sizes and modem lines
  // are not sent again.
  EXPECT_EQ(s.Sent(), (std::vector<std::string>{"SET-CONTROL 3", "SET-CONTROL 16"}));

  ls.dataBits = 9;
  EXPECT_FALSE(s.line->Apply(ls));
  EXPECT_EQ(s.line->LastError(), "Ugyldig antall databiter: 9");
}

TEST(Rfc2217Line, Doubles0xFFBothWaysAndReadsNotificationsBetweenData) {
  Session s;
  ASSERT_NE(s.line, nullptr) << s.error;
  LineSettings fast;
  // Settings are applied and their commands drained first, so what the server reads next is data
  // alone.
  fast.baud = 4000000;
  ASSERT_TRUE(s.line->Apply(fast));
  s.Sent();
  // Each 0xFF in the data is doubled on the wire, as telnet requires.
  const std::string out = S({'%', 0xFF, 0xFF, 0x00, 0xFF, 'M', '3', '0'});
  ASSERT_EQ(s.line->Write(reinterpret_cast<const unsigned char*>(out.data()), out.size(), 500ms),
            static_cast<long>(out.size()));
  EXPECT_EQ(s.server.Receive(100, 300ms),
            S({'%', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 'M', '3', '0'}));

  // Each doubled 0xFF reads back as one byte, and the two notifications between the data add none,
  // leaving five bytes.
  s.server.Send(S({'A', 0xFF, 0xFF}) + Notify(kNotifyModemState + kServerOffset, S({0x33})) +
                S({0xFF, 0xFF, 'B'}) + Notify(kNotifyLineState + kServerOffset, S({0x08})) + "C");
  std::string got;
  unsigned char buf[64];
  while (got.size() < 5) {
    size_t n = 0;
    ASSERT_EQ(s.line->ReadSome(buf, sizeof buf, n, 1000ms), SerialLine::Read::kByte);
    got.append(reinterpret_cast<const char*>(buf), n);
  }
  EXPECT_EQ(got, S({'A', 0xFF, 0xFF, 'B', 'C'}));
  int bits = 0;
  ASSERT_TRUE(s.line->ModemStatus(bits));
  EXPECT_EQ(bits, kCtsOn | kDsrOn);
  // Line state 0x08 is the framing-error bit. TakeErrors hands it over once, so a second call
  // finds none.
  LineErrors e = s.line->TakeErrors();
  EXPECT_TRUE(e.framing);
  EXPECT_FALSE(e.parity || e.breakSeen || e.overrun);
  EXPECT_FALSE(s.line->TakeErrors().Any());
}

TEST(Rfc2217Line, ModemLinesBreakAndPurgeGoToTheServer) {
  Session s;
  ASSERT_NE(s.line, nullptr) << s.error;
  EXPECT_TRUE(s.line->SetRts(false));
  EXPECT_TRUE(s.line->SetDtr(false));
  EXPECT_TRUE(s.line->SetBreak(true));
  EXPECT_TRUE(s.line->SetBreak(false));
  EXPECT_TRUE(s.line->Purge(true, false));
  EXPECT_TRUE(s.line->Purge(false, true));
  EXPECT_TRUE(s.line->Purge(true, true));
  // In order: RTS off, DTR off, break on and off. PURGE-DATA 1, 2 and 3 name the server's receive
  // buffer, its transmit buffer, and both.
  EXPECT_EQ(s.Sent(), (std::vector<std::string>{"SET-CONTROL 12", "SET-CONTROL 9", "SET-CONTROL 5",
                                                "SET-CONTROL 6", "PURGE-DATA 1", "PURGE-DATA 2",
                                                "PURGE-DATA 3"}));
}

TEST(Rfc2217Line, FlowControlSuspendFromTheServerHoldsData) {
  Session s;
  ASSERT_NE(s.line, nullptr) << s.error;
  LineSettings fast;
  fast.baud = 4000000;
  ASSERT_TRUE(s.line->Apply(fast));
  s.Sent();
  s.server.Send(Notify(kFlowControlSuspend + kServerOffset, ""));
  EXPECT_EQ(s.line->Available(), 0u);  // takes the notification in
  const std::string out(10000, 'x');
  auto data = reinterpret_cast<const unsigned char*>(out.data());
  // While suspended, Write hands over nothing within its 200 ms, and the server sees no byte.
  long first = s.line->Write(data, out.size(), 200ms);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(s.server.Receive(1, 300ms), "");
  s.server.Send(Notify(kFlowControlResume + kServerOffset, ""));
  size_t done = static_cast<size_t>(first);
  // After the resume, up to 50 writes of 100 ms each finish the 10000 bytes; decoded, the server's
  // bytes equal what was written.
  for (int i = 0; i < 50 && done < out.size(); ++i)
    done += static_cast<size_t>(s.line->Write(data + done, out.size() - done, 100ms));
  EXPECT_EQ(DecodeWire(s.server.Receive(out.size())).data, out);
}

TEST(Rfc2217Line, AServerWithoutComPortLeavesARawLineAndANote) {
  // The server refuses COM-PORT with DONT.
  Session s(Negotiation(kDont, kComPort));
  ASSERT_NE(s.line, nullptr) << s.error;
  auto notes = s.line->TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Enhetsserveren " + s.server.Address() +
                          " tar ikke imot COM-PORT (RFC 2217): linjen g\xE5r som r\xE5 TCP-port "
                          "med serverens egne innstillinger");
  EXPECT_TRUE(s.line->Apply(LineSettings{}));
  // The only command seen is WONT 44; Apply sends no port settings on a raw line.
  EXPECT_EQ(s.Sent(), (std::vector<std::string>{"wont 44"}));
  int bits = 0;
  // Modem status and break fail on a raw line, while data still passes unchanged.
  EXPECT_FALSE(s.line->ModemStatus(bits));
  EXPECT_FALSE(s.line->SetBreak(true));
  unsigned char b = 'q';
  EXPECT_EQ(s.line->Write(&b, 1, 100ms), 1);
  EXPECT_EQ(s.server.Receive(1), "q");
}

TEST(Rfc2217Line, ASilentServerOrAnUnansweredCommandIsANoteNotAFailure) {
  Session s("");  // the server never answers the offer
  ASSERT_NE(s.line, nullptr) << s.error;
  EXPECT_EQ(s.line->TakeNotes(),
            std::vector<std::string>{"Enhetsserveren " + s.server.Address() +
                                     " svarte ikke p\xE5 COM-PORT-foresp\xF8rselen; portens "
                                     "innstillinger sendes likevel"});
  ASSERT_TRUE(s.line->Apply(LineSettings{}));
  // The server answers everything but the line-state mask.
  std::string answers;
  // Nine answers for the ten commands Apply sent, with SET-LINESTATE-MASK left out; each reply
  // code is the command plus kServerOffset.
  for (unsigned char c : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl,
                          kSetControl, kSetControl, kSetControl, kSetModemStateMask})
    answers += Notify(c + kServerOffset, c == kSetBaudRate ? BaudValue(9600) : S({0}));
  s.server.Send(answers);
  EXPECT_TRUE(s.line->TakeNotes().empty());
  // The missing answer becomes a note only after kReplyWait has passed; the check just before
  // shows none yet.
  std::this_thread::sleep_for(Rfc2217Line::kReplyWait + 300ms);
  EXPECT_EQ(s.line->TakeNotes(), std::vector<std::string>{"Enhetsserveren " + s.server.Address() +
                                                          " svarte ikke p\xE5 SET-LINESTATE-MASK"});
  // The line works on.
  s.server.Send("ok");
  unsigned char buf[4];
  size_t n = 0;
  EXPECT_EQ(s.line->ReadSome(buf, sizeof buf, n, 1000ms), SerialLine::Read::kByte);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ok");
}

TEST(Rfc2217Line, NotesABaudRateTheServerDidNotTake) {
  Session s;
  ASSERT_NE(s.line, nullptr) << s.error;
  LineSettings ls;
  ls.baud = 115200;
  ASSERT_TRUE(s.line->Apply(ls));
  // The server reports 9600 though 115200 was asked. Available takes the reply in, and a note
  // records the mismatch.
  s.server.Send(Notify(kSetBaudRate + kServerOffset, BaudValue(9600)));
  EXPECT_EQ(s.line->Available(), 0u);
  EXPECT_EQ(s.line->TakeNotes(), std::vector<std::string>{"Enhetsserveren " + s.server.Address() +
                                                          " bruker 9600 baud, ikke 115200"});
}

}  // namespace
}  // namespace tavo
