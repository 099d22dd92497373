// The serial layer on simulated lines with real threads: code types, line
// ends, block-wise sends, handshakes, holding the line, and failures.

#include "channels/line/serial_ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "channel_fixture.h"
#include "platform/sim_line.h"
#include "support/loopback_server.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

using ComChannel = test::ScriptChannelOf<LineChannel>;

class Com : public test::SimLineFixture {
 protected:
  void SetUp() override {
    SimLineFixture::SetUp();
    peer = pair->b();
  }

  // The ini file with a COM3 section on the simulated line, fast time-outs.
  void Port(const std::string& keys) {
    WriteIni("[COM3]\r\nEnhet=sim:" + lineName + "\r\nTimeMultiplier=50\r\nTimeOut=1\r\n" + keys);
  }

  void RunCom(std::function<void(ComChannel&)> script) { Run<LineChannel>(1, std::move(script)); }

  // Everything the peer end has received (waiting briefly for stragglers).
  std::string PeerReceived() {
    std::string out;
    unsigned char b;
    while (peer->ReadByte(b, 30ms) == SerialLine::Read::kByte)
      out.push_back(static_cast<char>(b));
    return out;
  }
  void PeerSend(std::string_view bytes) {
    ASSERT_EQ(peer->Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s),
              static_cast<long>(bytes.size()));
  }

  std::shared_ptr<SimLineEnd> peer;
};

TEST_F(Com, CodeTypeAdjustmentsAndReceivedBytes) {
  struct Case {
    const char* keys;
    int codeType;
    std::string in, expected;
  } cases[] = {
      // Without a stop time ISO is received with bit 7 cleared: a wrong
      // parity is not turned into "?".
      {"Kode=ISO\r\n", 7, "\xC3\x43", "CC"},
      {"Kode=ISO\r\nStoppTid=2\r\n", 1, "\xC3\x43", "C?"},
      // With 7 data bits the UART handles parity: no conversion at all.
      {"Kode=ISO\r\nBit=7\r\n", 0, "\xC3", "\xC3"},
      {"Kode=EIA\r\n", 2, "\x61\x3E", "A "},
  };
  for (const auto& c : cases) {
    Port(c.keys);
    PeerSend(c.in);
    std::string got;
    int type = -1;
    RunCom([&](ComChannel& ch) {
      ComPort port;
      ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
      type = port.codeType;
      PeerSend(c.in);  // after the open, which discards what was waiting
      unsigned char b;
      while (ch.Ports().ReadChar(port, false, b))
        got.push_back(static_cast<char>(b));
      ch.Ports().ClosePort(port);
    });
    EXPECT_EQ(type, c.codeType) << c.keys;
    EXPECT_EQ(got, c.expected) << c.keys;
  }
}

TEST_F(Com, LineEndsAndEvenBlocks) {
  struct Case {
    const char* keys;
    std::string file, sent;
  } cases[] = {
      {"", "G01\r\n\r\nG02\n", "G01\r\nG02\r\n"},  // blank lines vanish
      {"EOB=[CR]\r\n", "G1\nX\r\n", "G1\rX\r"},
      {"TVCheck=True\r\n", "G1\r\nG01\r\n", "G1\r\nG01 \r\n"},  // padded to even
      // With a TAB every line end carries one, after a blank where the block
      // would otherwise be odd.
      {"TVCheck=True\r\nTVTegn=[TAB]\r\n", "G1\r\nG01\r\n", "G1 \t\r\nG01\t\r\n"},
      // DC2 is no part of a block.
      {"TVCheck=True\r\n", "\x12G1\r\nG\x12\r\n", "\x12G1\r\nG\x12 \r\n"},
      // No EOB: line ends go as they are.
      {"EOB=\r\n", "G1\r\n\nX\n", "G1\r\n\nX\n"},
      {"Delay=1\r\n", "G01\r\n\r\nG02\n", "G01\r\nG02\r\n"},
  };
  // Byte by byte and as one run, the line sees the same bytes.
  for (bool run : {false, true}) {
    for (const auto& c : cases) {
      Port(std::string("Kode=ASCII\r\n") + c.keys);
      RunCom([&](ComChannel& ch) {
        ComPort port;
        ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
        const auto* data = reinterpret_cast<const unsigned char*>(c.file.data());
        if (run) {
          ASSERT_TRUE(ch.Ports().WriteDataRun(port, false, data, c.file.size()));
        } else {
          for (size_t i = 0; i < c.file.size(); ++i)
            ASSERT_TRUE(ch.Ports().WriteData(port, false, data[i]));
        }
        ch.Ports().ClosePort(port);
      });
      EXPECT_EQ(PeerReceived(), c.sent) << c.keys << (run ? " (run)" : "");
    }
  }
}

TEST_F(Com, BlockWiseSendChecksTheMachineEvery4096Bytes) {
  struct Case {
    const char* name;
    std::string waiting;  // sent by the machine before the send starts
    size_t at;            // bytes after which it is sent, 0 = before
    size_t sent;          // bytes that went out
    int pending;          // the byte left for the next reception, -1 none
  } cases[] = {
      {"nothing waiting: straight on", "", 0, 10000, -1},
      {"DC4 stops the send", "\x14", 0, 4096, -1},
      {"DC2 stops it and starts a reception", "\x12", 0, 4096, 0x12},
      {"other bytes are dropped", "xyz", 0, 10000, -1},
      {"a stop after 5000 bytes is seen at 8192", "\x04", 5000, 8192, -1},
  };
  for (const auto& c : cases) {
    Port("Kode=ASCII\r\nBlokkvis=True\r\n");
    size_t written = 0;
    int pending = -1;
    RunCom([&](ComChannel& ch) {
      ComPort port;
      ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
      // The check looks at the bytes of the file still to go.
      std::string program;
      for (size_t i = 0; i < 10000; ++i)
        program += static_cast<char>('A' + i % 26);
      ASSERT_TRUE(ch.Files().SendText(program));
      if (c.at == 0) PeerSend(c.waiting);
      unsigned char next;
      for (size_t i = 0; ch.Files().NextByte(next); ++i) {
        if (c.at != 0 && i == c.at) PeerSend(c.waiting);
        if (!ch.Ports().WriteData(port, false, next)) break;
        ++written;
      }
      ch.Files().CloseFile();
      unsigned char b;
      if (port.pending && ch.Ports().ReadChar(port, false, b)) pending = b;
      ch.Ports().ClosePort(port);
    });
    // The byte at the check went out; the call then says the send has ended.
    EXPECT_EQ(written, c.sent == 10000 ? c.sent : c.sent - 1) << c.name;
    EXPECT_EQ(PeerReceived().size(), c.sent) << c.name;
    EXPECT_EQ(pending, c.pending) << c.name;
  }
}

TEST_F(Com, XonTestSendsXonAfter30IdlePolls) {
  Port("XOnTest=True\r\n");
  int polls = 0;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    unsigned char b;
    while (polls < 30) {
      EXPECT_FALSE(ch.Ports().ReadChar(port, true, b));
      ++polls;
      if (polls == 29) {
        EXPECT_EQ(peer->Available(), 0u) << "not before the 30th poll";
      }
    }
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(PeerReceived(), "\x11");
  OnUi([&] { EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "XOn Sendt"); });
}

TEST_F(Com, ReceivedXonStartsASendAndIsConsumed) {
  Port("XonXoff=True\r\nKode=ASCII\r\n");
  bool got = true, sendWanted = false, outFlow = false;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", true, port));
    EXPECT_FALSE(port.hardwareStart) << "XON/XOFF means a software start";
    PeerSend("\x11");
    unsigned char b;
    got = ch.Ports().ReadChar(port, false, b);
    outFlow = port.settings.xonXoffOut;
    sendWanted = ch.Ports().SendWanted(port);
    ch.Ports().ClosePort(port);
  });
  EXPECT_FALSE(got) << "the XON does not reach the protocol";
  EXPECT_TRUE(sendWanted);
  EXPECT_TRUE(outFlow) << "output now obeys XON/XOFF";
}

// Received bytes come as spans: what the line has, cut before an XON that
// starts a send and after a byte the valid set rejects; a byte pushed back
// comes first and is not counted twice; only what is taken is counted.
TEST_F(Com, SpansEndWhereAByteMustBeSeenAlone) {
  struct Case {
    const char* what;
    std::string keys, sent;
    bool check;
    std::vector<std::string> spans;  // peeked and taken in turn; "" = peek fails
    bool sendWanted;
  } cases[] = {
      {"plain", "", "G01 X1\r\n", false, {"G01 X1\r\n"}, false},
      {"xon starts a send",
       "XonXoff=True\r\n",
       "AB\x11"
       "CD",
       false,
       {"AB", "", "CD"},
       true},
      {"invalid byte ends the span",
       "StoppTid=1\r\nRtsCts=False\r\n",
       "AB&CD",
       true,
       {"AB&", "CD"},
       false},
      {"unchecked", "StoppTid=1\r\n", "AB&CD", false, {"AB&CD"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Port("Kode=ASCII\r\n" + c.keys);
    std::vector<std::string> got;
    std::int64_t counted = -1;
    bool sendWanted = false;
    RunCom([&](ComChannel& ch) {
      ComPort port;
      ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", true, port));
      PeerSend(c.sent);
      std::this_thread::sleep_for(50ms);  // all of it waits on the line
      for (size_t i = 0; i < c.spans.size(); ++i) {
        SerialPorts::Bytes bytes;
        if (!ch.Ports().PeekSpan(port, false, bytes, SIZE_MAX, c.check)) {
          got.emplace_back();
          continue;
        }
        got.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ch.Ports().TakeSpan(port, bytes.size());
      }
      counted = port.byteCount;
      sendWanted = ch.Ports().SendWanted(port);
      ch.Ports().ClosePort(port);
    });
    EXPECT_EQ(got, c.spans);
    EXPECT_EQ(counted, static_cast<std::int64_t>(c.sent.size()));
    EXPECT_EQ(sendWanted, c.sendWanted);
  }

  // A limit, a byte pushed back, and a span taken only in part.
  Port("Kode=ASCII\r\n");
  std::vector<std::string> got;
  std::int64_t counted = -1;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", true, port));
    PeerSend("%ABCDEF");
    std::this_thread::sleep_for(50ms);
    unsigned char b;
    ASSERT_TRUE(ch.Ports().ReadChar(port, true, b));
    ch.Ports().PushBack(port, b);
    SerialPorts::Bytes bytes;
    for (size_t max : {SIZE_MAX, size_t{3}, SIZE_MAX}) {
      ASSERT_TRUE(ch.Ports().PeekSpan(port, false, bytes, max));
      got.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      ch.Ports().TakeSpan(port, std::min<size_t>(bytes.size(), 2));
    }
    counted = port.byteCount;
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(got, (std::vector<std::string>{"%", "ABC", "CDEF"}));
  EXPECT_EQ(counted, 5) << "% once, then AB and CD";
}

// Bytes written go out together when the run ends; a run the line does not
// take is dropped and counted as not sent, not sent later.
TEST_F(Com, WrittenBytesGoOutAsARun) {
  Port("Kode=ASCII\r\nXonXoff=True\r\nBreak=1\r\n");
  std::int64_t before = -1, after = -1;
  bool flushed = false, failed = true;
  size_t unsent = 0;
  std::string first;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", true, port));
    for (char c : std::string("G01 X10\r\n"))
      ch.Ports().WriteChar(port, false, static_cast<unsigned char>(c));
    before = port.byteCount;
    flushed = ch.Ports().FlushOutput(port);
    after = port.byteCount;
    first = PeerReceived();
    // The machine holds the line: the next run fails whole.
    ch.Ports().SwitchToSoftware(port, false, false);
    PeerSend("\x13");
    std::this_thread::sleep_for(20ms);
    for (char c : std::string("G02 Y5\r\n"))
      ch.Ports().WriteChar(port, false, static_cast<unsigned char>(c));
    failed = !ch.Ports().FlushOutput(port);
    unsent = port.unsent;
    PeerSend("\x11");
    ch.Ports().EndSend(port, false);
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(before, 0) << "nothing counted before the run went";
  EXPECT_TRUE(flushed);
  EXPECT_EQ(after, 9);
  EXPECT_EQ(first, "G01 X10\r\n");
  EXPECT_TRUE(failed);
  EXPECT_EQ(unsent, 8u);
  EXPECT_EQ(PeerReceived(), "") << "a run that failed is not sent afterwards";
}

// A line that takes bytes only as fast as its speed: the writer waits for
// it in pauses, but never so long that the line runs dry. Here the line
// holds only a UART's FIFO, so the pauses must shrink to what it takes.
TEST_F(Com, AFullLineIsWaitedForWithoutRunningDry) {
  Port("Kode=ASCII\r\nBaud=9600\r\nTimeMultiplier=1000\r\n");
  pair->SetPacing(9600);
  const std::string data = std::string(1900, 'A') + "\r\n";
  std::string got;
  std::thread reader([&] {
    unsigned char b;
    while (got.size() < data.size() && peer->ReadByte(b, 2s) == SerialLine::Read::kByte)
      got.push_back(static_cast<char>(b));
  });
  bool ok = false;
  auto start = std::chrono::steady_clock::now();
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    ok = ch.Ports().WriteDataRun(port, false, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size()) &&
         ch.Ports().FlushOutput(port);
    ch.Ports().EndSend(port, true);
    ch.Ports().ClosePort(port);
  });
  reader.join();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, data);
  // 1902 bytes at 960 a second take 1.98 s on a line that never idles;
  // pauses sized for a driver's 4 KB buffer would take half a minute here.
  EXPECT_LT(took, 4s) << "the line went idle while the writer paused";
}

// A reception whose bytes come in bursts is read a few times a second, not
// once for every burst, whatever the bursts' size: a UART's FIFO every few
// milliseconds, a USB adapter's 184 bytes every 16 ms, a device server's
// 576 every 50 ms (all at 115200 baud). Every byte still arrives.
TEST_F(Com, AReceptionIsReadAFewTimesASecondWhateverItsBursts) {
  WriteIni("[COM3]\r\nEnhet=sim:" + lineName +
           "\r\nKode=ASCII\r\nBaud=115200\r\nTimeMultiplier=1000\r\nTimeOut=1\r\n");
  for (size_t burst : {57u, 184u, 576u}) {
    SCOPED_TRACE(burst);
    const size_t total = 11520 * 6 / 5;  // 1.2 s of line time
    size_t reads = 0, got = 0;
    RunCom([&](ComChannel& ch) {
      ComPort port;
      ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
      std::thread machine([&] {
        const std::string piece(burst, 'G');
        const auto every = std::chrono::microseconds(burst * 10'000'000 / 115200);
        auto next = std::chrono::steady_clock::now();
        for (size_t sent = 0; sent < total; sent += burst) {
          peer->Write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), 1s);
          next += every;
          std::this_thread::sleep_until(next);
        }
      });
      ch.Ports().GatherReception(port, true);
      SerialPorts::Bytes span;
      while (ch.Ports().PeekSpan(port, false, span)) {
        ++reads;
        got += span.size();
        ch.Ports().TakeSpan(port, span.size());
      }
      ch.Ports().GatherReception(port, false);
      machine.join();
      ch.Ports().ClosePort(port);
    });
    EXPECT_EQ(got, (total + burst - 1) / burst * burst);
    // Two reads to see that the line trickles, then one about every
    // quarter of a second.
    EXPECT_LE(reads, 12u);
  }
}

// A device server's port takes written bytes only as fast as its line
// sends them, with a lead of 50 ms where tavo stops the line on XOFF and
// 300 ms where it does not: the writer's pauses must fit in that lead, or
// the line idles between them.
TEST_F(Com, ADeviceServerIsWrittenWithoutRunningDry) {
  for (bool xonXoff : {true, false}) {
    SCOPED_TRACE(xonXoff ? "XON/XOFF done by tavo" : "no flow control");
    test::LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    WriteIni("[COM3]\r\nEnhet=tcp://" + server.Address() +
             "\r\nKode=ASCII\r\nBaud=19200\r\nTimeMultiplier=1000\r\n" +
             (xonXoff ? "XonXoff=True\r\n" : "HandShake=False\r\n"));
    const std::string data = std::string(5758, 'A') + "\r\n";  // 3 s of line time
    std::string got;
    bool ok = false;
    std::chrono::steady_clock::duration took{};
    RunCom([&](ComChannel& ch) {
      ComPort port;
      ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
      ASSERT_TRUE(server.Accept());
      // As a send begins: output obeys XON/XOFF.
      if (xonXoff) ch.Ports().SwitchToSoftware(port, false, false);
      std::thread machine([&] { got = server.Receive(data.size(), 2s); });
      auto start = std::chrono::steady_clock::now();
      ok = ch.Ports().WriteDataRun(port, false, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()) &&
           ch.Ports().FlushOutput(port);
      took = std::chrono::steady_clock::now() - start;
      machine.join();
      ch.Ports().ClosePort(port);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, data);
    // 3 s, less the lead; a writer that lets the line idle takes a good
    // part longer.
    EXPECT_LT(took, 3400ms) << "the line went idle while the writer paused";
  }
}

TEST_F(Com, HardwareStartWaitsForTheReadyLineToDropFirst) {
  Port("");
  peer->SetRts(true);
  peer->SetDtr(true);
  std::vector<bool> wanted;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    EXPECT_TRUE(port.hardwareStart && port.rtsCts && port.dtrDsr);
    EXPECT_TRUE(port.readyLatch) << "the machine's line was already up";
    wanted.push_back(ch.Ports().SendWanted(port));  // still up from before: no start
    peer->SetDtr(false);
    wanted.push_back(ch.Ports().SendWanted(port));  // dropped: the latch is released
    peer->SetDtr(true);
    wanted.push_back(ch.Ports().SendWanted(port));  // raised again: a start
    ch.Ports().EndSend(port, true);                 // a complete send latches again
    wanted.push_back(ch.Ports().SendWanted(port));
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(wanted, (std::vector<bool>{false, false, true, false}));
  OnUi([&] { EXPECT_EQ(grid.Tag(1, 0), kCtsOn | kDsrOn) << "the modem state reaches the row"; });
}

TEST_F(Com, AnInvalidByteHoldsTheMachine) {
  Port("Kode=ASCII\r\nStoppTid=2\r\nXonXoff=True\r\nStoppFortsett=True\r\nStoppByte=33\r\n");
  bool faulty = false;
  std::int64_t t0 = clock->TickMs();
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "%", false, port));
    PeerSend("G\x01");
    unsigned char b;
    EXPECT_TRUE(ch.Ports().ReadCharChecked(port, true, false, b));  // valid
    EXPECT_TRUE(ch.Ports().ReadCharChecked(port, true, false, b));  // SOH: held
    faulty = ch.Files().ReceptionFaulty();
    ch.Ports().ClosePort(port);
  });
  EXPECT_TRUE(faulty);
  EXPECT_GE(clock->TickMs() - t0, 2000) << "held for the stop time";
  EXPECT_EQ(PeerReceived(), "\x13!\x11") << "XOFF, the stop byte, then XON to go on";
  OnUi([&] {
    EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "Ugyldig tegn: [SOH] - venter 2 sekund");
  });
}

TEST_F(Com, BufferModeWritesInPieces) {
  Port("Kode=ASCII\r\nBuffer=True\r\n");
  std::vector<size_t> seen;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    for (char c : std::string("N1G0"))
      ch.Ports().WriteChar(port, false, static_cast<unsigned char>(c));
    seen.push_back(PeerReceived().size());   // still collected
    ch.Ports().WriteChar(port, false, '%');  // "%" writes the buffer out
    seen.push_back(PeerReceived().size());
    for (int i = 0; i < 249; ++i)
      ch.Ports().WriteChar(port, false, 'X');
    seen.push_back(PeerReceived().size());
    ch.Ports().WriteChar(port, false, 'X');  // the 250th byte
    seen.push_back(PeerReceived().size());
    ch.Ports().WriteChar(port, false, 'Y');
    ch.Ports().EndSend(port, true);  // flushes the rest
    seen.push_back(PeerReceived().size());
    EXPECT_EQ(port.byteCount, 256);
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(seen, (std::vector<size_t>{0, 5, 0, 250, 1}));
}

TEST_F(Com, LineErrorsAreReportedAndMarkTheReception) {
  Port("AbortOnError=True\r\n");
  bool faulty = false;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    LineErrors e;
    e.parity = e.framing = true;
    pair->a()->InjectError(e);
    unsigned char b;
    EXPECT_FALSE(ch.Ports().ReadChar(port, false, b));
    faulty = ch.Files().ReceptionFaulty();
    ch.Ports().ClosePort(port);
  });
  EXPECT_TRUE(faulty);
  OnUi([&] {
    EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "Com: Framing error oppdaget")
        << "the first error found is the one shown";
  });
}

TEST_F(Com, StartSendFollowsTheReadyLine) {
  Port("");
  peer->SetRts(false);  // the machine is not ready to read
  peer->SetDtr(false);
  std::vector<std::string> messages;
  std::vector<bool> now;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    ch.Ports().StartSend(port, 0, false);  // no wait, not immediate: nothing happens
    now.push_back(port.sendNow);
    ch.Ports().StartSend(port, 0, true);
    now.push_back(port.sendNow);
    messages.push_back(ch.Context().GetStatusCell(StatusGrid::kMessage));
    peer->SetRts(true);
    peer->SetDtr(true);
    ch.Ports().StartSend(port, 1, false);
    now.push_back(port.sendNow);
    messages.push_back(ch.Context().GetStatusCell(StatusGrid::kMessage));
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(now, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(messages, (std::vector<std::string>{"VENTER P\xC5 START", "SENDING STARTET"}));
}

TEST_F(Com, FailuresAreShownAndNothingCrashes) {
  // A port that cannot be opened.
  WriteIni("[COM7]\r\nEnhet=sim:finnes-ikke\r\n");
  RunCom([](ComChannel& ch) {
    ComPort port;
    bool ok = ch.Ports().OpenPort("COM7", "", false, port);
    EXPECT_FALSE(ok);
    ch.Ports().ReportOpenFailure(ok, "COM7");
  });
  OnUi([&] { EXPECT_EQ(grid.Cell(1, StatusGrid::kStatus), "Kan ikke \xE5pne COM7"); });

  // The line vanishes while idle: the port is marked lost for the protocol
  // to report and open again, and the channel goes on...
  Port("");
  bool terminated = true, lost = false;
  size_t boxes = op->boxes().size();
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    pair->Drop();
    unsigned char b;
    EXPECT_FALSE(ch.Ports().ReadChar(port, true, b));
    terminated = ch.Terminated();
    lost = port.lost;
    ch.Ports().ClosePort(port);
  });
  EXPECT_FALSE(terminated);
  EXPECT_TRUE(lost);
  // Closing a line that is gone is no failure worth a box.
  EXPECT_EQ(op->boxes().size(), boxes);
}

TEST_F(Com, AVanishedLineEndsTheChannelWithTerminateOnError) {
  Port("TerminateOnError=True\r\n");
  bool terminated = false;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    pair->Drop();
    unsigned char b;
    while (!ch.Terminated() && !ch.Ports().ReadChar(port, true, b)) {
    }
    terminated = ch.Terminated();
    ch.Ports().ClosePort(port);
  });
  EXPECT_TRUE(terminated);
}

TEST_F(Com, AFloodOfRandomBytesIsCountedAndLogged) {
  WriteIni("[Program]\r\nLogging=True\r\n[COM3]\r\nEnhet=sim:" + lineName +
           "\r\nTimeMultiplier=50\r\nTimeOut=1\r\nKode=ASCII\r\n");
  std::string flood(100000, '\0');
  std::mt19937 random(7);
  for (char& c : flood)
    c = static_cast<char>(random());
  std::int64_t count = 0;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port));
    std::thread sender([&] { PeerSend(flood); });
    unsigned char b;
    while (ch.Ports().ReadChar(port, false, b)) {
    }
    sender.join();
    while (ch.Ports().ReadChar(port, false, b)) {
    }
    count = port.byteCount;
    ch.ChannelStopped();
    ch.Ports().ClosePort(port);
  });
  EXPECT_EQ(count, 100000);
  EXPECT_GT(dir.Read("log/Maskin1.Log").size(), 100000u);
}

TEST_F(Com, ExchangeOverAPseudoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  WriteIni("[COM3]\r\nEnhet=" + slave +
           "\r\nTimeMultiplier=100\r\nTimeOut=1\r\nKode=ASCII\r\nHandShake=False\r\n");
  std::string got;
  RunCom([&](ComChannel& ch) {
    ComPort port;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, port)) << slave;
    EXPECT_TRUE(ch.Ports().WriteString(port, "G01\r\n", false));
    ASSERT_EQ(write(master, "OK\r\n", 4), 4);
    unsigned char b;
    while (ch.Ports().ReadChar(port, false, b))
      got.push_back(static_cast<char>(b));
    ch.Ports().ClosePort(port);
  });
  char buf[16] = {};
  ssize_t n = read(master, buf, sizeof buf);
  close(master);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "G01\r\n");
  EXPECT_EQ(got, "OK\r\n");
}

}  // namespace
}  // namespace tavo
