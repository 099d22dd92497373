#include "platform/tcp_line.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/control_chars.h"
#include "platform/serial_line.h"
#include "support/loopback_server.h"
#include "support/unanswered_server.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Every byte value, runs of 0xFF among them, n bytes long.
std::string AllByteValues(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) {
    s.push_back(static_cast<char>(i & 0xFF));
    if (i % 1000 == 0) s.append(i % 3 + 1, '\xFF');
  }
  s.resize(n);
  return s;
}

// Equal bytes; on a difference says where, without printing them all.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                     << " were expected; first difference at " << at;
}

// Writes all of bytes to the line, as the serial layer does: in pieces,
// each with a time-out.
bool WriteAll(SerialLine& line, const std::string& bytes) {
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    long n = line.Write(reinterpret_cast<const unsigned char*>(bytes.data()) + done,
                        bytes.size() - done, 200ms);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == bytes.size();
}

// Reads until want bytes came or the line stays silent; reads counts the
// calls that brought bytes.
std::string ReadAll(SerialLine& line, size_t want, int* reads = nullptr) {
  std::string got;
  unsigned char buf[8192];
  while (got.size() < want) {
    size_t n = 0;
    if (line.ReadSome(buf, sizeof buf, n, 1000ms) != SerialLine::Read::kByte) break;
    got.append(reinterpret_cast<const char*>(buf), n);
    if (reads) ++*reads;
  }
  return got;
}

// A line to a device server played by the test, connected and accepted.
struct Connected {
  LoopbackServer server;
  std::unique_ptr<SerialLine> line;
  std::string error;

  // At this rate writes are paced at 400 KB/s: no test waits for it.
  explicit Connected(int baud = 4000000) {
    line = OpenSerialLine("tcp://" + server.Address(), error);
    if (!line) return;
    server.Accept();
    LineSettings s;
    s.baud = baud;
    line->Apply(s);
    line->TakeNotes();
  }
};

TEST(TcpLine, AnOpenThatFailsSaysWhy) {
  LoopbackServer closed;
  const std::string refused = closed.Address();
  closed.StopListening();
  struct Case {
    std::string device, error;
  } cases[] = {
      {"tcp://" + refused, "Tilkoblingen ble avvist av " + refused},
      {"rfc2217://" + refused, "Tilkoblingen ble avvist av " + refused},
      {"TCP://" + refused + "/", "Tilkoblingen ble avvist av " + refused},
      {"tcp://maskin7", "Ugyldig adresse til enhetsserver: \"maskin7\" (skal v\xE6re VERT:PORT)"},
      {"tcp://host:99999",
       "Ugyldig adresse til enhetsserver: \"host:99999\" (skal v\xE6re VERT:PORT)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenSerialLine(c.device, error), nullptr) << c.device;
    EXPECT_EQ(error, c.error) << c.device;
  }
}

TEST(TcpLine, AServerThatHangsUpAtOnceFailsTheOpenWithWhatItSaid) {
  for (std::string scheme : {"tcp://", "rfc2217://"}) {
    LoopbackServer server;
    std::string error;
    auto open = std::async(std::launch::async,
                           [&] { return OpenSerialLine(scheme + server.Address(), error); });
    ASSERT_TRUE(server.Accept());
    // The offer of options is read first: a socket closed with bytes unread
    // is reset, and the reset may overtake the text.
    if (scheme == "rfc2217://") server.Receive(15, 300ms);
    server.Send("\r\nPort already in use\r\n");
    server.ClosePeer();
    EXPECT_EQ(open.get(), nullptr) << scheme;
    EXPECT_EQ(error, server.Address() + " lukket tilkoblingen straks: \"Port already in use\"")
        << scheme;
  }
}

// A server that never answers: the open gives up after the connection
// time-out and says so. Told to stop, an open gives up within a slice,
// whether it waits for the connection or, on RFC 2217, for the server's
// answer to the options.
TEST(TcpLine, AnOpenOfAServerThatNeverAnswersEndsAtItsTimeOutOrWhenStopped) {
  using Steady = std::chrono::steady_clock;
  test::UnansweredServer silent;
  ASSERT_GT(silent.port(), 0);
  LoopbackServer mute;  // accepts, and says nothing
  struct Case {
    std::string device, address;
    bool stop;  // told to stop 200 ms into the open
    std::string error;
    std::chrono::milliseconds least, most;
  } cases[] = {
      {"tcp://", silent.Address(), false,
       silent.Address() + " svarer ikke (ingen tilkobling etter 3 sekunder)", 2900ms, 6000ms},
      {"tcp://", silent.Address(), true, "Tilkoblingen til " + silent.Address() + " ble avbrutt",
       150ms, 1000ms},
      {"rfc2217://", silent.Address(), true,
       "Tilkoblingen til " + silent.Address() + " ble avbrutt", 150ms, 1000ms},
      {"rfc2217://", mute.Address(), true, "Tilkoblingen til " + mute.Address() + " ble avbrutt",
       150ms, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + c.address + (c.stop ? " stopped" : ""));
    std::atomic<bool> stop{false};
    std::thread stopper;
    if (c.stop)
      stopper = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
      });
    std::string error;
    auto start = Steady::now();
    auto line = OpenSerialLine(c.device + c.address, error, [&] { return stop.load(); });
    auto took = Steady::now() - start;
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
  }
}

TEST(TcpLine, CarriesEveryByteValueBothWaysInBlocks) {
  Connected c;
  ASSERT_NE(c.line, nullptr) << c.error;
  const std::string out = AllByteValues(300000);
  auto sent = std::async(std::launch::async, [&] { return WriteAll(*c.line, out); });
  EXPECT_TRUE(SameBytes(c.server.Receive(out.size()), out));
  EXPECT_TRUE(sent.get());

  const std::string in = AllByteValues(200000).substr(7);
  ASSERT_TRUE(c.server.Send(in));
  int reads = 0;
  EXPECT_TRUE(SameBytes(ReadAll(*c.line, in.size(), &reads), in));
  // Block-wise: the reads come in pieces of kilobytes, not bytes.
  EXPECT_LT(reads, 200);
}

TEST(TcpLine, AConnectionTheServerDropsIsALostLineAfterTheBytesBeforeIt) {
  Connected c;
  ASSERT_NE(c.line, nullptr) << c.error;
  c.server.Send("N10 G1");
  c.server.ClosePeer();
  EXPECT_EQ(ReadAll(*c.line, 6), "N10 G1");
  size_t got = 0;
  unsigned char b;
  EXPECT_EQ(c.line->ReadSome(&b, 1, got, 1000ms), SerialLine::Read::kError);
  EXPECT_EQ(c.line->LastErrorCode(), EIO);
  EXPECT_EQ(c.line->LastError(), "Tilkoblingen til " + c.server.Address() + " er brutt");
  EXPECT_EQ(c.line->Write(&b, 1, 100ms), -1);
  EXPECT_TRUE(c.line->TakeErrors().io);
}

TEST(TcpLine, XoffHoldsOutputHereUnlessTheServerDoesXonXoff) {
  for (bool atServer : {false, true}) {
    Connected c;
    ASSERT_NE(c.line, nullptr) << c.error;
    LineSettings s = c.line->Settings();
    s.xonXoffOut = true;
    s.xonXoffAtServer = atServer;
    ASSERT_TRUE(c.line->Apply(s));
    c.server.Send(std::string(1, static_cast<char>(kXoff)) + "P1");
    const std::string delivered = atServer ? std::string(1, static_cast<char>(kXoff)) + "P1" : "P1";
    EXPECT_EQ(ReadAll(*c.line, delivered.size()), delivered) << atServer;

    const std::string out = AllByteValues(20000);
    auto data = reinterpret_cast<const unsigned char*>(out.data());
    long first = c.line->Write(data, out.size(), 200ms);
    if (atServer) {
      EXPECT_EQ(first, static_cast<long>(out.size()));
      EXPECT_TRUE(SameBytes(c.server.Receive(out.size()), out));
      continue;
    }
    // Held: the line takes nothing, and nothing goes.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(c.server.Receive(1, 300ms), "");
    c.server.Send(std::string(1, static_cast<char>(kXon)) + "P2");
    EXPECT_EQ(ReadAll(*c.line, 2), "P2");
    ASSERT_TRUE(WriteAll(*c.line, out.substr(static_cast<size_t>(first))));
    EXPECT_TRUE(SameBytes(c.server.Receive(out.size()), out));
  }
}

TEST(TcpLine, SaysOnceThatTheServerKeepsItsFramingAndHasNoModemLines) {
  Connected c;
  ASSERT_NE(c.line, nullptr) << c.error;
  LineSettings s;
  s.baud = 4800;
  s.stopBits = 2;
  // A line of its own: Connected took its note away.
  auto line = OpenSerialLine("tcp://" + c.server.Address(), c.error);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->Apply(s));
  EXPECT_TRUE(line->Apply(s));
  auto notes = line->TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], c.server.Address() +
                          " er en r\xE5 TCP-port: hastighet, databiter, paritet og stoppbiter er "
                          "enhetsserverens egne innstillinger");
  EXPECT_TRUE(line->TakeNotes().empty());
  EXPECT_EQ(line->Settings().baud, 4800);
  int bits = 0;
  EXPECT_FALSE(c.line->ModemStatus(bits));
  EXPECT_FALSE(c.line->SetBreak(true));
  EXPECT_FALSE(c.line->SetRts(false));
}

// Writes go at the port's speed: a write takes what the line sends in its
// time plus a small lead, so the count written is what is on its way, and
// after XOFF nothing more goes. The lead is that small only where this side
// stops the line on XOFF; where the server's port does, it is as long as a
// UART's buffer lasts.
TEST(TcpLine, PacesWritesToTheBaudRateAndStopsOnXoffWithinTheLead) {
  Connected c(9600);  // 960 bytes a second, a lead of 48
  ASSERT_NE(c.line, nullptr) << c.error;
  auto& tcp = static_cast<TcpLine&>(*c.line);
  EXPECT_EQ(tcp.Lead(), 288u);
  EXPECT_EQ(tcp.PacedLead(), 300ms);
  LineSettings s = c.line->Settings();
  s.xonXoffOut = s.xonXoffAtServer = true;
  ASSERT_TRUE(c.line->Apply(s));
  EXPECT_EQ(tcp.Lead(), 288u);
  s.xonXoffAtServer = false;
  ASSERT_TRUE(c.line->Apply(s));
  EXPECT_EQ(tcp.Lead(), 48u);
  EXPECT_EQ(tcp.PacedLead(), 50ms);
  const std::string out(5000, 'x');
  auto data = reinterpret_cast<const unsigned char*>(out.data());
  auto start = std::chrono::steady_clock::now();
  long first = c.line->Write(data, out.size(), 500ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  // 500 ms at 960 bytes a second, and the lead.
  EXPECT_GE(first, 400);
  EXPECT_LE(first, 48 + 500);
  EXPECT_EQ(c.server.Receive(static_cast<size_t>(first), 300ms).size(), static_cast<size_t>(first));

  c.server.Send(std::string(1, static_cast<char>(kXoff)));
  EXPECT_EQ(c.line->Available(), 0u);
  EXPECT_EQ(c.line->Write(data, out.size(), 300ms), 0);
  EXPECT_EQ(c.server.Receive(1, 200ms), "");
  c.server.Send(std::string(1, static_cast<char>(kXon)));
  long after = c.line->Write(data, out.size(), 200ms);
  EXPECT_GT(after, 0);
  EXPECT_LE(after, 48 + 200);
  EXPECT_EQ(c.server.Receive(static_cast<size_t>(after), 300ms).size(), static_cast<size_t>(after));
}

TEST(TcpLine, PurgeDropsWhatCameAndWhatWaitsToGo) {
  Connected c;
  ASSERT_NE(c.line, nullptr) << c.error;
  c.server.Send("old bytes");
  for (int i = 0; i < 100 && c.line->Available() < 9; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(c.line->Available(), 9u);
  EXPECT_TRUE(c.line->Purge(true, false));
  EXPECT_EQ(c.line->Available(), 0u);
  c.server.Send("new");
  EXPECT_EQ(ReadAll(*c.line, 3), "new");
}

}  // namespace
}  // namespace tavo
