/*
 * Drives ConvertCodeStream, which reads bytes from one descriptor, recodes them from one character
 * code to another and writes them to a second descriptor, returning false with an error text on
 * failure. The fixture wraps regular files in a temporary directory. Pattern supplies the input,
 * and Expected builds the byte-by-byte result from ToMachine and FromMachine that the stream
 * output is compared with. Other tests point the converter at a directory, /dev/full, a
 * non-blocking pipe and pipes whose calls a signal interrupts, checking that short writes, EAGAIN
 * and EINTR lose no byte. Where the converter would block it runs in its own thread, and closing
 * its write end is what lets the reading side see end of file.
 */
#include "core/code_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/char_codes.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::string_literals;

// Bytes 0..255 over and over, shuffled so neighbouring bytes differ.
std::string Pattern(std::size_t n) {
  // 97 is odd, so i*97 runs through all 256 bytes within each block of 256. Adding i/256 shifts
  // each block by one, so blocks never repeat: i = 1 gives 97, and i = 256 gives 1.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 97 + i / 256) & 0xFF);
  return s;
}

// The reference result reads each byte in code from and sends it in code to, the same composition
// RecodeTable is checked against.
std::string Expected(std::string s, int from, int to) {
  for (char& c : s)
    c = static_cast<char>(ToMachine(to, FromMachine(from, c)));
  return s;
}

// Reads until end of file, retrying only EINTR. Any other error returns what was read so far, so
// callers compare the whole output instead of relying on a status.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, n);
    else if (n == 0 || errno != EINTR)
      return out;
  }
}

// Converts a file in the temporary directory to another file there.
class CodeStreamFile : public ::testing::Test {
 protected:
  // Writes the input to in.nc, opens out.nc truncated, runs the conversion and reads the result
  // back after both descriptors are closed. A failed open is recorded as a failure but still
  // passed on.
  bool Convert(std::string_view input, int from, int to, std::string& output, std::string& error) {
    int in = open(dir_.Write("in.nc", input).c_str(), O_RDONLY);
    int out = open((dir_ / "out.nc").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    bool ok = ConvertCodeStream(in, out, from, to, error);
    close(in);
    close(out);
    output = dir_.Read("out.nc");
    return ok;
  }

  test::TempDir dir_;
};

// Reading ISO, 0xC7 and 0x31 have five and three one bits, so both fail parity and become '?'.
// Going to EIA, the lower-case x and the newline have no code and become 0x2A. An empty file
// converts to an empty file.
TEST_F(CodeStreamFile, ConvertsBetweenCodes) {
  struct Case {
    int from, to;
    std::string in, out;
  } cases[] = {
      {kCodeAscii, kCodeIso, "%\nG1 X5\r\n",
       "\xA5\nG\xB1\xA0\xD8"
       "5\x8D\n"},
      {kCodeIso, kCodeAscii,
       "\xA5\nG\xB1\xA0\xD8"
       "5\x8D\n",
       "%\nG1 X5\r\n"},
      {kCodeIso, kCodeAscii, "\xC7\x31", "??"},  // parity errors
      {kCodeEia, kCodeAscii, "\x67\x01\x3E\x37\x15\x80", "G1 X5\r"},
      {kCodeAscii, kCodeEia, "G1 x5\r\n", "\x67\x01\x3E\x2A\x15\x80\x2A"},
      {kCodeIsoAscii, kCodeSoftIso, "\x13\x93"s, "\x13\x13"s},
      {kCodeAscii, kCodeAscii, "\0\xFF\x80"s, "\0\xFF\x80"s},
      {kCodeIso, kCodeEia, "", ""},
  };
  for (const auto& c : cases) {
    // error starts as "old", so a successful conversion must also clear it.
    std::string output, error = "old";
    EXPECT_TRUE(Convert(c.in, c.from, c.to, output, error)) << error;
    EXPECT_EQ(output, c.out) << c.from << " to " << c.to;
    EXPECT_EQ(error, "");
  }
}

TEST_F(CodeStreamFile, FileLongerThanTheBufferIsConvertedWhole) {
  // Several whole buffers and a part, so every buffer boundary is crossed.
  std::string input = Pattern(3 * kCodeStreamBufferSize + 7);
  // Two pairs, so both an EIA reader and an EIA-or-ISO writer meet every buffer boundary.
  for (auto [from, to] : {std::pair{kCodeEia, kCodeIso}, std::pair{kCodeIso, kCodeEiaIso}}) {
    std::string output, error;
    ASSERT_TRUE(Convert(input, from, to, output, error)) << error;
    // The size is checked first, so a dropped or repeated buffer shows up as a length mismatch
    // before the content comparison.
    ASSERT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == Expected(input, from, to)) << from << " to " << to;
  }
}

TEST(CodeStream, ReportsReadAndWriteErrors) {
  test::TempDir dir;
  std::string error;

  // A directory opened read-only cannot be read as data, so the conversion fails at its first
  // read.
  int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  int devNull = open("/dev/null", O_WRONLY);
  EXPECT_FALSE(ConvertCodeStream(directory, devNull, kCodeIso, kCodeIso, error));
  EXPECT_EQ(error.rfind("Lesefeil: ", 0), 0u) << error;
  // The read-error prefix alone is 10 characters, so this demands an explanation after it.
  EXPECT_GT(error.size(), 10u);
  close(directory);
  close(devNull);

  int in = open(dir.Write("in.nc", "G1 X5\n").c_str(), O_RDONLY);
  // /dev/full accepts the open but fails every write, giving the write-error case. Its prefix is
  // 12 characters, so the size check again demands text after it.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(ConvertCodeStream(in, full, kCodeAscii, kCodeIso, error));
  EXPECT_EQ(error.rfind("Skrivefeil: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 12u);
  close(in);
  close(full);
}

// A pipe pair whose ends are closed when the test ends.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  // -1 marks a closed end, so the destructor closes only the ends the test has not already closed.
  int fd[2] = {-1, -1};
};

TEST(CodeStream, NonBlockingOutputGetsEveryByte) {
  // The output pipe fills up: writes come back short or with EAGAIN.
  test::TempDir dir;
  // One MiB is far more than a pipe holds, so many writes meet a full pipe.
  std::string input = Pattern(1024 * 1024);
  int in = open(dir.Write("in.nc", input).c_str(), O_RDONLY);
  Pipe out;
  // Only the write end is non-blocking, so the converter gets EAGAIN or short writes once the pipe
  // is full, while the reader blocks normally.
  fcntl(out.fd[1], F_SETFL, fcntl(out.fd[1], F_GETFL) | O_NONBLOCK);

  std::string error;
  bool ok = false;
  // The converter runs in its own thread because it would fill the pipe with nobody reading.
  // Closing the write end afterwards gives the reader end of file.
  std::thread converter([&] {
    ok = ConvertCodeStream(in, out.fd[1], kCodeAscii, kCodeIso, error);
    out.CloseWrite();
  });
  std::string output;
  char buf[1000];  // smaller than the pipe, so the writer keeps running into a full pipe
  for (;;) {
    ssize_t n = read(out.fd[0], buf, sizeof buf);
    // Zero means the converter has closed its end, and the loop ends there.
    if (n <= 0) break;
    output.append(buf, n);
  }
  converter.join();
  close(in);
  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(output == Expected(input, kCodeAscii, kCodeIso));
}

// The handler does nothing; it exists only so SIGUSR1 interrupts blocked calls instead of ending
// the process.
void IgnoreSignal(int) {}

TEST(CodeStream, InterruptedCallsAreResumed) {
  // A handler installed without SA_RESTART makes blocked reads and writes
  // return EINTR or a short count.
  struct sigaction action {
  }, old{};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  Pipe in, out;
  std::string input = Pattern(512 * 1024);
  std::string error;
  // done stops the signals once the converter has finished, so none is sent while it has nothing
  // left to interrupt.
  std::atomic<bool> done = false;
  bool ok = false;
  std::thread converter([&] {
    ok = ConvertCodeStream(in.fd[0], out.fd[1], kCodeEia, kCodeAscii, error);
    out.CloseWrite();
    ReadAll(in.fd[0]);  // after a failure, lets the feeder finish
    done = true;
  });
  // Sends SIGUSR1 to the converter thread once a millisecond, up to times, so the signal lands
  // while the thread is blocked in read or write.
  auto interrupt = [&](int times) {
    for (int i = 0; i < times && !done; ++i) {
      pthread_kill(converter.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  interrupt(20);  // the converter waits for input
  // Writes the input in as many calls as the pipe takes, retrying EINTR. It then closes the write
  // end so the converter sees end of file.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < input.size();) {
      ssize_t n = write(in.fd[1], input.data() + at, input.size() - at);
      if (n > 0)
        at += n;
      else if (errno != EINTR)
        break;
    }
    in.CloseWrite();
  });
  interrupt(20);  // the converter waits for room in the full output pipe
  std::string output;
  // ReadAll retries EINTR, so the reader returns only at end of file, after the converter closes
  // its write end.
  std::thread reader([&] { output = ReadAll(out.fd[0]); });
  interrupt(50);
  feeder.join();
  reader.join();
  converter.join();
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(output == Expected(input, kCodeEia, kCodeAscii));
}

}  // namespace
}  // namespace tavo
