// Memory of the program-file level with a large program: a generated
// program of the given size (bytes made as they are needed, never held
// whole) is received and stored through a channel, then sent back byte by
// byte; the peak resident memory of the process is printed after each
// phase. Run it once with a small and once with a large program and compare:
// the peak must not grow with the size of the program.
//
//   tavo_file_memory [SIZE_MB]     (default 200; 1 MB = 1,000,000 bytes)
//
// The last line reads "peak RSS <MB> MB" for the whole run. The exit code is
// 0 when the program came back as it was generated.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "channel_rig.h"
#include "channels/base/console_model.h"
#include "channels/base/status_grid.h"
#include "channels/line/line_channel.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo {
namespace {

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A milling program of size bytes (CR LF line ends), made line by line.
class ProgramSource {
 public:
  explicit ProgramSource(std::uint64_t size) : size_(size) {}

  // The next line of the program (with its line end), cut so the whole is
  // exactly size bytes; false at the end.
  bool Next(std::string& line) {
    if (produced_ >= size_) return false;
    const std::uint64_t left = size_ - produced_;
    if (n_ == 0) {
      line = "%\r\n(O1234)\r\n(BRAKETT FRESING T1)\r\n";
    } else if (left <= kTail.size()) {
      line = kTail.substr(kTail.size() - left);
    } else {
      char block[64];
      std::snprintf(block, sizeof block, "N%llu G01 X12.500 Y-3.250 Z0.5 F200",
                    static_cast<unsigned long long>(n_ * 10));
      line = block;
      if (n_ % 7 == 0) line += " (BOR)";
      line += "\r\n";
      if (n_ % 100 == 0) line += "#101=#101+1\r\nL200\r\n";
      // The last block before the end is made of blanks to fit exactly.
      const std::uint64_t room = left - kTail.size();
      if (line.size() > room) {
        if (room < 2)
          line = "\n";
        else
          line.assign(room - 2, ' ').append("\r\n");
      }
    }
    if (line.size() > left) line.resize(left);
    ++n_;
    produced_ += line.size();
    return true;
  }

 private:
  static constexpr std::string_view kTail = "M30\r\n%\r\n";
  std::uint64_t size_;
  std::uint64_t produced_ = 0;
  std::uint64_t n_ = 0;
};

// FNV-1a over a byte stream, to compare what was sent with what was made.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void Add(unsigned char b) { h = (h ^ b) * 1099511628211ull; }
};

// The channel level under test; its loop is never started, the main thread
// calls it as the channel's own thread would.
class MemoryChannel : public LineChannel {
 public:
  using LineChannel::LineChannel;

 protected:
  void Execute() override {}
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(std::uint64_t size) {
  bench::ChannelRig rig;
  std::unique_ptr<MemoryChannel> ch = rig.Create<MemoryChannel>();
  if (!ch) return 2;

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("program %g MB, peak RSS before: %.1f MB\n", mb, PeakRssMb());
  int rc = 0;

  // Reception and store, as a protocol runs them.
  auto start = std::chrono::steady_clock::now();
  ch->Files().ResetAnalysis();
  bool ok = ch->Files().OpenReceiveBuffer();
  ProgramSource source(size);
  Fnv made;
  std::string line;
  std::uint64_t received = 0;
  while (ok && source.Next(line)) {
    for (char c : line) {
      auto b = static_cast<unsigned char>(c);
      ok = ch->Files().WriteReceived(b) && ok;
      ch->Files().FeedHead(b);
      made.Add(b);
    }
    received += line.size();
  }
  bool noise = false;
  ok = ch->Files().CloseAndStore(true, static_cast<std::int64_t>(received), noise) && ok;
  std::uint64_t stored = 0;
  ok = ok && ch->Files().StoreProgram() && HostFs::FileSize("D:\\NC\\O1234.NC", stored) &&
       stored == size;
  std::printf("store:   %.2f s, peak RSS %.1f MB%s\n", Seconds(start), PeakRssMb(),
              ok ? "" : "  FAILED");
  if (!ok) rc = 1;

  // Sending it back byte by byte.
  if (ok) {
    start = std::chrono::steady_clock::now();
    ch->Files().ShowFileName("O1234.NC");
    bool binary = false, exists = false;
    ok = ch->Files().OpenProgramForSending(false, binary, exists) && exists;
    Fnv sent;
    std::uint64_t count = 0;
    unsigned char b;
    while (ok && ch->Files().NextByte(b)) {
      sent.Add(b);
      ++count;
    }
    ok = ok && !ch->Files().ReadFailed() && count == size && sent.h == made.h;
    ch->Files().CloseFile();
    std::printf("send:    %.2f s, peak RSS %.1f MB%s\n", Seconds(start), PeakRssMb(),
                ok ? "" : "  FAILED (the data differs)");
    if (!ok) rc = 1;
  }

  ch.reset();
  std::printf("peak RSS %.1f MB\n", PeakRssMb());
  return rc;
}

}  // namespace
}  // namespace tavo

int main(int argc, char** argv) {
  const double sizeMb = argc > 1 ? std::atof(argv[1]) : 200.0;
  if (sizeMb < 0.001) {
    std::fprintf(stderr, "usage: %s [SIZE_MB]\n", argv[0]);
    return 2;
  }
  int rc = tavo::Run(static_cast<std::uint64_t>(sizeMb * 1e6));
  return rc;
}
