// Throughput of the program-file level of a channel: the head analysis of a
// reception, the text copy, storing a received program (with its backups)
// and reading a program for sending, byte by byte and line by line; the
// store and the send also with a transfer journal, which hashes every byte
// stored or sent.
//
// One channel of machine 1 serves every benchmark. Its drive D lies in a
// temporary directory that goes when the run ends; a manual clock makes the
// status pauses of the channel take no time, so the figures are those of the
// file handling alone.

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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
#include "core/win1252.h"
#include "programs/head_buffer.h"
#include "programs/name_rules.h"
#include "programs/name_settings.h"
#include "programs/text_copy.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo {
namespace {

constexpr std::size_t kProgramBytes = 20 * 1000 * 1000;

long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A milling program of about size bytes: start line, program name, a header
// comment, then N blocks with now and then a comment, a macro line and a
// subprogram call, and the end. lineEnd separates the lines.
std::string MakeProgram(std::size_t size, const std::string& lineEnd) {
  std::string text;
  text.reserve(size + 128);
  for (const char* line : {"%", "(O1234)", "(BRAKETT FRESING T1)"})
    text.append(line).append(lineEnd);
  std::string tail;
  for (const char* line : {"M30", "%"})
    tail.append(line).append(lineEnd);
  for (int n = 10; text.size() + tail.size() < size; n += 10) {
    text.append("N").append(std::to_string(n)).append(" G01 X12.500 Y-3.250 Z0.5 F200");
    if (n % 70 == 0) text += " (BOR)";
    text += lineEnd;
    if (n % 1000 == 0) text.append("#101=#101+1").append(lineEnd).append("L200").append(lineEnd);
  }
  return text + tail;
}

// The channel level under test; its loop is never started, the benchmark
// thread calls it as the channel's own thread would.
class BenchChannel : public LineChannel {
 public:
  using LineChannel::LineChannel;

 protected:
  void Execute() override {}
};

// A journal that takes the records and keeps only their number: what a
// channel pays for its journal (the hash of every byte stored or sent),
// without a database.
class CountingJournal : public TransferJournal {
 public:
  void Record(TransferRecord) override { ++records; }
  std::atomic<long> records{0};
};

// The channel of the benchmarks and the programs it sends and copies.
class Rig {
 public:
  Rig() : rig_("BackupFiles=2\r\n") {
    channel_ = rig_.Create<BenchChannel>();
    journaled_ = rig_.Create<BenchChannel>(&journal_);
    crlf_ = MakeProgram(kProgramBytes, "\r\n");
    ok_ = rig_.Ok() && channel_ && bench::WriteWholeFile(Root() + "/d/NC/BIG.NC", crlf_) &&
          bench::WriteWholeFile(Root() + "/d/LF.NC", MakeProgram(kProgramBytes, "\n"));
  }
  ~Rig() {
    channel_.reset();
    journaled_.reset();
  }

  bool Ok() const { return ok_; }
  BenchChannel& Channel() { return *channel_; }
  // The same channel with a journal.
  BenchChannel& Journaled() { return *journaled_; }
  long Records() const { return journal_.records; }
  const std::string& Root() const { return rig_.Root(); }
  // The 20 MB program with CR LF line ends, as a machine sends it.
  const std::string& Program() const { return crlf_; }

 private:
  bench::ChannelRig rig_;
  CountingJournal journal_;
  std::unique_ptr<BenchChannel> channel_, journaled_;
  std::string crlf_;
  bool ok_ = false;
};

Rig* theRig = nullptr;

// The analysis of a full head as a channel does it with the default
// settings: a print request, a fetch request, then the name of the program
// to store.
std::string AnalyseHead(const std::string& head, const NameSettings& settings) {
  const std::string upper = AnsiUpper(head);
  NameResult r = RecogniseProgramName(settings.rule, NameMode::kPrint, upper,
                                      InputsFor(settings, NameMode::kPrint));
  if (r.found) return r.name;
  r = RecogniseProgramName(settings.rule, NameMode::kFetch, upper,
                           InputsFor(settings, NameMode::kFetch));
  if (r.name != kNoName) return r.name;
  return RecogniseProgramName(settings.rule, NameMode::kStore, upper,
                              InputsFor(settings, NameMode::kStore))
      .name;
}

// Every received byte is offered to the head; the head takes bytes until it
// is full (MaxHent, 100 by default) and is then analysed. The figure is per
// byte of the reception, so a long program spends most bytes on the check
// that the head is full.
void BM_HeadAnalysis(benchmark::State& state) {
  const std::string text = theRig->Program().substr(0, static_cast<std::size_t>(state.range(0)));
  const NameSettings settings;
  std::string name;
  for (auto _ : state) {
    HeadBuffer head(100, "");
    for (char c : text) {
      // The channel offers each byte in a call of its own; keep the compiler
      // from seeing that a full head stays full.
      benchmark::DoNotOptimize(head);
      if (!head.Full() && head.Feed(static_cast<unsigned char>(c)))
        name = AnalyseHead(head.Text(), settings);
    }
    benchmark::DoNotOptimize(name);
  }
  if (name != "O1234") state.SkipWithError(("wrong name " + name).c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Little more than the head itself, a short program and a long one.
BENCHMARK(BM_HeadAnalysis)->ArgName("bytes")->Arg(128)->Arg(4 * 1024)->Arg(1024 * 1024);

// The same through the channel: FeedHead for every byte, the analysis
// showing the name in the status grid (a call on the UI thread).
void BM_ChannelFeedHead(benchmark::State& state) {
  const std::string text = theRig->Program().substr(0, static_cast<std::size_t>(state.range(0)));
  BenchChannel& ch = theRig->Channel();
  for (auto _ : state) {
    ch.Files().ResetAnalysis();
    for (char c : text)
      ch.Files().FeedHead(static_cast<unsigned char>(c));
  }
  if (ch.Files().CurrentName() != "O1234.NC")
    state.SkipWithError(("wrong name " + ch.Files().CurrentName()).c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChannelFeedHead)->ArgName("bytes")->Arg(4 * 1024)->Arg(1024 * 1024)->UseRealTime();

// The text copy from file to file, with the line ends made CR LF (NUL
// dropped) from LF-only text, and raw.
void BM_CopyTextData(benchmark::State& state) {
  const bool normalise = state.range(0) != 0;
  const std::string source = theRig->Root() + "/d/LF.NC";
  const std::string target = theRig->Root() + "/d/COPY.NC";
  std::uint64_t size = 0;
  if (!HostFs::FileSize(source, size)) {
    state.SkipWithError("no source");
    return;
  }
  TextCopyOptions options;
  options.normaliseLineEnds = normalise;
  options.dropNul = normalise;
  for (auto _ : state) {
    std::FILE* in = HostFs::OpenFile(source, "rb");
    std::FILE* out = HostFs::OpenFile(target, "wb");
    bool ok = in && out &&
              CopyTextData(
                  in,
                  [out](std::string_view bytes) {
                    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
                  },
                  options);
    if (in) std::fclose(in);
    if (out) ok = std::fclose(out) == 0 && ok;
    if (!ok) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  std::uint64_t copied = 0;
  HostFs::FileSize(target, copied);
  HostFs::DeleteFile(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["target_MB"] = static_cast<double>(copied) / 1e6;
}
BENCHMARK(BM_CopyTextData)
    ->ArgName("normalise")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole reception: every byte to the receive buffer and the head, then
// the analysis and the store under O1234.NC with two backups rotating.
void BM_Store(benchmark::State& state) {
  BenchChannel& ch = state.range(0) != 0 ? theRig->Journaled() : theRig->Channel();
  const std::string& text = theRig->Program();
  const long rssBefore = MaxRssKiB();
  // The two phases apart: taking in the bytes, and closing and storing.
  std::chrono::duration<double, std::milli> receiving{}, storing{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ch.Files().ResetAnalysis();
    bool ok = ch.Files().OpenReceiveBuffer();
    for (char c : text) {
      ch.Files().WriteReceived(static_cast<unsigned char>(c));
      ch.Files().FeedHead(static_cast<unsigned char>(c));
    }
    const auto received = std::chrono::steady_clock::now();
    bool noise = false;
    ok = ch.Files().CloseAndStore(true, static_cast<std::int64_t>(text.size()), noise) && ok;
    receiving += received - start;
    storing += std::chrono::steady_clock::now() - received;
    if (!ok || !ch.Files().StoreProgram() || ch.Files().CurrentName() != "O1234.NC") {
      state.SkipWithError(("the store failed: " + ch.Files().CurrentName()).c_str());
      break;
    }
  }
  if (!HostFs::FileExists("D:\\NC\\O1234.NC")) state.SkipWithError("nothing stored");
  // The older versions kept: the .Bak and two numbered ones, all there once
  // four stores have run.
  int backups = 0;
  for (const char* name : {"D:\\NC\\O1234.Bak", "D:\\NC\\O1234.001", "D:\\NC\\O1234.002"})
    backups += HostFs::FileExists(name) ? 1 : 0;
  state.counters["backups"] = backups;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["maxrss_growth_KiB"] = static_cast<double>(MaxRssKiB() - rssBefore);
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["receive_ms"] = benchmark::Counter(receiving.count(), perIteration);
  state.counters["store_ms"] = benchmark::Counter(storing.count(), perIteration);
}
BENCHMARK(BM_Store)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Sending the program in the file-name field: opened, then delivered byte
// by byte (0) or line by line (1) to its end.
void BM_ReadForSending(benchmark::State& state) {
  const bool lines = state.range(0) != 0;
  BenchChannel& ch = state.range(1) != 0 ? theRig->Journaled() : theRig->Channel();
  const std::int64_t size = static_cast<std::int64_t>(theRig->Program().size());
  const long rssBefore = MaxRssKiB();
  for (auto _ : state) {
    ch.Files().ShowFileName("BIG.NC");
    bool binary = false, exists = false;
    if (!ch.Files().OpenProgramForSending(false, binary, exists) || !exists) {
      state.SkipWithError("cannot open the program");
      break;
    }
    std::int64_t delivered = 0;
    if (lines) {
      std::string line;
      while (ch.Files().ReadLine(line))
        delivered += static_cast<std::int64_t>(line.size()) + 2;
    } else {
      unsigned char b;
      while (ch.Files().NextByte(b))
        ++delivered;
    }
    ch.Files().CloseFile();
    if (delivered != size) {
      state.SkipWithError(("delivered " + std::to_string(delivered)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["maxrss_growth_KiB"] = static_cast<double>(MaxRssKiB() - rssBefore);
}
BENCHMARK(BM_ReadForSending)
    ->ArgNames({"lines", "journal"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tavo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rc = 0;
  {
    tavo::Rig rig;
    if (rig.Ok()) {
      tavo::theRig = &rig;
      benchmark::RunSpecifiedBenchmarks();
      tavo::theRig = nullptr;
    } else {
      std::fprintf(stderr, "cannot set up the channel in %s\n", rig.Root().c_str());
      rc = 1;
    }
  }
  benchmark::Shutdown();
  return rc;
}
