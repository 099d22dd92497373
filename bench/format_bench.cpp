// Throughput of the file formats: one ~20 MB program converted from file to
// file by each format, as a channel does before it sends.

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/host_fs.h"
#include "programs/file_format.h"

namespace tavo {
namespace {

constexpr std::size_t kProgramBytes = 20 * 1000 * 1000;

long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env == '/' ? env : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The source program and the target, removed when the process ends.
struct Files {
  std::string source, target;
  bool ok = false;

  Files() {
    std::string stem = TempDirectory() + "/tavo-format-bench-" + std::to_string(::getpid());
    source = stem + ".NC";
    target = stem + ".TX";
    std::FILE* f = HostFs::OpenFile(source, "wb");
    if (!f) return;
    // A milling program: start line, program number, a header comment, then
    // N blocks with now and then a comment, a macro line and a subprogram
    // call.
    std::string text = "%\r\nO1234 (BRAKETT)\r\n(+ VERKTOY T1)\r\n";
    std::size_t written = 0;
    for (int n = 10; written < kProgramBytes; n += 10) {
      text += "N" + std::to_string(n) + " G01 X12.500 Y-3.250 Z0.5 F200";
      if (n % 70 == 0) text += " (BOR)";
      text += "\r\n";
      if (n % 1000 == 0) text += "#101=#101+1\r\nL200\r\n";
      if (text.size() >= 64 * 1024) {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) break;
        written += text.size();
        text.clear();
      }
    }
    text += "M30\r\n%\r\n";
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
  }
  ~Files() {
    HostFs::DeleteFile(source);
    HostFs::DeleteFile(target);
  }
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void BM_ConvertForSending(benchmark::State& state) {
  const auto format = static_cast<FileFormat>(state.range(0));
  const Files& files = TheFiles();
  std::uint64_t size = 0;
  if (!files.ok || !HostFs::FileSize(files.source, size)) {
    state.SkipWithError("cannot write the program");
    return;
  }
  FormatOptions options;
  options.startCode = "%";
  options.mainDirectory = TempDirectory() + "/";
  options.ext = ".NC";
  const long rssBefore = MaxRssKiB();
  for (auto _ : state) {
    FormatResult result = ConvertForSending(format, files.source, files.target, options);
    if (!result.ok) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["maxrss_before_KiB"] = static_cast<double>(rssBefore);
  state.counters["maxrss_after_KiB"] = static_cast<double>(MaxRssKiB());
}
// Every format that converts (STANDARD touches no file).
BENCHMARK(BM_ConvertForSending)
    ->ArgName("format")
    ->DenseRange(1, 15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tavo
