// Cost of writing one byte to a channel's traffic log.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "channels/base/channel.h"
#include "core/config.h"

namespace {

class BenchChannel : public tavo::Channel {
 public:
  using Channel::Channel;

 protected:
  void Execute() override {}
};

void BM_TrafficLogByte(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "tavo-logging-bench";
  std::filesystem::create_directories(dir);
  std::string ini = dir + "/Tavo.ini";
  // An ini file with Logging=True, installed with SetConf together with a log directory in the
  // same temporary directory, before the channel is made.
  std::FILE* f = std::fopen(ini.c_str(), "w");
  std::fputs("[Program]\nLogging=True\n", f);
  std::fclose(f);
  tavo::Configuration c;
  c.iniFileName = ini;
  c.logDir = dir + "/";
  tavo::SetConf(c);
  {
    BenchChannel channel(1, tavo::ChannelLinks{});
    const std::string line = "N10 G01 X12.5 Y-3.25 F200\r\n";
    size_t i = 0;
    for (auto _ : state) {
      // Cycles through one program line by index modulo its 27 bytes, so the 28th call starts
      // again at 'N'.
      channel.Context().LogChar(tavo::ChannelContext::kReceived,
                                static_cast<unsigned char>(line[i++ % line.size()]));
    }
    channel.ChannelStopped();
    // One byte is logged per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
  }
  // The channel's block has closed before this, so the channel is gone when its log directory is
  // deleted.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TrafficLogByte);

}  // namespace
