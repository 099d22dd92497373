/*
 * Tests the termios serial line against a pseudo-terminal: the line opens the slave side, and the
 * Pty helper plays the machine on the master, sending bytes and reading what the line wrote. The
 * fixture opens a line before each test and skips when no pseudo-terminal can be made. ApplyWith
 * starts every change from default LineSettings, so each Apply replaces all earlier choices. Tests
 * cover time-outs, buffering and Available, XON/XOFF, NUL dropping, settings as tcgetattr on the
 * master reports them, refused settings, hang-up, opening errors and the text for missing
 * permission.
 */
#include "platform/termios_line.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/control_chars.h"
#include "platform/serial_line.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal: the line under test opens the slave, the test plays the
// machine on the master.
class Pty {
 public:
  // posix_openpt, grantpt and unlockpt must all succeed before the slave can be opened, and
  // ptsname_r gives its path; on any failure the master is closed, so ok() reports false.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      Close();
      return;
    }
    path_ = name;
  }
  ~Pty() { Close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& path() const { return path_; }

  // write may take only part of the bytes, so this loops on the rest; ASSERT_GT on failure returns
  // from this function only, not from the test.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // What the line sent, up to want bytes or until nothing comes for timeout.
  std::string Receive(size_t want, std::chrono::milliseconds timeout = 300ms) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master_, POLLIN, 0};
      // Each wait gets the full timeout afresh, so the total can exceed it while bytes keep
      // coming.
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
      char buf[4096];
      // Reads no more than is still wanted, leaving the rest queued for a later Receive.
      ssize_t n = ::read(master_, buf, std::min(sizeof buf, want - got.size()));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // Closing the master is how a test hangs up the other end; calling it again does nothing.
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

class TermiosLineTest : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body; the ASSERT below fails the test if the slave cannot
    // be opened.
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    std::string error;
    line = OpenTermiosLine(pty.path(), error);
    ASSERT_TRUE(line) << error;
  }

  // Applies the defaults changed by change.
  void ApplyWith(const std::function<void(LineSettings&)>& change) {
    LineSettings s;
    change(s);
    ASSERT_TRUE(line->Apply(s)) << line->LastError();
  }

  // All the line hands out until it stays quiet for 100 ms.
  std::string ReadAll() {
    std::string got;
    unsigned char b;
    // Stops on the first result that is not a byte, which 100 ms of silence, a time-out or an
    // error gives.
    while (line->ReadByte(b, 100ms) == SerialLine::Read::kByte)
      got += static_cast<char>(b);
    return got;
  }

  long WriteText(std::string_view text, std::chrono::milliseconds timeout = 200ms) {
    return line->Write(reinterpret_cast<const unsigned char*>(text.data()), text.size(), timeout);
  }

  Pty pty;
  std::unique_ptr<SerialLine> line;
};

// The baud-rate detection must know a pseudo-terminal, which takes every
// rate alike; a link to one counts, a plain file and a simulated line do not.
TEST(PseudoTerminal, IsKnownDirectlyAndThroughALink) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  test::TempDir dir;
  const std::string link = dir / "ttyMaskin";
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  const std::string file = dir.Write("fil", "x");
  struct Case {
    std::string device;
    bool pseudo;
  } cases[] = {{pty.path(), true},
               {link, true},
               {file, false},
               {"sim:linje", false},
               {dir / "mangler", false}};
  // dir / "mangler" is never created, so that case is a path that does not exist.
  for (const auto& c : cases)
    EXPECT_EQ(IsPseudoTerminal(c.device), c.pseudo) << c.device;
}

TEST_F(TermiosLineTest, ReadWaitsForTheTimeOutWhenNothingComes) {
  unsigned char b = 0;
  auto start = Clock::now();
  EXPECT_EQ(line->ReadByte(b, 150ms), SerialLine::Read::kTimeout);
  auto waited = Clock::now() - start;
  // At least the 150 ms asked for; the upper bound leaves room for a slow machine.
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1000ms);

  // A zero time-out only looks.
  start = Clock::now();
  EXPECT_EQ(line->ReadByte(b, 0ms), SerialLine::Read::kTimeout);
  EXPECT_LT(Clock::now() - start, 50ms);
}

TEST_F(TermiosLineTest, BytesArriveInOrderOneAtATime) {
  std::string sent;
  // i * 7 % 256 walks every byte value, since 7 and 256 share no factor, over 3000 bytes.
  for (int i = 0; i < 3000; ++i)
    sent += static_cast<char>(i * 7 % 256);
  pty.Send(sent);

  // Everything is counted as waiting, whether still in the driver or
  // already taken into the line's buffer.
  for (int i = 0; i < 100 && line->Available() < sent.size(); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(line->Available(), sent.size());
  unsigned char b;
  // Taking one byte lowers Available by exactly one, wherever the rest is held.
  ASSERT_EQ(line->ReadByte(b, 100ms), SerialLine::Read::kByte);
  EXPECT_EQ(b, static_cast<unsigned char>(sent[0]));
  EXPECT_EQ(line->Available(), sent.size() - 1);

  EXPECT_EQ(ReadAll(), sent.substr(1));
  EXPECT_EQ(line->Available(), 0u);
}

TEST_F(TermiosLineTest, AReadWaitsForABytePartWayThroughTheTimeOut) {
  // The byte is sent 50 ms into a 1000 ms read, which must return as soon as it arrives, well
  // under 800 ms.
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    pty.Send("Q");
  });
  unsigned char b = 0;
  auto start = Clock::now();
  ASSERT_EQ(line->ReadByte(b, 1000ms), SerialLine::Read::kByte);
  EXPECT_LT(Clock::now() - start, 800ms);
  EXPECT_EQ(b, 'Q');
  later.get();
}

TEST_F(TermiosLineTest, WrittenBytesReachTheOtherEnd) {
  // DSR output flow control must not hold output on a line without modem
  // lines.
  for (bool dsrOutFlow : {false, true}) {
    SCOPED_TRACE(dsrOutFlow ? "DSR flow" : "no flow control");
    ApplyWith([&](LineSettings& s) { s.dsrOutFlow = dsrOutFlow; });
    std::string text = "%\nO1000\nG0 X10\n%\n" + std::string(500, 'x');
    EXPECT_EQ(WriteText(text), static_cast<long>(text.size()));
    EXPECT_EQ(pty.Receive(text.size()), text);
  }
  // A zero-length write with a null pointer returns 0, not an error.
  EXPECT_EQ(line->Write(nullptr, 0, 10ms), 0);
}

TEST_F(TermiosLineTest, AWriteNobodyTakesReturnsWhatWentWithinTheTimeOut) {
  // The master never reads: the pseudo-terminal's queue fills up.
  std::string big(256 * 1024, 'G');
  auto start = Clock::now();
  // The master never drains, so the write must stop at its 100 ms time-out with a count above zero
  // and below the 256 KiB offered.
  long written = WriteText(big, 100ms);
  auto took = Clock::now() - start;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<long>(big.size()));
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1000ms);
}

TEST_F(TermiosLineTest, PurgeDropsWaitingInput) {
  pty.Send("ABCDEF");
  unsigned char b;
  ASSERT_EQ(line->ReadByte(b, 200ms), SerialLine::Read::kByte);  // the rest is buffered
  pty.Send("GHI");                                               // and this in the driver
  // Gives GHI time to reach the driver, so the purge has to clear both the line's buffer and the
  // driver's queue.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(line->Purge(true, false));
  EXPECT_EQ(line->Available(), 0u);
  EXPECT_EQ(line->ReadByte(b, 50ms), SerialLine::Read::kTimeout);

  pty.Send("J");
  EXPECT_EQ(ReadAll(), "J");
  // The other combinations of input and output succeed too, even with nothing to purge.
  EXPECT_TRUE(line->Purge(true, true));
  EXPECT_TRUE(line->Purge(false, true));
  EXPECT_TRUE(line->Purge(false, false));
}

TEST_F(TermiosLineTest, XoffFromTheMachineHoldsOutputUntilXon) {
  ApplyWith([](LineSettings& s) { s.xonXoffOut = true; });
  // The marker after XOFF is read only once XOFF has been taken in; XOFF
  // itself is not handed out.
  pty.Send(std::string{static_cast<char>(kXoff), 'm'});
  EXPECT_EQ(ReadAll(), "m");

  // While held, a write returns 0 bytes, not -1, once its time-out has passed.
  EXPECT_EQ(WriteText("N10 G1", 100ms), 0);
  EXPECT_EQ(pty.Receive(1, 50ms), "");

  // XON, like XOFF, is taken in and not handed out; 'n' shows it has been read.
  pty.Send(std::string{static_cast<char>(kXon), 'n'});
  EXPECT_EQ(ReadAll(), "n");
  EXPECT_EQ(WriteText("N20 G1"), 6);
  EXPECT_EQ(pty.Receive(6), "N20 G1");
}

TEST_F(TermiosLineTest, WithoutXonXoffTheCharactersAreData) {
  pty.Send(std::string{static_cast<char>(kXoff), 'm', static_cast<char>(kXon)});
  EXPECT_EQ(ReadAll(), (std::string{static_cast<char>(kXoff), 'm', static_cast<char>(kXon)}));
  EXPECT_EQ(WriteText("ok"), 2);
  EXPECT_EQ(pty.Receive(2), "ok");
}

TEST_F(TermiosLineTest, SendXonSendsTheXonCharacterAndResumesHeldOutput) {
  // Characters of the machine's own choosing.
  ApplyWith([](LineSettings& s) {
    // 0x05 and 0x06 replace the default XON and XOFF characters in both directions.
    s.xonXoffOut = s.xonXoffIn = true;
    s.xonChar = 0x05;
    s.xoffChar = 0x06;
  });
  pty.Send("\x06m");
  EXPECT_EQ(ReadAll(), "m");
  EXPECT_EQ(WriteText("held", 100ms), 0);

  // SendXon writes the configured XON character and releases the output held since the machine
  // sent 0x06.
  EXPECT_TRUE(line->SendXon());
  EXPECT_EQ(pty.Receive(1), "\x05");
  EXPECT_EQ(WriteText("sent"), 4);
  EXPECT_EQ(pty.Receive(4), "sent");
  // The old default XOFF is plain data now.
  pty.Send("\x13");
  EXPECT_EQ(ReadAll(), "\x13");
}

TEST_F(TermiosLineTest, NulBytesAreDroppedOnlyWhenAskedFor) {
  // The length is given because the literal would otherwise end at the first NUL.
  const std::string sent("A\0B\0\0C\0", 7);
  struct Case {
    bool nulDiscard;
    std::string expected;
  } cases[] = {{false, sent}, {true, "ABC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nulDiscard);
    ApplyWith([&](LineSettings& s) { s.nulDiscard = c.nulDiscard; });
    pty.Send(sent);
    // Each round applies fresh settings: nulDiscard is off in the first round and on in the
    // second.
    EXPECT_EQ(ReadAll(), c.expected);
  }
  // Only NULs: nothing to hand out, the read times out.
  pty.Send(std::string(3, '\0'));
  unsigned char b;
  EXPECT_EQ(line->ReadByte(b, 100ms), SerialLine::Read::kTimeout);
}

TEST_F(TermiosLineTest, TurningNulDiscardOnDropsNulsAlreadyTakenIn) {
  pty.Send(std::string("X\0Y\0", 4));
  unsigned char b;
  ASSERT_EQ(line->ReadByte(b, 200ms), SerialLine::Read::kByte);
  EXPECT_EQ(b, 'X');
  // X has been handed out, but Y and the NULs may already sit in the line's buffer; Apply must
  // filter those too.
  ApplyWith([](LineSettings& s) { s.nulDiscard = true; });
  EXPECT_EQ(ReadAll(), "Y");
}

TEST_F(TermiosLineTest, AppliedSettingsReachTheDriver) {
  ApplyWith([](LineSettings& s) {
    s.baud = 115200;
    s.stopBits = 2;
    s.ctsOutFlow = true;
    s.xonXoffIn = true;
    s.xonChar = 0x01;
    s.xoffChar = 0x02;
  });
  // On a pseudo-terminal the master reports the slave's settings.
  termios t;
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  // CLOCAL and CREAD are set even though the settings do not mention them.
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  // Only input flow control was asked for, so IXON stays off while IXOFF is on.
  EXPECT_FALSE(t.c_iflag & IXON);
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
  // Raw: no echo, no line editing, no output translation.
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR));
  EXPECT_EQ(line->Settings().baud, 115200);

  // RTS handshake alone also means the driver's RTS/CTS.
  ApplyWith([](LineSettings& s) { s.rts = LineSettings::Control::kHandshake; });
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  // Stop bits are back to one because ApplyWith starts from the defaults again.
  EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST_F(TermiosLineTest, RefusedSettingsLeaveTheLineAsItWas) {
  // A pseudo-terminal runs 8 bits without parity only; a real UART takes
  // 7 bits and parity, so these fail here for the device, not the values.
  struct Case {
    const char* name;
    std::function<void(LineSettings&)> change;
    const char* errorPart;
  } cases[] = {
      {"7 bits", [](LineSettings& s) { s.dataBits = 7; }, "databiter"},
      {"even parity", [](LineSettings& s) { s.parity = 'E'; }, "paritet"},
      {"odd parity", [](LineSettings& s) { s.parity = 'o'; }, "paritet"},
      {"7E1", [](LineSettings& s) { s.dataBits = 7, s.parity = 'E'; }, "databiter"},
      {"unknown baud", [](LineSettings& s) { s.baud = 12345; }, "12345"},
      {"no bits", [](LineSettings& s) { s.dataBits = 9; }, "databiter"},
      {"bad parity", [](LineSettings& s) { s.parity = 'M'; }, "paritet"},
      {"3 stop bits", [](LineSettings& s) { s.stopBits = 3; }, "stoppbiter"},
  };
  // 19200 is the state each refused Apply must leave, both in the line's settings and in the
  // driver.
  ApplyWith([](LineSettings& s) { s.baud = 19200; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSettings s;
    c.change(s);
    EXPECT_FALSE(line->Apply(s));
    // Every refusal reports EINVAL, and the text names the setting that failed, or the rejected
    // baud value itself.
    EXPECT_EQ(line->LastErrorCode(), EINVAL);
    EXPECT_NE(line->LastError().find(c.errorPart), std::string::npos) << line->LastError();
    EXPECT_EQ(line->Settings().baud, 19200);
    EXPECT_EQ(line->Settings().dataBits, 8);
    termios t;
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  }
  // The line still works after all the refusals.
  EXPECT_EQ(WriteText("still"), 5);
  EXPECT_EQ(pty.Receive(5), "still");
}

TEST(TermiosLineBaud, UsualRatesMapToTheirConstants) {
  struct Case {
    int baud;
    bool ok;
    speed_t speed;
  } cases[] = {{50, true, B50},           {110, true, B110},       {300, true, B300},
               {9600, true, B9600},       {115200, true, B115200}, {921600, true, B921600},
               {4000000, true, B4000000}, {0, false, B0},          {9601, false, B0},
               {-9600, false, B0},        {5000000, false, B0}};
  // BaudConstant returns false for 0, negative rates, 9601 and 5000000; speed is checked only when
  // it succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    speed_t speed = B0;
    EXPECT_EQ(TermiosLine::BaudConstant(c.baud, speed), c.ok);
    if (c.ok) {
      EXPECT_EQ(speed, c.speed);
    }
  }
}

TEST_F(TermiosLineTest, APseudoTerminalHasNoModemLinesOrErrorCounters) {
  int bits = -1;
  EXPECT_FALSE(line->ModemStatus(bits));
  // A failed ModemStatus leaves an error text behind.
  EXPECT_FALSE(line->LastError().empty());
  EXPECT_FALSE(line->SetRts(false));
  EXPECT_FALSE(line->SetDtr(true));
  // Apply takes no offence at the missing lines, whatever it asks of them.
  ApplyWith([](LineSettings& s) {
    s.rts = LineSettings::Control::kDisabled;
    s.dtr = LineSettings::Control::kHandshake;
  });
  // Break is the one control here that succeeds on a pseudo-terminal.
  EXPECT_TRUE(line->SetBreak(true));
  EXPECT_TRUE(line->SetBreak(false));
  // Nothing has gone wrong, so no error flag is set.
  EXPECT_FALSE(line->TakeErrors().Any());
}

TEST_F(TermiosLineTest, TheOtherEndClosingEndsAReadWithAnError) {
  pty.Send("XY");
  unsigned char b;
  ASSERT_EQ(line->ReadByte(b, 200ms), SerialLine::Read::kByte);
  EXPECT_EQ(b, 'X');

  // The master is closed from another thread 50 ms later, while Y is still to be read.
  auto hangUp = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    pty.Close();
  });
  // What was taken in before is still handed out.
  ASSERT_EQ(line->ReadByte(b, 200ms), SerialLine::Read::kByte);
  EXPECT_EQ(b, 'Y');
  auto start = Clock::now();
  // The hang-up must end this read with kError well before its 2000 ms run out.
  EXPECT_EQ(line->ReadByte(b, 2000ms), SerialLine::Read::kError);
  EXPECT_LT(Clock::now() - start, 1500ms);
  hangUp.get();
  EXPECT_EQ(line->LastError(), "Linjen er borte");
  // TakeErrors clears the io flag, so the second call sees it unset.
  EXPECT_TRUE(line->TakeErrors().io);
  EXPECT_FALSE(line->TakeErrors().io);

  // It stays an error, for reading and writing.
  EXPECT_EQ(line->ReadByte(b, 50ms), SerialLine::Read::kError);
  EXPECT_EQ(WriteText("lost", 50ms), -1);
  EXPECT_FALSE(line->LastError().empty());
}

TEST(TermiosLineOpen, FailsForWhatIsNoUsableLine) {
  struct Case {
    const char* path;
    const char* reason;
  } cases[] = {{"/dev/finnes-ikke-tty", "Enheten /dev/finnes-ikke-tty finnes ikke"},
               {"/dev/null", "/dev/null er ikke en seriell linje"},
               {"", "Ingen enhet er oppgitt for linjen"}};
  // Each failure has its own text: a missing path, a device that is no serial line, and an empty
  // path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(OpenTermiosLine(c.path, error), nullptr);
    EXPECT_EQ(error, c.reason);
  }
  // A missing device is not created.
  EXPECT_NE(::access("/dev/finnes-ikke-tty", F_OK), 0);
}

TEST(TermiosLineOpen, ALineIsOpenedOnceAtATime) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
  std::string error;
  auto first = OpenTermiosLine(pty.path(), error);
  ASSERT_TRUE(first) << error;
  // The first line still holds the device, so a second open fails with the in-use text.
  auto second = OpenTermiosLine(pty.path(), error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error,
            "Linjen " + pty.path() + " er i bruk av en annen prosess (eller en annen kanal)");

  // Releasing the first line frees the device for a new open.
  first.reset();
  error.clear();
  auto again = OpenTermiosLine(pty.path(), error);
  EXPECT_TRUE(again) << error;
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// No permission: the text names the group that would give it, when the
// group may read and write the device; otherwise it says the group may not.
TEST(TermiosLineOpen, NoPermissionNamesTheGroupThatWouldGiveIt) {
  // mkdtemp replaces the X's with a unique name and creates the directory.
  char dir[] = "/tmp/tavo-perm-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/ttyX";
  // No open is attempted: OpenFailureText is handed the path and an error code, and the file
  // supplies a mode and a group.
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  char buf[4096];
  group gr, *grp = nullptr;
  // The group is looked up from the file's gid, so the expected text uses whatever group the file
  // got when it was created.
  ASSERT_EQ(::getgrgid_r(st.st_gid, &gr, buf, sizeof buf, &grp), 0);
  ASSERT_NE(grp, nullptr);
  const std::string groupName = gr.gr_name;
  // With 0660 the group may read and write, giving the first text; 0600 and 0640 leave the group
  // without that, giving the second.
  struct Case {
    mode_t mode;
    std::string part;
  } cases[] = {
      {0660, " m\xE5 v\xE6re med i gruppen " + groupName},
      {0600, ": enheten er ikke \xE5pen for gruppen " + groupName},
      {0640, ": enheten er ikke \xE5pen for gruppen " + groupName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // EACCES and EPERM must both give the same texts.
    for (int code : {EACCES, EPERM}) {
      std::string text = OpenFailureText(path, code);
      EXPECT_TRUE(text.starts_with("Ingen tilgang til " + path)) << text;
      EXPECT_NE(text.find(c.part), std::string::npos) << text;
    }
  }
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace tavo
