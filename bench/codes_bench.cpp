// Throughput of the code tables, the bracket notation and whole-file
// conversion between codes.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/char_codes.h"
#include "core/code_stream.h"
#include "core/notation.h"

namespace tavo {
namespace {

// Each in-memory benchmark works on one buffer of 1 MiB, so SetBytesProcessed turns into MiB per
// second.
constexpr std::size_t kMiB = 1024 * 1024;

// NC program text with a sprinkling of control and eight-bit bytes.
std::string MixedBytes(std::size_t n, unsigned seed = 42) {
  // With r % 10 == 0, about one byte in ten is r >> 8 cut to a char, which can be any value from 0
  // to 255, NUL and eight-bit bytes included; the rest are picked from this line. The fixed seed
  // gives the same input on every run.
  static const std::string kLine = "N120 G01 X12.500 Y-3.250 Z0.5 F200 (DRILL)\r\n";
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    unsigned r = rng();
    s[i] = (r % 10 == 0) ? static_cast<char>(r >> 8) : kLine[(r >> 8) % kLine.size()];
  }
  return s;
}

// ru_maxrss is the peak resident size in kilobytes on Linux; being a peak, it can only grow during
// the run.
long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ToMachine(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  std::string buffer = MixedBytes(kMiB);
  for (auto _ : state) {
    ConvertToMachine(type, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_ToMachine)->Arg(kCodeIso)->Arg(kCodeEia);

void BM_FromMachine(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  std::string buffer = MixedBytes(kMiB);
  for (auto _ : state) {
    ConvertFromMachine(type, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_FromMachine)->Arg(kCodeIso)->Arg(kCodeAsciiIso)->Arg(kCodeEiaIso);

void BM_VisibleText(benchmark::State& state) {
  const std::string input = MixedBytes(kMiB);
  for (auto _ : state) {
    std::string shown = VisibleText(input);
    benchmark::DoNotOptimize(shown.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_VisibleText);

// The shown text is copied on every iteration because TranslateNotation takes a modifiable string;
// the copy is timed along with it.
void BM_TranslateNotation(benchmark::State& state) {
  const std::string shown = VisibleText(MixedBytes(kMiB));
  for (auto _ : state) {
    std::string text = shown;
    benchmark::DoNotOptimize(TranslateNotation(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shown.size()));
}
BENCHMARK(BM_TranslateNotation);

// A 100 MB file under /tmp, unlinked at once so it goes when the process does.
int LargeInputFile() {
  // The static lambda builds the file once for all runs of the benchmark, and a failure stays -1
  // for later runs too. One hundred chunks of 1,000,000 bytes, each seeded with its index, make
  // 100,000,000 bytes.
  static int fd = [] {
    char path[] = "/tmp/tavo-codes-bench-XXXXXX";
    int f = mkstemp(path);
    if (f < 0) return -1;
    unlink(path);
    for (unsigned chunk = 0; chunk < 100; ++chunk) {
      std::string block = MixedBytes(1000 * 1000, chunk);
      if (write(f, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        close(f);
        return -1;
      }
    }
    return f;
  }();
  return fd;
}

void BM_ConvertCodeStream(benchmark::State& state) {
  const int in = LargeInputFile();
  const int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0) {
    state.SkipWithError("cannot create the input file or open /dev/null");
    return;
  }
  // Every iteration rewinds the input to offset 0, so each pass converts the whole file.
  const off_t size = lseek(in, 0, SEEK_END);
  const long rssBefore = MaxRssKiB();
  std::string error;
  for (auto _ : state) {
    lseek(in, 0, SEEK_SET);
    if (!ConvertCodeStream(in, out, kCodeIso, kCodeEia, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  close(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  // Comparing the peak resident size before and after shows whether the stream conversion holds
  // the 100 MB file in memory: growth near the input size would show it held whole.
  state.counters["maxrss_before_KiB"] = static_cast<double>(rssBefore);
  state.counters["maxrss_after_KiB"] = static_cast<double>(MaxRssKiB());
}
BENCHMARK(BM_ConvertCodeStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavo
