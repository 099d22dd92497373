// Tool data: writing a 1 000-tool table in each dialect family, and storing
// presetter measurements into one register. A register keeps its records
// sorted by shifting the greater ones one place on, so a store in front of n
// records costs n reads and writes; the store benchmarks show how that grows
// with the register's size (worst case: a new smallest tool).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/host_fs.h"
#include "programs/tool_protocol.h"
#include "tools/tool_register.h"
#include "tools/tool_table.h"

namespace tavo {
namespace {

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env == '/' ? env : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// An ini file of its own: the registers read their extensions from it.
void UseBenchIni() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string ini = TempDirectory() + "/tavo-tool-bench-" + std::to_string(::getpid()) + ".ini";
  if (std::FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs("[Program]\n", f);
    std::fclose(f);
  }
  Configuration c;
  c.iniFileName = ini;
  c.dataDir = TempDirectory() + "/";
  SetConf(c);
}

std::string Stem() {
  UseBenchIni();
  return TempDirectory() + "/tavo-tool-bench-" + std::to_string(::getpid());
}

// A register of n tools (1..n), written in key order.
void FillRegister(const std::string& file, int n, bool lathe) {
  HostFs::DeleteFile(file);
  for (int t = 1; t <= n; ++t) {
    if (lathe) {
      LatheToolRecord r;
      r.number = t;
      r.x = t * 0.5;
      r.z = 100 + t * 0.001;
      r.noseRadius = 0.4;
      StoreToolRecord(file, r);
    } else {
      MillToolRecord r;
      r.number = t;
      r.length = 100 + t * 0.001;
      r.radius = t % 10;
      StoreToolRecord(file, r);
    }
  }
}

void BM_WriteTable(benchmark::State& state, ToolDialect dialect, const char* name) {
  ToolTableJob job;
  job.protocol.dialect = dialect;
  job.protocol.name = name;
  job.protocol.limit = 1000;
  job.protocol.pockets = dialect == ToolDialect::kFanuc ? 500 : 0;
  job.protocol.mult = dialect == ToolDialect::kFanuc ? 1000 : 1;
  job.protocol.decimals = dialect == ToolDialect::kFanuc ? 0 : 3;
  const bool lathe = job.protocol.Lathe();
  job.registerFile = Stem() + (lathe ? ".TDT" : ".TDM");
  job.nominalFile = Stem() + (lathe ? ".TRN" : ".MIL");
  job.tableFile = Stem() + ".TXT";
  FillRegister(job.registerFile, 1000, lathe);
  for (auto _ : state) {
    ToolTableResult r = WriteToolTable(job);
    if (!r.ok) state.SkipWithError("the table was not written");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  HostFs::DeleteFile(job.registerFile);
  HostFs::DeleteFile(job.tableFile);
}

BENCHMARK_CAPTURE(BM_WriteTable, Standard, ToolDialect::kStandard, "STANDARD")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTable, SimpleMill, ToolDialect::kPhilipsFres, "PHILIPSFRES")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTable, HeidenhainToolT, ToolDialect::kHeidenhain426, "HEIDENHAIN426")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTable, Fanuc, ToolDialect::kFanuc, "FANUC")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTable, Siemens840DMill, ToolDialect::kSiemens840DFres, "SIEMENS840DFRES")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTable, Lathe, ToolDialect::kSiemensDrei, "SIEMENSDREI")
    ->Unit(benchmark::kMillisecond);

// One measurement stored into a register of range(0) tools: appended after
// the last (the common case) or in front of the first (every record moves).
void BM_Store(benchmark::State& state, bool front) {
  const int n = static_cast<int>(state.range(0));
  const std::string file = Stem() + ".TDM", prepared = Stem() + "-PREPARED.TDM";
  // Tools 2..n+1, so that tool 1 goes in front of all of them.
  HostFs::DeleteFile(prepared);
  for (int t = 2; t <= n + 1; ++t) {
    MillToolRecord m;
    m.number = t;
    StoreToolRecord(prepared, m);
  }
  HostFs::CopyFile(prepared, file, false);
  MillToolRecord r;
  r.length = 123.456;
  r.radius = 5;
  int next = n + 2;
  for (auto _ : state) {
    if (front) {
      state.PauseTiming();
      HostFs::CopyFile(prepared, file, false);
      state.ResumeTiming();
      r.number = 1;
    } else {
      r.number = next++;
    }
    if (!StoreToolRecord(file, r)) state.SkipWithError("store failed");
  }
  HostFs::DeleteFile(file);
  HostFs::DeleteFile(prepared);
}

BENCHMARK_CAPTURE(BM_Store, Append, false)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Store, InFront, true)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// 1 000 presetter measurements into one register, in random-ish order.
void BM_ThousandMeasurements(benchmark::State& state) {
  const std::string file = Stem() + ".TDM";
  for (auto _ : state) {
    state.PauseTiming();
    HostFs::DeleteFile(file);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      MillToolRecord r;
      r.number = 1 + (i * 7919) % 1000;
      r.length = 100 + i;
      if (!StoreToolRecord(file, r)) state.SkipWithError("store failed");
    }
  }
  HostFs::DeleteFile(file);
}
BENCHMARK(BM_ThousandMeasurements)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavo

BENCHMARK_MAIN();
