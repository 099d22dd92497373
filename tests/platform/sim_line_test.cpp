/*
 * Tests SimLine, an in-process pair of serial line ends registered by name, together with
 * OpenSerialLine's "sim:" devices. The helpers wrap byte reads and writes with time limits, and
 * the fixture gives each test a fresh pair that it unregisters afterwards. The cases check data
 * order and read time-outs, modem lines crossing between the ends, hardware and XON/XOFF flow
 * control, NUL discard, purge, break and dropped lines. Further cases cover the injected faults
 * (corruption, stalls, errors), pacing by baud rate, receive-queue overflow, settings validation,
 * registry rules and the baud-mismatch model.
 */
#include "platform/sim_line.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_line.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Truncates to whole milliseconds, which is why the lower bounds sit a little under the waits they
// check, such as 140 ms for a 150 ms stall.
ms Since(Clock::time_point start) {
  return std::chrono::duration_cast<ms>(Clock::now() - start);
}

// With the default 0 ms the write takes only what can go at once; the tests below show it
// returning 0 when output is held and -1 on a dropped line.
long Write(SerialLine& line, std::string_view bytes, ms timeout = 0ms) {
  return line.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), timeout);
}

// Reads up to n bytes, giving up when the deadline passes.
std::string Read(SerialLine& line, size_t n, ms within = 2s) {
  std::string got;
  Clock::time_point deadline = Clock::now() + within;
  unsigned char b;
  while (got.size() < n && Clock::now() < deadline)
    if (line.ReadByte(b, std::chrono::ceil<ms>(deadline - Clock::now())) == SerialLine::Read::kByte)
      got += static_cast<char>(b);
  return got;
}

// Everything waiting now.
std::string Drain(SerialLine& line) {
  std::string got;
  unsigned char b;
  // A zero time-out stops at the first moment nothing is queued, so only bytes already delivered
  // are returned.
  while (line.ReadByte(b, 0ms) == SerialLine::Read::kByte)
    got += static_cast<char>(b);
  return got;
}

// Polls a condition for up to two seconds.
bool Eventually(const std::function<bool()>& condition) {
  for (Clock::time_point end = Clock::now() + 2s; Clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // A last check after the deadline, so a condition that became true during the final sleep still
  // counts.
  return condition();
}

int Bits(SerialLine& line) {
  // Starting at -1 keeps a failed ModemStatus from looking like an empty set of bits, which some
  // cases expect.
  int bits = -1;
  EXPECT_TRUE(line.ModemStatus(bits));
  return bits;
}

// A fresh pair per test, registered under names taken from the test.
class SimLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    nameA_ = base + "-a";
    nameB_ = base + "-b";
    pair_ = SimLine::CreatePair(nameA_, nameB_);
    ASSERT_TRUE(pair_);
    // The fixture holds the ends' shared pointers so that a() and b() stay valid through each
    // test.
    a_ = pair_->a();
    b_ = pair_->b();
  }
  void TearDown() override {
    SimLine::Unregister(nameA_);
    SimLine::Unregister(nameB_);
  }

  std::string nameA_, nameB_;
  std::shared_ptr<SimLine> pair_;
  std::shared_ptr<SimLineEnd> a_, b_;
  SimLineEnd& a() { return *a_; }
  SimLineEnd& b() { return *b_; }
};

TEST_F(SimLineTest, BytesTravelBothWaysInOrder) {
  std::string toB, toA;
  for (int i = 0; i < 3000; ++i) {
    // 3000 bytes run through every byte value several times, and the factor 7 makes the two
    // directions carry different data.
    toB += static_cast<char>(i % 256);
    toA += static_cast<char>((i * 7) % 256);
  }
  // The far side writes and reads on its own thread, in small pieces.
  auto far = std::async(std::launch::async, [&] {
    // Both sides write everything before reading, so each 3000-byte run must be accepted while
    // nobody reads it yet.
    for (size_t i = 0; i < toA.size(); i += 100)
      EXPECT_EQ(Write(b(), std::string_view(toA).substr(i, 100), 1s), 100);
    return Read(b(), toB.size());
  });
  EXPECT_EQ(Write(a(), toB, 1s), static_cast<long>(toB.size()));
  EXPECT_EQ(Read(a(), toA.size()), toA);
  EXPECT_EQ(far.get(), toB);
  // Both queues end empty, so no byte was duplicated.
  EXPECT_EQ(a().Available(), 0u);
  EXPECT_EQ(b().Available(), 0u);
}

TEST_F(SimLineTest, ReadWaitsForItsTimeOutOrTheNextByte) {
  unsigned char byte = 0;
  Clock::time_point start = Clock::now();
  // A zero time-out is a poll and returns kTimeout at once.
  EXPECT_EQ(a().ReadByte(byte, 0ms), SerialLine::Read::kTimeout);
  EXPECT_LT(Since(start), 100ms);

  start = Clock::now();
  EXPECT_EQ(a().ReadByte(byte, 60ms), SerialLine::Read::kTimeout);
  EXPECT_GE(Since(start), 60ms);
  EXPECT_LT(Since(start), 1s);

  // A byte written meanwhile ends the wait early.
  auto far = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    Write(b(), "x");
  });
  start = Clock::now();
  ASSERT_EQ(a().ReadByte(byte, 2s), SerialLine::Read::kByte);
  EXPECT_EQ(byte, 'x');
  EXPECT_LT(Since(start), 1s);
  far.get();
}

// The near end's CTS follows the far end's RTS and its DSR follows the far end's DTR, while DCD
// and RING are set on the near end itself.
TEST_F(SimLineTest, ModemOutputsAreTheFarEndsInputs) {
  using Control = LineSettings::Control;
  struct Case {
    const char* what;
    std::function<void(SimLineEnd& near, SimLineEnd& far)> act;
    int bits;  // at near
  } cases[] = {
      {"both up after opening", [](SimLineEnd&, SimLineEnd&) {}, kCtsOn | kDsrOn},
      {"far RTS down", [](SimLineEnd&, SimLineEnd& f) { f.SetRts(false); }, kDsrOn},
      {"far DTR down", [](SimLineEnd&, SimLineEnd& f) { f.SetDtr(false); }, kCtsOn},
      {"near outputs are not near inputs",
       [](SimLineEnd& n, SimLineEnd&) {
         n.SetRts(false);
         n.SetDtr(false);
       },
       kCtsOn | kDsrOn},
      {"far settings disable RTS",
       [](SimLineEnd&, SimLineEnd& f) {
         LineSettings s;
         s.rts = Control::kDisabled;
         f.Apply(s);
       },
       kDsrOn},
      {"far settings disable DTR",
       [](SimLineEnd&, SimLineEnd& f) {
         LineSettings s;
         s.dtr = Control::kDisabled;
         f.Apply(s);
       },
       kCtsOn},
      {"carrier and ring",
       [](SimLineEnd& n, SimLineEnd&) {
         n.SetDcd(true);
         n.SetRing(true);
       },
       kCtsOn | kDsrOn | kDcdOn | kRingOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from default settings on both ends with DCD and RING cleared, so no case
    // inherits the one before it.
    for (SimLineEnd* e : {a_.get(), b_.get()}) {
      ASSERT_TRUE(e->Apply(LineSettings{}));
      e->SetDcd(false);
      e->SetRing(false);
    }
    c.act(a(), b());
    EXPECT_EQ(Bits(a()), c.bits);
  }
  // Each direction on its own.
  a().Apply(LineSettings{});
  b().Apply(LineSettings{});
  // Only a lowers RTS, so CTS falls at b while a still sees both of b's outputs.
  a().SetDcd(false);
  a().SetRing(false);
  a().SetRts(false);
  EXPECT_EQ(Bits(b()), kDsrOn);
  EXPECT_EQ(Bits(a()), kCtsOn | kDsrOn);
}

TEST_F(SimLineTest, HardwareFlowControlHoldsWritesUntilTheFarEndIsReady) {
  struct Case {
    const char* what;
    bool cts, dsr;
    // The far setter driving the watched input: SetRts drives CTS and SetDtr drives DSR.
    bool (SimLineEnd::*farLine)(bool);
    bool held;
  } cases[] = {
      {"CTS", true, false, &SimLineEnd::SetRts, true},
      {"DSR", false, true, &SimLineEnd::SetDtr, true},
      {"CTS without CTS flow control", false, false, &SimLineEnd::SetRts, false},
      {"DSR without DSR flow control", true, false, &SimLineEnd::SetDtr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSettings s;
    s.ctsOutFlow = c.cts;
    s.dsrOutFlow = c.dsr;
    ASSERT_TRUE(a().Apply(s));
    ASSERT_TRUE(b().Apply(LineSettings{}));
    (b().*c.farLine)(false);
    if (!c.held) {
      EXPECT_EQ(Write(a(), "free", 0ms), 4);
      EXPECT_EQ(Read(b(), 4), "free");
      continue;
    }
    // A write held past its time-out returns 0, not -1, and nothing reaches b.
    EXPECT_EQ(Write(a(), "x", 50ms), 0);
    EXPECT_EQ(b().Available(), 0u);

    auto far = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(100ms);
      (b().*c.farLine)(true);
    });
    Clock::time_point start = Clock::now();
    // Blocks until the far line rises after about 100 ms; the 80 ms bound allows for timer slack.
    EXPECT_EQ(Write(a(), "hello", 2s), 5);
    EXPECT_GE(Since(start), 80ms);
    far.get();
    EXPECT_EQ(Read(b(), 5), "hello");
  }
}

TEST_F(SimLineTest, XoffHoldsOutputUntilXonAndNeitherIsDelivered) {
  LineSettings s;
  s.xonXoffOut = true;
  s.xonChar = 'Q';  // the characters are the line's setting, not fixed
  s.xoffChar = 'S';
  ASSERT_TRUE(a().Apply(s));

  // b sends the configured XOFF, 'S', which holds a's output.
  Write(b(), "S");
  EXPECT_TRUE(a().OutputHeld());
  EXPECT_EQ(Write(a(), "x", 50ms), 0);
  EXPECT_EQ(b().Available(), 0u);

  auto far = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    Write(b(), "Q");
  });
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Write(a(), "abc", 2s), 3);
  EXPECT_GE(Since(start), 80ms);
  far.get();
  EXPECT_EQ(Read(b(), 3), "abc");
  EXPECT_EQ(Drain(a()), "");  // XON and XOFF were taken by the line

  // Without XON/XOFF output flow control they are data like any other.
  s.xonXoffOut = false;
  ASSERT_TRUE(a().Apply(s));
  // Now 'S' and 'Q' hold nothing and are delivered to a like any other byte.
  Write(b(), "SxQ");
  EXPECT_FALSE(a().OutputHeld());
  EXPECT_EQ(Write(a(), "y", 0ms), 1);
  EXPECT_EQ(Drain(a()), "SxQ");
  EXPECT_EQ(Drain(b()), "y");

  // Turning flow control off releases output an XOFF held.
  s.xonXoffOut = true;
  ASSERT_TRUE(a().Apply(s));
  Write(b(), "S");
  EXPECT_TRUE(a().OutputHeld());
  s.xonXoffOut = false;
  ASSERT_TRUE(a().Apply(s));
  EXPECT_EQ(Write(a(), "z", 0ms), 1);
}

TEST_F(SimLineTest, SendXonGoesAheadOfQueuedOutputAndReleasesHeldOutput) {
  pair_->SetPacing(300);  // 33 ms a byte, so the queue is still full below
  LineSettings s;
  s.xonXoffOut = true;
  ASSERT_TRUE(b().Apply(s));

  // At 300 baud the ten bytes take about 330 ms, so they are still queued when SendXon runs and
  // its byte arrives first.
  EXPECT_EQ(Write(b(), "0123456789", 0ms), 10);
  ASSERT_TRUE(b().SendXon());
  EXPECT_EQ(Read(a(), 11),
            "\x11"
            "0123456789");

  // Under the default characters this byte is b's XOFF; at this pace it arrives only after a
  // delay, hence the polling.
  Write(a(), "\x13");
  ASSERT_TRUE(Eventually([&] { return b().OutputHeld(); }));
  EXPECT_EQ(Write(b(), "x", 0ms), 0);
  // SendXon also releases b's own held output, so the next write goes at once.
  ASSERT_TRUE(b().SendXon());
  EXPECT_FALSE(b().OutputHeld());
  EXPECT_EQ(Write(b(), "x", 0ms), 1);
  EXPECT_EQ(Read(a(), 2), "\x11x");
}

TEST_F(SimLineTest, NulDiscardDropsReceivedNuls) {
  for (bool discard : {true, false}) {
    SCOPED_TRACE(discard ? "discard" : "keep");
    LineSettings s;
    s.nulDiscard = discard;
    // Discarding follows the receiving end's settings.
    ASSERT_TRUE(b().Apply(s));
    Write(a(), std::string_view("\0a\0\0b\0", 6));
    EXPECT_EQ(Drain(b()), discard ? std::string("ab") : std::string("\0a\0\0b\0", 6));
  }
}

TEST_F(SimLineTest, PurgeDiscardsReceivedBytesAndBytesNotYetSent) {
  Write(a(), "abc");
  EXPECT_EQ(b().Available(), 3u);
  // Purging input empties only what is already received; a byte written afterwards still arrives.
  ASSERT_TRUE(b().Purge(true, false));
  EXPECT_EQ(b().Available(), 0u);
  Write(a(), "d");
  EXPECT_EQ(Drain(b()), "d");

  // Under pacing most of a write is still on its way; purging output drops it.
  pair_->SetPacing(1200);
  const std::string data = "ABCDEFGHIJKLMNOPQRST";
  // At 1200 baud and ten bits a byte, 120 bytes a second, the 20 bytes need about 167 ms, so the
  // write returns long before they are all sent.
  EXPECT_EQ(Write(a(), data, 2s), 20);
  ASSERT_TRUE(a().Purge(false, true));
  Write(a(), "Z");
  std::string got = Read(b(), 21, 500ms);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 'Z');
  got.pop_back();
  // What arrived before the purge is a strict prefix of the data, followed by the 'Z' written
  // afterwards.
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got, data.substr(0, got.size()));
}

TEST_F(SimLineTest, BreakIsSeenAtTheFarEndOnce) {
  ASSERT_TRUE(a().SetBreak(true));
  EXPECT_TRUE(a().Breaking());
  EXPECT_FALSE(b().Breaking());
  // The far end reports the break once; a second TakeErrors finds nothing, and the end that sent
  // the break reports nothing.
  EXPECT_TRUE(b().TakeErrors().breakSeen);
  EXPECT_FALSE(b().TakeErrors().Any());
  EXPECT_FALSE(a().TakeErrors().Any());

  ASSERT_TRUE(a().SetBreak(false));
  EXPECT_FALSE(a().Breaking());
  // Releasing the break produces no further report.
  EXPECT_FALSE(b().TakeErrors().Any());
}

TEST_F(SimLineTest, DroppingThePairFailsBothEndsAndWakesWaiters) {
  // A writer held by flow control and a waiting reader both wake up.
  LineSettings s;
  s.ctsOutFlow = true;
  ASSERT_TRUE(a().Apply(s));
  b().SetRts(false);
  auto writer = std::async(std::launch::async, [&] { return Write(a(), "x", 2s); });
  auto reader = std::async(std::launch::async, [&] {
    unsigned char byte;
    return b().ReadByte(byte, 2s);
  });
  std::this_thread::sleep_for(50ms);
  Clock::time_point start = Clock::now();
  pair_->Drop();
  // The held writer gets -1 and the waiting reader kError, both well within their 2 s waits.
  EXPECT_EQ(writer.get(), -1);
  EXPECT_EQ(reader.get(), SerialLine::Read::kError);
  EXPECT_LT(Since(start), 1s);

  // After a drop every operation fails on both ends with the same error text and a nonzero code.
  for (SimLineEnd* e : {a_.get(), b_.get()}) {
    SCOPED_TRACE(e->name());
    unsigned char byte;
    EXPECT_TRUE(e->Dropped());
    EXPECT_EQ(e->ReadByte(byte, 0ms), SerialLine::Read::kError);
    EXPECT_EQ(e->LastError(), "Linjen er borte");
    EXPECT_NE(e->LastErrorCode(), 0);
    EXPECT_EQ(Write(*e, "y"), -1);
    int bits;
    EXPECT_FALSE(e->ModemStatus(bits));
    EXPECT_FALSE(e->Apply(LineSettings{}));
  }
}

TEST_F(SimLineTest, DroppingOneEndLeavesTheFarEndSilent) {
  Write(b(), "waiting");
  a().Drop();
  unsigned char byte;
  // A dropped end fails reads at once and reports nothing available.
  EXPECT_EQ(a().ReadByte(byte, 0ms), SerialLine::Read::kError);  // even with bytes waiting
  EXPECT_EQ(a().Available(), 0u);
  EXPECT_EQ(Write(a(), "x"), -1);

  // The far end writes into nothing and sees the modem lines fall.
  EXPECT_EQ(Write(b(), "lost"), 4);
  EXPECT_EQ(b().ReadByte(byte, 0ms), SerialLine::Read::kTimeout);
  EXPECT_EQ(Bits(b()), 0);
  EXPECT_FALSE(b().Dropped());
}

TEST_F(SimLineTest, CorruptNextFlipsBitsOfOneByte) {
  // The mask applies to the next byte b receives: 'A' (0x41) XOR 0x01 gives 0x40, '@', and the
  // following 'B' passes unchanged.
  b().CorruptNext(0x01);
  Write(a(), "AB");
  EXPECT_EQ(Drain(b()), "@B");
  Write(a(), "AB");
  EXPECT_EQ(Drain(b()), "AB");
  // Only the end it was set on.
  a().CorruptNext(0x80);
  Write(b(), "A");
  // 0x41 XOR 0x80 is 0xC1.
  EXPECT_EQ(Drain(a()), "\xC1");
}

TEST_F(SimLineTest, StallHoldsDeliveryThenReleasesEverythingInOrder) {
  // Stalling b delays delivery to b only; bytes from b to a keep flowing.
  b().Stall(150ms);
  Clock::time_point start = Clock::now();
  Write(a(), "xyz");
  EXPECT_EQ(b().Available(), 0u);
  // The other direction flows on.
  Write(b(), "back");
  EXPECT_EQ(Drain(a()), "back");

  unsigned char byte;
  ASSERT_EQ(b().ReadByte(byte, 2s), SerialLine::Read::kByte);
  // The read returns when the 150 ms stall ends, and the rest then arrives in order.
  EXPECT_GE(Since(start), 140ms);
  EXPECT_LT(Since(start), 1s);
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(Drain(b()), "yz");

  // A stall of the pair holds both directions.
  pair_->Stall(100ms);
  Write(a(), "1");
  Write(b(), "2");
  // The pair's stall holds both directions; each Read then waits it out.
  EXPECT_EQ(a().Available() + b().Available(), 0u);
  EXPECT_EQ(Read(a(), 1), "2");
  EXPECT_EQ(Read(b(), 1), "1");
}

TEST_F(SimLineTest, InjectedErrorsAreReportedOnceAndMerged) {
  // Builds a LineErrors with just the flags the lambda sets.
  auto with = [](std::function<void(LineErrors&)> set) {
    LineErrors e;
    set(e);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<LineErrors> injected;
    LineErrors expected;
  } cases[] = {
      {"parity", {with([](LineErrors& e) { e.parity = true; })}, with([](LineErrors& e) {
         e.parity = true;
       })},
      {"framing", {with([](LineErrors& e) { e.framing = true; })}, with([](LineErrors& e) {
         e.framing = true;
       })},
      {"overrun then io",
       {with([](LineErrors& e) { e.overrun = true; }), with([](LineErrors& e) { e.io = true; })},
       with([](LineErrors& e) { e.overrun = e.io = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const LineErrors& e : c.injected)
      b().InjectError(e);
    // TakeErrors returns every flag injected since the last call, merged, and then clears them;
    // the other end is untouched.
    LineErrors got = b().TakeErrors();
    EXPECT_EQ(got.parity, c.expected.parity);
    EXPECT_EQ(got.framing, c.expected.framing);
    EXPECT_EQ(got.overrun, c.expected.overrun);
    EXPECT_EQ(got.io, c.expected.io);
    EXPECT_EQ(got.breakSeen, c.expected.breakSeen);
    EXPECT_EQ(got.rxOverrun, c.expected.rxOverrun);
    EXPECT_FALSE(b().TakeErrors().Any());
    EXPECT_FALSE(a().TakeErrors().Any());
  }
}

TEST_F(SimLineTest, PacingTakesTenBitsPerByte) {
  const std::string data(96, 'p');
  // Unpaced, the bytes are there at once.
  Write(a(), data);
  EXPECT_EQ(b().Available(), data.size());
  Drain(b());

  // Ten bits a byte at 9600 baud is 960 bytes a second, so 96 bytes take 100 ms; the 90 ms bound
  // allows for truncation and timer slack.
  pair_->SetPacing(9600);  // 96 bytes: 100 ms
  Clock::time_point start = Clock::now();
  auto far = std::async(std::launch::async, [&] { return Read(b(), data.size()); });
  EXPECT_EQ(Write(a(), data, 2s), 96);
  EXPECT_EQ(far.get(), data);
  ms took = Since(start);
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 1s);
}

TEST_F(SimLineTest, AFullReceiveQueueDropsFurtherBytesAndReportsOverrun) {
  // 100 bytes more than the receive queue holds; the values i % 251 make a shifted or repeated
  // byte show up in the check below.
  std::vector<unsigned char> data(SimLine::kReceiveLimit + 100);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i % 251);
  // The sender is not held, so the write reports every byte even though b cannot keep them all.
  EXPECT_EQ(a().Write(data.data(), data.size(), 0ms), static_cast<long>(data.size()));
  // b keeps the first kReceiveLimit bytes, drops the last 100 and flags rxOverrun.
  EXPECT_EQ(b().Available(), SimLine::kReceiveLimit);
  EXPECT_TRUE(b().TakeErrors().rxOverrun);
  // What was queued is kept; the bytes that found no room are the ones lost.
  unsigned char byte;
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(b().ReadByte(byte, 0ms), SerialLine::Read::kByte);
    ASSERT_EQ(byte, data[i]) << i;
  }
  // The queue is emptied before the handshake part so that it starts with full room.
  ASSERT_TRUE(b().Purge(true, false));

  // With RTS handshaking the receiver stops the sender instead.
  LineSettings s;
  s.rts = LineSettings::Control::kHandshake;
  ASSERT_TRUE(b().Apply(s));
  s = LineSettings{};
  s.ctsOutFlow = true;
  ASSERT_TRUE(a().Apply(s));
  // With b's RTS in handshake mode, b drops RTS when its queue fills, and a, watching CTS, stops
  // at exactly kReceiveLimit bytes without an overrun.
  EXPECT_EQ(a().Write(data.data(), data.size(), 20ms), static_cast<long>(SimLine::kReceiveLimit));
  EXPECT_EQ(Bits(a()) & kCtsOn, 0);
  EXPECT_FALSE(b().TakeErrors().rxOverrun);
  ASSERT_EQ(b().ReadByte(byte, 0ms), SerialLine::Read::kByte);
  EXPECT_EQ(Bits(a()) & kCtsOn, kCtsOn);
  // Reading one byte freed room for one, so CTS is back and only one of the two bytes goes.
  EXPECT_EQ(a().Write(data.data(), 2, 20ms), 1);
}

TEST_F(SimLineTest, ApplyStoresValidSettingsAndRefusesOthers) {
  LineSettings good;
  good.baud = 300;
  good.dataBits = 7;
  good.parity = 'E';
  good.stopBits = 2;
  good.nulDiscard = true;
  // 7 and 5 data bits, E and O parity and 2 stop bits are all accepted.
  ASSERT_TRUE(a().Apply(good));
  good.dataBits = 5;
  good.parity = 'O';
  ASSERT_TRUE(a().Apply(good));

  struct Case {
    const char* what;
    std::function<void(LineSettings&)> spoil;
  } cases[] = {
      {"baud 0", [](LineSettings& s) { s.baud = 0; }},
      {"4 data bits", [](LineSettings& s) { s.dataBits = 4; }},
      {"9 data bits", [](LineSettings& s) { s.dataBits = 9; }},
      {"parity X", [](LineSettings& s) { s.parity = 'X'; }},
      {"3 stop bits", [](LineSettings& s) { s.stopBits = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSettings bad = good;
    bad.baud = 19200;  // would show if anything of it were taken
    c.spoil(bad);
    // A refused Apply keeps every earlier setting, including the baud, and leaves an error text.
    EXPECT_FALSE(a().Apply(bad));
    EXPECT_FALSE(a().LastError().empty());
  }
  const LineSettings& kept = a().Settings();
  EXPECT_EQ(kept.baud, 300);
  EXPECT_EQ(kept.dataBits, 5);
  EXPECT_EQ(kept.parity, 'O');
  EXPECT_EQ(kept.stopBits, 2);
  EXPECT_TRUE(kept.nulDiscard);
}

TEST(OpenSerialLine, OpensARegisteredSimEndExclusively) {
  auto pair = SimLine::CreatePair("osl-machine", "osl-cnc");
  ASSERT_TRUE(pair);
  std::string error;
  // The "sim:" prefix opens the registered end under the name that follows, and the opened end is
  // marked in use.
  std::unique_ptr<SerialLine> line = OpenSerialLine("sim:osl-machine", error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(pair->a()->InUse());
  EXPECT_EQ(Write(*line, "G01"), 3);
  EXPECT_EQ(Drain(*SimLine::End("osl-cnc")), "G01");

  // A second open fails while the first is in use; the other end is free.
  EXPECT_FALSE(OpenSerialLine("sim:osl-machine", error));
  EXPECT_EQ(error, "Linjen osl-machine er allerede i bruk");
  auto other = OpenSerialLine("sim:osl-cnc", error);
  EXPECT_TRUE(other) << error;

  // Releasing the line frees the end for another open.
  line.reset();
  EXPECT_FALSE(pair->a()->InUse());
  line = OpenSerialLine("sim:osl-machine", error);
  ASSERT_TRUE(line) << error;

  // Unregistering hides the name; a line already open keeps working.
  EXPECT_TRUE(SimLine::Unregister("osl-machine"));
  EXPECT_FALSE(SimLine::Unregister("osl-machine"));
  EXPECT_FALSE(OpenSerialLine("sim:osl-machine", error));
  EXPECT_EQ(error, "Ingen simulert linje osl-machine");
  EXPECT_EQ(Write(*line, "M30"), 3);
  EXPECT_EQ(Drain(*other), "M30");
  SimLine::Unregister("osl-cnc");
}

TEST(OpenSerialLine, UnknownDevicesFailWithAReason) {
  struct Case {
    const char* device;
    const char* error;  // "" for any text
  } cases[] = {
      {"sim:osl-none", "Ingen simulert linje osl-none"},
      {"sim:", "Ingen simulert linje "},
      {"/dev/osl-no-such-tty", ""},  // goes to the terminal backend
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string error;
    EXPECT_FALSE(OpenSerialLine(c.device, error));
    // An empty expected text means the error text is only required to be nonempty, since the
    // terminal backend words its own errors.
    if (*c.error)
      EXPECT_EQ(error, c.error);
    else
      EXPECT_FALSE(error.empty());
  }
}

TEST(OpenSerialLine, PairNamesMustBeFreeAndDistinct) {
  auto pair = SimLine::CreatePair("osl-x", "osl-y");
  ASSERT_TRUE(pair);
  // A name already used at either position, two equal names and an empty name are all refused.
  EXPECT_FALSE(SimLine::CreatePair("osl-x", "osl-z"));
  EXPECT_FALSE(SimLine::CreatePair("osl-z", "osl-y"));
  EXPECT_FALSE(SimLine::CreatePair("osl-z", "osl-z"));
  EXPECT_FALSE(SimLine::CreatePair("", "osl-z"));
  EXPECT_FALSE(SimLine::End("osl-z"));  // a refused pair registers nothing
  EXPECT_EQ(SimLine::End("osl-x"), pair->a());
  EXPECT_EQ(SimLine::End("osl-y"), pair->b());
  SimLine::Unregister("osl-x");
  SimLine::Unregister("osl-y");
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// A byte sent at one rate and read at another arrives as a UART garbles it;
// at the same rate, or without the mismatch model, it arrives as sent.
TEST(SimLineBaudMismatch, AWrongRateGarblesTheByteAndReportsAFramingError) {
  struct Case {
    const char* what;
    bool model;
    int sendBaud, readBaud;
    std::vector<unsigned char> got;
    bool framing;
  } cases[] = {
      {"same rate", true, 2400, 2400, {'G'}, false},
      {"model off", false, 2400, 19200, {'G'}, false},
      // 'G' = 01000111: at twice the rate the receiver sees each sent bit
      // twice, so its first byte is 0x7E with the stop sample on data bit 3
      // (0); the next falling edge (before data bit 7) starts a second byte,
      // which runs into the next frame.
      {"receiver twice as fast", true, 2400, 4800, {0x7E, 0xE6}, true},
  };
  for (const auto& c : cases) {
    auto pair = SimLine::CreatePair("mm-a", "mm-b");
    ASSERT_NE(pair, nullptr);
    // The mismatch model is on or off for the pair as a whole; b sends at sendBaud and a reads at
    // readBaud.
    pair->SetBaudMismatch(c.model);
    LineSettings s;
    s.baud = c.sendBaud;
    pair->b()->Apply(s);
    s.baud = c.readBaud;
    pair->a()->Apply(s);
    unsigned char g = 'G';
    pair->b()->Write(&g, 1, std::chrono::milliseconds(100));
    std::vector<unsigned char> got;
    bool framing = false;
    unsigned char b = 0;
    // Reads until 20 ms pass with no byte, gathering framing errors over every byte received.
    while (pair->a()->ReadByte(b, std::chrono::milliseconds(20)) == SerialLine::Read::kByte) {
      got.push_back(b);
      framing = pair->a()->TakeErrors().framing || framing;
    }
    EXPECT_EQ(got, c.got) << c.what;
    EXPECT_EQ(framing, c.framing) << c.what;
    // The names are freed so that the next case can register them again.
    SimLine::Unregister("mm-a");
    SimLine::Unregister("mm-b");
  }
}

}  // namespace
}  // namespace tavo
