/*
 * Exercises SimMachine over a SimLine pair, with the machine on one end and the test acting as the
 * PC on the other. It covers punching in each code with framing, pacing, write bursts and
 * XON/XOFF; reading until a stop with decoding, raw capture, start signals, timeouts and cancel;
 * requests; command words and scripts; and SplitWords. Each test gets its own named pair from the
 * fixture, writes to and reads from the PC's end, and checks exactly which bytes crossed.
 * WriteRecorder sits between a machine and its line to see the size and time of every write, which
 * the PC's end cannot tell apart.
 */
#include "sim/sim_machine.h"
#include "sim/peer_registry.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim_line.h"
#include "support/temp_dir.h"

namespace tavo::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Elapsed time since start, truncated to whole milliseconds.
ms Since(Clock::time_point start) {
  return std::chrono::duration_cast<ms>(Clock::now() - start);
}

// A null-modem pair: the machine under test on one end, the test playing
// the PC on the other.
class SimMachineTest : public testing::Test {
 protected:
  void SetUp() override {
    // A counter shared by all tests in the process gives each pair names of its own, so no pair
    // collides with another test's.
    static std::atomic<int> serial{0};
    std::string n = std::to_string(serial++);
    pair_ = SimLine::CreatePair("simtest-pc-" + n, "simtest-machine-" + n);
    ASSERT_TRUE(pair_);
  }
  // SetUp's ASSERT may have left pair_ null, hence the check.
  void TearDown() override {
    if (!pair_) return;
    SimLine::Unregister(pair_->a()->name());
    SimLine::Unregister(pair_->b()->name());
  }

  SerialLine& pc() { return *pair_->a(); }
  SerialLine& machineLine() { return *pair_->b(); }
  // Each call makes a fresh SimMachine on the same machine end, so bytes left on the line carry
  // over between machines.
  SimMachine Machine(MachineOptions options = {}) { return SimMachine(machineLine(), options); }

  // An ASSERT inside a helper returns only from the helper, so a short write fails the test but
  // lets the caller go on.
  void PcSend(std::string_view bytes) {
    ASSERT_EQ(pc().Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1s),
              static_cast<long>(bytes.size()));
  }
  // What reaches the PC until the line stays quiet for quiet.
  std::string PcReceive(ms quiet = 100ms) {
    std::string got;
    unsigned char b;
    while (pc().ReadByte(b, quiet) == SerialLine::Read::kByte)
      got += static_cast<char>(b);
    return got;
  }

  std::shared_ptr<SimLine> pair_;
  test::TempDir dir_;
};

// --- Punching ---

struct PunchCase {
  const char* label;
  int code;
  std::string file;
  PunchOptions options;
  std::string wire;  // exactly what the PC must receive
};

TEST_F(SimMachineTest, PunchSendsFramedFileInTheCode) {
  // In the framed case, the options give what goes before and after the file and the NUL counts on
  // either side: 2 NULs, "%\n", the file, "%\x14", then 3 NULs, 12 bytes in all.
  const PunchCase cases[] = {
      {"ascii as it is", kCodeAscii, "O1\r\nG1\r\n", {}, "O1\r\nG1\r\n"},
      {"ascii framed",
       kCodeAscii,
       "G1\n",
       {"%\n", "%\x14", 2, 3},
       std::string("\0\0%\nG1\n%\x14\0\0\0", 12)},
      // Even parity in bit 7: '%' 0x25, '1' 0x31 and CR 0x0D have three
      // ones and get the bit; 'G' 0x47 and LF have an even count already.
      {"iso parity", kCodeIso, "G1\r\n", {"%", "", 0, 0}, "\xA5\x47\xB1\x8D\x0A"},
      {"iso keeps even bytes", kCodeIso, "03", {}, "\x30\x33"},
      {"eia table", kCodeEia, "(A)", {"%", "\r", 0, 0}, "\x0B\x1A\x61\x4A\x80"},
  };
  // Each case punches a new file through a new machine; PcReceive drains the line, so the next
  // case starts empty.
  for (const PunchCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = dir_.Write("p.nc", c.file);
    MachineOptions o;
    o.code = c.code;
    SimMachine m = Machine(o);
    SimResult r = m.Punch(file, c.options);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(PcReceive(), c.wire);
  }
}

TEST_F(SimMachineTest, PunchStreamsALargeFileIntact) {
  std::string content;
  // Lines "N0 G1 X1.5\r\n", "N1 G1 X1.5\r\n" and so on are added until the text reaches 300,000
  // bytes.
  for (int i = 0; content.size() < 300000; ++i)
    content += "N" + std::to_string(i) + " G1 X1.5\r\n";
  std::string file = dir_.Write("big.nc", content);
  // The PC's end is read on its own thread while Punch runs, stopping at the file's size or after
  // 2 s without a byte.
  auto received = std::async(std::launch::async, [&] {
    std::string got;
    unsigned char b;
    while (got.size() < content.size() && pc().ReadByte(b, 2s) == SerialLine::Read::kByte)
      got += static_cast<char>(b);
    return got;
  });
  SimMachine m = Machine();
  SimResult r = m.Punch(file, {});
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(received.get() == content);
  // bytesSent counts every byte of the file.
  EXPECT_EQ(m.bytesSent(), content.size());
}

TEST_F(SimMachineTest, PunchOfMissingFileIsAFileError) {
  SimMachine m = Machine();
  SimResult r = m.Punch(dir_ / "missing.nc", {});
  EXPECT_EQ(r.code, kExitLineError);
  EXPECT_NE(r.message.find("missing.nc"), std::string::npos) << r.message;
  EXPECT_EQ(PcReceive(50ms), "");
}

// An XOFF waits on the line before the punch starts; nothing may come out for 300 ms, and then XON
// lets the whole file through.
TEST_F(SimMachineTest, XoffFromThePcHoldsThePunchUntilXon) {
  std::string file = dir_.Write("p.nc", "%\nO1\nM30\n%\n");
  MachineOptions o;
  o.xonXoff = true;
  SimMachine m = Machine(o);
  PcSend("\x13");
  auto punch = std::async(std::launch::async, [&] { return m.Punch(file, {}); });
  EXPECT_EQ(PcReceive(300ms), "") << "output went out under XOFF";
  PcSend("\x11");
  SimResult r = punch.get();
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(PcReceive(), "%\nO1\nM30\n%\n");
}

// The XOFF is never lifted, so with a 200 ms timeout the punch ends as a timeout naming XOFF, long
// before 2 s.
TEST_F(SimMachineTest, XoffLongerThanTheTimeOutEndsThePunch) {
  std::string file = dir_.Write("p.nc", "%\nO1\n%\n");
  MachineOptions o;
  o.xonXoff = true;
  o.timeout = 200ms;
  SimMachine m = Machine(o);
  PcSend("\x13");
  Clock::time_point start = Clock::now();
  SimResult r = m.Punch(file, {});
  EXPECT_EQ(r.code, kExitTimeout);
  EXPECT_NE(r.message.find("XOFF"), std::string::npos) << r.message;
  EXPECT_LT(Since(start), 2s);
}

// Without xonXoff, the 0x13 byte is left alone and the file goes out at once.
TEST_F(SimMachineTest, WithoutXonXoffTheFlowBytesAreNotObeyed) {
  std::string file = dir_.Write("p.nc", "G1\n");
  SimMachine m = Machine();
  PcSend("\x13");
  EXPECT_TRUE(m.Punch(file, {}).ok());
  EXPECT_EQ(PcReceive(), "G1\n");
}

// With xonXoff the machine watches the line during a punch, yet the "OK" it sees there is kept and
// found by the later Expect.
TEST_F(SimMachineTest, BytesFromThePcDuringAPunchAreKeptForTheNextRead) {
  std::string file = dir_.Write("p.nc", "G1\n");
  MachineOptions o;
  o.xonXoff = true;
  SimMachine m = Machine(o);
  PcSend("OK");
  ASSERT_TRUE(m.Punch(file, {}).ok());
  EXPECT_TRUE(m.Expect("OK", 200ms).ok());
}

TEST_F(SimMachineTest, PacingFollowsTheBaudRate) {
  // 60 bytes at 2400 baud (240 bytes a second) take a quarter of a second.
  std::string file = dir_.Write("p.nc", std::string(60, 'X'));
  MachineOptions o;
  o.baud = 2400;
  SimMachine m = Machine(o);
  Clock::time_point start = Clock::now();
  ASSERT_TRUE(m.Punch(file, {}).ok());
  ms took = Since(start);
  // 250 ms nominally, with room on either side for timing.
  EXPECT_GE(took, 220ms);
  EXPECT_LE(took, 600ms);
  EXPECT_EQ(PcReceive(), std::string(60, 'X'));

  // Unpaced, the same goes out at once.
  SimMachine fast = Machine();
  start = Clock::now();
  ASSERT_TRUE(fast.Punch(file, {}).ok());
  EXPECT_LT(Since(start), 100ms);
}

// Passes everything through to the machine's end of the pair and notes the
// size and time of every write, which the PC's side cannot tell apart.
class WriteRecorder : public SerialLine {
 public:
  explicit WriteRecorder(SerialLine& line) : line_(line) {}

  struct Entry {
    std::size_t size;
    Clock::time_point at;
  };
  // Only the sizes, in order, for comparison with a case's list.
  std::vector<std::size_t> Sizes() const {
    std::vector<std::size_t> sizes;
    for (const Entry& e : writes)
      sizes.push_back(e.size);
    return sizes;
  }
  std::vector<Entry> writes;

  // Notes only writes that moved bytes, with the count actually written and the time just after
  // the write.
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override {
    long n = line_.Write(data, size, timeout);
    if (n > 0) writes.push_back({static_cast<std::size_t>(n), Clock::now()});
    return n;
  }
  bool Apply(const LineSettings& s) override { return line_.Apply(s); }
  const LineSettings& Settings() const override { return line_.Settings(); }
  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds t) override {
    return line_.ReadSome(data, size, got, t);
  }
  size_t Available() override { return line_.Available(); }
  bool ModemStatus(int& bits) override { return line_.ModemStatus(bits); }
  bool SetRts(bool on) override { return line_.SetRts(on); }
  bool SetDtr(bool on) override { return line_.SetDtr(on); }
  bool SetBreak(bool on) override { return line_.SetBreak(on); }
  bool Purge(bool in, bool out) override { return line_.Purge(in, out); }
  bool SendXon() override { return line_.SendXon(); }
  LineErrors TakeErrors() override { return line_.TakeErrors(); }
  int LastErrorCode() const override { return line_.LastErrorCode(); }
  std::string LastError() const override { return line_.LastError(); }

 private:
  SerialLine& line_;
};

TEST_F(SimMachineTest, BurstSetsTheSizeOfEveryWrite) {
  struct Case {
    const char* label;
    int baud, burst;
    bool xonXoff;
    std::string start;  // punched before the file, in a write call of its own
    std::size_t fileSize;
    std::vector<std::size_t> writes;
    ms atLeast;  // when the last write may go at the earliest
  };
  using V = std::vector<std::size_t>;
  // At 9600 baud, or 960 bytes a second, atLeast is when the last byte is due, (total - 1) / 960
  // s, truncated: 37 bytes give 36/960 s, 37 ms, and 3 + 45 bytes give 47/960 s, 48 ms. Unpaced,
  // the default chunk is 4096 bytes, or 256 with XON/XOFF, so 5000 bytes go out as 4096 and 904.
  const Case cases[] = {
      // 960 bytes a second: the sixth burst of 16 ends with byte 95, due
      // after 95 / 960 s.
      {"paced bursts", 9600, 16, false, "", 96, V(6, 16), 98ms},
      {"paced, short last burst", 9600, 16, false, "", 37, {16, 16, 5}, 37ms},
      // The start code's call ends a burst early; the file's first write
      // completes it, so the rest stay on the boundaries.
      {"bursts stay in step across calls", 9600, 16, false, "%\r\n", 45, {3, 13, 16, 16}, 48ms},
      {"paced byte by byte", 9600, 1, false, "", 20, V(20, 1), 19ms},
      {"paced with xon/xoff", 9600, 8, true, "", 24, {8, 8, 8}, 23ms},
      {"unpaced chunks", 0, 100, false, "", 1000, V(10, 100), 0ms},
      {"unpaced with xon/xoff", 0, 300, true, "", 700, {300, 300, 100}, 0ms},
      {"unpaced default", 0, 0, false, "", 5000, {4096, 904}, 0ms},
      {"unpaced default with xon/xoff", 0, 0, true, "", 600, {256, 256, 88}, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string content(c.fileSize, 'X');
    std::string file = dir_.Write("p.nc", content);
    // A fresh recorder per case, so Sizes covers only this case's punch.
    WriteRecorder recorder(machineLine());
    MachineOptions o;
    o.baud = c.baud;
    o.burst = c.burst;
    o.xonXoff = c.xonXoff;
    SimMachine m(recorder, o);
    Clock::time_point start = Clock::now();
    PunchOptions po;
    po.start = c.start;
    SimResult r = m.Punch(file, po);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(recorder.Sizes(), c.writes);
    ASSERT_FALSE(recorder.writes.empty());
    // Time of the last write, measured from just before Punch.
    ms last = std::chrono::duration_cast<ms>(recorder.writes.back().at - start);
    EXPECT_GE(last, c.atLeast);
    // Allows 300 ms above the earliest time.
    EXPECT_LE(last, c.atLeast + 300ms) << "slower than the baud rate";
    // The PC receives the start code and then the file.
    EXPECT_EQ(PcReceive(50ms), c.start + content);
  }
}

// Under XOFF a paced punch sends nothing for 300 ms. After XON it still goes out as four full
// bursts of 16, so holding does not split a burst.
TEST_F(SimMachineTest, XoffHoldsPacedBurstsUntilXon) {
  std::string content(64, 'X');
  std::string file = dir_.Write("p.nc", content);
  WriteRecorder recorder(machineLine());
  MachineOptions o;
  o.baud = 9600;
  o.burst = 16;
  o.xonXoff = true;
  SimMachine m(recorder, o);
  PcSend("\x13");
  auto punch = std::async(std::launch::async, [&] { return m.Punch(file, {}); });
  EXPECT_EQ(PcReceive(300ms), "") << "output went out under XOFF";
  PcSend("\x11");
  SimResult r = punch.get();
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(recorder.Sizes(), std::vector<std::size_t>(4, 16));
  EXPECT_EQ(PcReceive(), content);
}

// --- Reading ---

struct ReadCase {
  const char* label;
  int code;
  std::string options;  // command words after "read FILE"
  std::string wire;     // what the PC sends
  std::string stored;   // what the machine keeps
};

TEST_F(SimMachineTest, ReadCapturesUntilTheStop) {
  // In the first case the NULs on either side are dropped, and the file ends at the second %,
  // which is kept. In the ISO case, 0xC7 has five one bits, an odd count, so it becomes '?'.
  const ReadCase cases[] = {
      {"leader dropped, first % is the start", kCodeAscii, "",
       std::string("\0\0\0%\nO1\nM30\n%\0\0\0", 15), "%\nO1\nM30\n%"},
      {"control stop not stored", kCodeAscii, "--stop [DC4]", "%\nG1\n%\n\x14MORE", "%\nG1\n%\n"},
      {"iso decoded", kCodeIso, "", "\xA5\x47\xB1\x0A\xA5", "%G1\n%"},
      {"iso odd parity is ?", kCodeIso, "", "\xA5\xC7\xA5", "%?%"},
      {"eia decoded", kCodeEia, "", "\x0B\x61\x80\x0B", "%A\r%"},
      {"idle ends", kCodeAscii, "--stop none --idle 150", "O1\nG1\n", "O1\nG1\n"},
      // Raw capture: the bytes as they came, NULs and % included, code and
      // stop ignored.
      {"raw keeps nuls and %", kCodeAscii, "--raw --idle 150",
       std::string("\x11\0\0%\nO1\n%\0\0", 11), std::string("\x11\0\0%\nO1\n%\0\0", 11)},
      {"raw is not decoded", kCodeIso, "--raw --idle 150", "\xA5\x47\xB1\x0A\xA5",
       "\xA5\x47\xB1\x0A\xA5"},
  };
  // Each case gets a fresh machine with a 2 s timeout; the PC's bytes are written before Run, so
  // they are already waiting on the line.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    MachineOptions o;
    o.code = c.code;
    o.timeout = 2s;
    SimMachine m = Machine(o);
    PcSend(c.wire);
    // The command words as a script line would give them, with the options that SplitWords parses
    // appended after the file name.
    std::vector<std::string> words = {"read", dir_ / "out.nc"};
    std::vector<std::string> extra;
    ASSERT_TRUE(SplitWords(c.options, extra));
    words.insert(words.end(), extra.begin(), extra.end());
    SimResult r = m.Run(words);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(dir_.Read("out.nc"), c.stored);
    EXPECT_EQ(PcReceive(50ms), std::string("\x11")) << "start signal";
    // Drops whatever the PC sent past the stop, such as MORE, from the machine's input, so it
    // cannot reach the next case.
    machineLine().Purge(true, false);
  }
}

TEST_F(SimMachineTest, PacedReadTakesBytesAtTheBaudRate) {
  // 120 bytes at 2400 baud (240 bytes a second) take half a second to read;
  // without the pacing, as soon as they are there.
  const std::string wire = "%\n" + std::string(116, 'X') + "\n%";
  // Both runs read the same 120 bytes: 116 X's, with "%\n" before and "\n%" after.
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    MachineOptions o;
    o.baud = 2400;
    o.pacedRead = paced;
    o.timeout = 2s;
    SimMachine m = Machine(o);
    PcSend(wire);
    Clock::time_point start = Clock::now();
    SimResult r = m.Run({"read", dir_ / "out.nc"});
    ms took = Since(start);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(dir_.Read("out.nc"), wire);
    if (paced) {
      EXPECT_GE(took, 400ms);
      EXPECT_LE(took, 1000ms);
    } else {
      EXPECT_LT(took, 200ms);
    }
    // Drains the start signal before the next run.
    PcReceive(50ms);
  }
}

TEST_F(SimMachineTest, ReadTimesOutAndKeepsWhatCame) {
  SimMachine m = Machine();
  ReadOptions ro;
  ro.timeout = 200ms;
  ro.startSignal = StartSignal::kNone;

  Clock::time_point start = Clock::now();
  // Nothing arrives, so the read ends as a timeout whose message holds "ingen data", and the file
  // is still made, empty.
  SimResult r = m.Read(dir_ / "none.nc", ro);
  EXPECT_EQ(r.code, kExitTimeout);
  EXPECT_NE(r.message.find("ingen data"), std::string::npos) << r.message;
  EXPECT_LT(Since(start), 1s);
  EXPECT_EQ(dir_.Read("none.nc"), "");

  PcSend("%\nO1\n");  // the end never comes
  // Half a file followed by silence also times out, with what came kept in the file.
  r = m.Read(dir_ / "part.nc", ro);
  EXPECT_EQ(r.code, kExitTimeout);
  EXPECT_EQ(dir_.Read("part.nc"), "%\nO1\n");
  EXPECT_EQ(PcReceive(50ms), "") << "no start signal was asked for";
}

TEST_F(SimMachineTest, ReadRaisesAndDropsRtsAsHardwareStart) {
  SimMachine m = Machine();
  // The machine's RTS shows at the PC's end as CTS; RTS is set low first so that its rise at the
  // read's start can be seen.
  machineLine().SetRts(false);
  ReadOptions ro;
  ro.startSignal = StartSignal::kRts;
  auto read = std::async(std::launch::async, [&] { return m.Read(dir_ / "out.nc", ro); });
  // The PC waits for CTS before it sends.
  int bits = 0;
  Clock::time_point deadline = Clock::now() + 2s;
  // Polls the PC's CTS every 5 ms for up to 2 s; a failing ModemStatus ends the loop early.
  while (pc().ModemStatus(bits) && !(bits & kCtsOn) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(bits & kCtsOn);
  PcSend("%G1%");
  EXPECT_TRUE(read.get().ok());
  EXPECT_EQ(dir_.Read("out.nc"), "%G1%");
  ASSERT_TRUE(pc().ModemStatus(bits));
  // After the read, the machine has dropped RTS again.
  EXPECT_FALSE(bits & kCtsOn);
  EXPECT_EQ(PcReceive(50ms), "") << "no XON with a hardware start";
}

TEST_F(SimMachineTest, ReadPausesThePcWithXoffAndResumesWithXon) {
  SimMachine m = Machine();
  ReadOptions ro;
  // Every four bytes the machine sends XOFF, waits 200 ms, then sends XON; the check below allows
  // 180 ms for timing.
  ro.xoffEvery = 4;
  ro.xoffPause = 200ms;
  auto read = std::async(std::launch::async, [&] { return m.Read(dir_ / "out.nc", ro); });
  unsigned char b = 0;
  ASSERT_EQ(pc().ReadByte(b, 1s), SerialLine::Read::kByte);
  EXPECT_EQ(b, 0x11) << "start";
  PcSend("%ABC");
  ASSERT_EQ(pc().ReadByte(b, 1s), SerialLine::Read::kByte);
  EXPECT_EQ(b, 0x13) << "pause after four bytes";
  Clock::time_point paused = Clock::now();
  ASSERT_EQ(pc().ReadByte(b, 1s), SerialLine::Read::kByte);
  EXPECT_EQ(b, 0x11) << "resume";
  EXPECT_GE(Since(paused), 180ms);
  // Four more bytes pause again; the stop ends the reception and releases
  // the PC at once.
  PcSend("DEFG%");
  EXPECT_TRUE(read.get().ok());
  EXPECT_EQ(PcReceive(50ms), "\x13\x11");
  EXPECT_EQ(dir_.Read("out.nc"), "%ABCDEFG%");
}

TEST_F(SimMachineTest, ReadIntoAnUncreatableFileIsAFileError) {
  SimMachine m = Machine();
  SimResult r = m.Read(dir_ / "no/such/dir/out.nc", {});
  EXPECT_EQ(r.code, kExitLineError);
  EXPECT_EQ(PcReceive(50ms), "") << "nothing is started when the file cannot be made";
}

TEST_F(SimMachineTest, CancelEndsAWaitingRead) {
  std::atomic<bool> cancel{false};
  MachineOptions o;
  o.cancel = &cancel;
  SimMachine m = Machine(o);
  auto read = std::async(std::launch::async, [&] { return m.Read(dir_ / "out.nc", {}); });
  // Gives the read time to start waiting before the flag is set.
  std::this_thread::sleep_for(50ms);
  Clock::time_point start = Clock::now();
  cancel = true;
  EXPECT_EQ(read.get().code, kExitLineError);
  // The flag ends the read as a line error within 500 ms.
  EXPECT_LT(Since(start), 500ms);
}

// --- Requests ---

TEST_F(SimMachineTest, RequestPunchesTheRequestText) {
  SimMachine m = Machine();
  ASSERT_TRUE(m.Request("O1234").ok());
  // The default request text wraps the name in parentheses between % lines, with M30 after it,
  // each line ending in CR LF.
  EXPECT_EQ(PcReceive(), "%\r\n(O1234)\r\nM30\r\n%\r\n");

  // {NAME} is replaced at each place it appears, and bracket names become bytes: [DC2] gives 0x12
  // and [DC4] gives 0x14.
  ASSERT_TRUE(m.Run({"request", "P7", "--template", "[DC2]{NAME}/{NAME}[DC4]"}).ok());
  EXPECT_EQ(PcReceive(), "\x12P7/P7\x14");

  MachineOptions iso;
  iso.code = kCodeIso;
  SimMachine isoMachine = Machine(iso);
  // The ISO machine punches the same default text through its code.
  ASSERT_TRUE(isoMachine.Request("A").ok());
  EXPECT_EQ(PcReceive(), "\xA5\x8D\x0A\x28\x41\xA9\x8D\x0A\x4D\x33\x30\x8D\x0A\xA5\x8D\x0A");
}

// --- Commands and scripts ---

TEST_F(SimMachineTest, BadCommandsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"punch"},
      {"punch", "a", "b"},
      {"punch", "a", "--nope", "1"},
      {"punch", "a", "--leader", "-1"},
      {"punch", "a", "--start"},
      {"read", "x", "--stop", "ab"},
      {"read", "x", "--stop", "none"},
      {"read", "x", "--raw"},
      {"read", "x", "--raw", "--idle", "100", "--stop", "%"},
      {"read", "x", "--start-signal", "cts"},
      {"read", "x", "--timeout", "soon"},
      {"request"},
      {"send", "[NOPE]"},
      {"expect", "OK", "--timeout", "-1"},
      {"wait", "abc"},
      {"script", "x"},
  };
  // A command whose words fail sends nothing. The read cases show that --stop none needs --idle,
  // and that --raw needs --idle and takes no --stop.
  SimMachine m = Machine();
  for (const auto& words : cases) {
    SimResult r = m.Run(words);
    EXPECT_EQ(r.code, kExitUsage) << testing::PrintToString(words);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(PcReceive(50ms), "") << "a usage error sends nothing";
}

// Every device in the peer table is reached by its command (a bad option is
// the peer's own usage error, not an unknown command), and no command is
// listed twice, which would leave the second row unreachable.
TEST_F(SimMachineTest, EveryPeerAnswersToItsCommand) {
  SimMachine m = Machine();
  std::set<std::string_view> seen;
  for (const PeerRow& peer : Peers()) {
    // insert's second is false for a command already seen.
    EXPECT_TRUE(seen.insert(peer.command).second) << peer.command;
    EXPECT_EQ(FindPeer(peer.command), &peer) << peer.command;
    // A peer given an option it does not know returns its own usage error, so the message must not
    // be the unknown-command one.
    SimResult r = m.Run({std::string(peer.command), "--no-such-option"});
    EXPECT_EQ(r.code, kExitUsage) << peer.command;
    EXPECT_EQ(r.message.find("Ukjent kommando"), std::string::npos) << r.message;
  }
  // punch is the machine's own command, not a peer.
  EXPECT_EQ(FindPeer("punch"), nullptr);
  EXPECT_EQ(PcReceive(50ms), "") << "a usage error sends nothing";
}

TEST_F(SimMachineTest, ScriptPlaysAnExchange) {
  std::string program = dir_.Write("p.nc", "%\nO5\n%\n");
  // The script skips its comment and blank line, sends 0x12 raw, waits for "READY NOW", requests
  // O5, waits 20, and punches the program with 0x14 after it.
  std::string script = dir_.Write("s.txt",
                                  "# a fetch\n"
                                  "\n"
                                  "send [DC2] --raw\n"
                                  "expect \"READY NOW\"\n"
                                  "request O5\n"
                                  "wait 20\n"
                                  "punch " +
                                      program + " --stop [DC4]\n");
  SimMachine m = Machine();
  auto run = std::async(std::launch::async, [&] { return m.RunScript(script); });
  unsigned char b;
  ASSERT_EQ(pc().ReadByte(b, 2s), SerialLine::Read::kByte);
  EXPECT_EQ(b, 0x12);
  // The noise before the expected text is passed over.
  PcSend("noise READY NOW");
  SimResult r = run.get();
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(PcReceive(), "%\r\n(O5)\r\nM30\r\n%\r\n%\nO5\n%\n\x14");
}

TEST_F(SimMachineTest, ScriptStopsAtTheFailingLineAndNamesIt) {
  struct Case {
    std::string text;
    int code;
    std::string where;
  };
  const Case cases[] = {
      {"send A\nexpect NEVER --timeout 0.2\nsend B\n", kExitTimeout, "linje 2"},
      {"send A\nsend \"unclosed\n", kExitUsage, "linje 2"},
      {"send A\n\nbogus\n", kExitUsage, "linje 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SimMachine m = Machine();
    SimResult r = m.RunScript(dir_.Write("s.txt", c.text));
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.message.find(c.where), std::string::npos) << r.message;
    EXPECT_EQ(PcReceive(50ms), "A") << "nothing after the failing line";
  }
  SimMachine m = Machine();
  // A script that cannot be read is a line error.
  EXPECT_EQ(m.RunScript(dir_ / "missing.txt").code, kExitLineError);
}

TEST_F(SimMachineTest, ExpectDecodesTheCodeUnlessRaw) {
  MachineOptions o;
  o.code = kCodeIso;
  SimMachine m = Machine(o);
  // Expect decodes ISO and finds "%G" past the xx in front of it.
  PcSend("xx\xA5\x47");  // "%G" in ISO
  EXPECT_TRUE(m.Expect("%G", 500ms).ok());
  PcSend("\xA5");
  // With raw set, Expect compares the bytes as they came, so 0xA5 does not match '%'.
  EXPECT_EQ(m.Expect("%", 100ms, true).code, kExitTimeout);
  PcSend("%");
  // A plain '%' matches a raw expect given through command words.
  EXPECT_TRUE(m.Run({"expect", "%", "--raw", "--timeout", "0.5"}).ok());
}

// Spaces and tabs separate words and quotes group them: text joined to a quote makes one word, as
// in x"y z", empty quotes give an empty word, and an unclosed quote fails.
TEST(SplitWordsTest, QuotesGroupWords) {
  std::vector<std::string> words;
  ASSERT_TRUE(SplitWords("  send \"A B\"  x\"y z\"\t--raw ", words));
  EXPECT_EQ(words, (std::vector<std::string>{"send", "A B", "xy z", "--raw"}));
  ASSERT_TRUE(SplitWords("expect \"\"", words));
  EXPECT_EQ(words, (std::vector<std::string>{"expect", ""}));
  EXPECT_FALSE(SplitWords("send \"open", words));
}

}  // namespace
}  // namespace tavo::sim
