// The version store and the NC-aware compare on shop-sized data.
//
// Compare: two generated programs of COMPARE_MB, the second renumbered,
// with its numbers written with other zeros and 100 blocks changed, are
// compared (output counted, not kept); then a program with itself, and with
// an unrelated one (where the bound on the differences ends the search).
// Time and peak resident memory.
//
// Store: DISTINCT generated programs of SIZE_KB (each base program in ten
// variants that differ in a few blocks, as versions do) are put VERSIONS
// times in a random order into an empty store, so most puts are versions
// the store already has. Time per put (new and already kept), disk use of
// the store against what a copy per put would take, the start of a full
// store, prefix look-ups and a prune to half the size.
//
//   tavo_version_bench [VERSIONS] [DISTINCT] [SIZE_KB] [COMPARE_MB]
//       (default 10000 500 1024 20)
//
// The programs are made in a temporary directory (TMPDIR) that goes when
// the run ends; the sources are in the page cache when they are put.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/win1252.h"
#include "programs/nc_compare.h"
#include "programs/version_store.h"

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A milling program from a seed: blocks up to size bytes, or exactly
// blocks blocks when that is given. variant changes the feed of a few
// blocks; renumber starts the block numbers elsewhere and writes G01 for G1
// and a zero more after each coordinate; changed alters the feed of that
// many blocks spread over the program. Returns the number of blocks.
std::size_t WriteProgram(const std::string& path, std::size_t size, std::size_t blocks,
                         unsigned seed, int variant, bool renumber, int changed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(-200.0, 200.0);
  const char head[] = "%\r\nO1234 (BRAKETT)\r\n", tail[] = "M30\r\n%\r\n";
  std::fputs(head, f);
  std::size_t written = sizeof head + sizeof tail - 2, block = 0;
  const std::size_t every = changed ? std::max<std::size_t>(blocks / changed, 1) : 0;
  char line[128];
  for (;;) {
    const double x = coordinate(random), y = coordinate(random);
    const unsigned long long number = renumber ? (block + 1) * 5 + 1000 : (block + 1) * 10;
    int feed = 200 + static_cast<int>(block % 7) * 10;
    if (variant && block % 997 == static_cast<std::size_t>(variant)) feed += variant;
    if (every && block % every == every / 2) feed += 1;
    // The same values, written as another control writes them.
    int n = renumber ? std::snprintf(line, sizeof line, "N%llu G01 X%.3f0 Y%.3f0 F%d.\r\n", number,
                                     x, y, feed)
                     : std::snprintf(line, sizeof line, "N%llu G1 X%.3f Y%.3f F%d.\r\n", number, x,
                                     y, feed);
    if (blocks ? block == blocks : written + static_cast<std::size_t>(n) > size) break;
    std::fwrite(line, 1, static_cast<std::size_t>(n), f);
    written += static_cast<std::size_t>(n);
    ++block;
  }
  std::fputs(tail, f);
  std::fclose(f);
  return block;
}

struct DiskUse {
  std::uint64_t files = 0, bytes = 0, blocks = 0;
};

DiskUse Measure(const std::string& root) {
  DiskUse use;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    use.blocks += static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (S_ISREG(st.st_mode)) {
      ++use.files;
      use.bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return use;
}

void Compare(const std::string& dir, std::size_t megabytes) {
  const std::string a = dir + "/A.NC", b = dir + "/B.NC", c = dir + "/C.NC";
  const std::size_t size = megabytes * 1000 * 1000;
  const std::size_t blocks = WriteProgram(a, size, 0, 1, 0, false, 0);
  WriteProgram(b, size, blocks, 1, 0, true, 100);
  WriteProgram(c, size, 0, 2, 0, false, 0);
  std::printf("compare: two %zu MB programs, peak RSS before %.1f MB\n", megabytes, PeakRssMb());

  const struct {
    const char* what;
    const std::string& other;
  } rounds[] = {
      {"renumbered, 100 blocks changed", b},
      {"with itself", a},
      {"with another program (the bound)", c},
  };
  for (const auto& round : rounds) {
    std::uint64_t lines = 0;
    const auto start = Clock::now();
    NcCompareResult r = CompareNcPrograms(a, round.other, {}, [&](std::string_view) { ++lines; });
    std::printf("  %s: %.2f s (%.0f MB/s of both files), %s, %" PRIu64
                " lines of diff, peak RSS %.1f MB\n",
                round.what, Seconds(start), 2.0 * static_cast<double>(size) / 1e6 / Seconds(start),
                AnsiToUtf8(NcCompareSummary(r)).c_str(), lines, PeakRssMb());
  }
  fs::remove(a);
  fs::remove(b);
  fs::remove(c);
}

void Store(const std::string& dir, int versions, int distinct, std::size_t kilobytes) {
  const std::size_t size = kilobytes * 1024;
  std::vector<std::string> sources;
  auto start = Clock::now();
  for (int i = 0; i < distinct; ++i) {
    sources.push_back(dir + "/P" + std::to_string(i) + ".NC");
    WriteProgram(sources.back(), size, 0, static_cast<unsigned>(100 + i / 10), i % 10, false, 0);
  }
  std::printf("store: %d distinct programs of %zu KB made in %.1f s\n", distinct, kilobytes,
              Seconds(start));

  const std::string root = dir + "/versjoner";
  VersionStore store(root);
  std::string error, hash;
  if (!store.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  std::mt19937 random(33);
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  double newSeconds = 0, keptSeconds = 0;
  int newPuts = 0, keptPuts = 0;
  std::vector<std::string> hashes;
  start = Clock::now();
  for (int i = 0; i < versions; ++i) {
    // Every program once first, then at random.
    const std::string& source = sources[static_cast<std::size_t>(i < distinct ? i : pick(random))];
    const bool isNew = i < distinct;
    const auto one = Clock::now();
    if (!store.Put(source, hash, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    (isNew ? newSeconds : keptSeconds) += Seconds(one);
    ++(isNew ? newPuts : keptPuts);
    if (isNew) hashes.push_back(hash);
  }
  const double total = Seconds(start);
  const DiskUse use = Measure(root);
  std::printf(
      "  %d puts in %.1f s (%.0f puts/s): new %.2f ms each (%d), already kept %.2f ms "
      "each (%d)\n",
      versions, total, versions / total, 1000 * newSeconds / std::max(newPuts, 1), newPuts,
      1000 * keptSeconds / std::max(keptPuts, 1), keptPuts);
  std::printf("  disk: %" PRIu64
              " versions, %.1f MB of content, %.1f MB on disk; a copy per "
              "put would be %.1f MB\n",
              use.files, static_cast<double>(use.bytes) / 1e6,
              static_cast<double>(use.blocks) / 1e6, static_cast<double>(size) * versions / 1e6);

  start = Clock::now();
  VersionStore again(root);
  again.Start(error);
  std::printf("  start of the full store: %.1f ms\n", 1000 * Seconds(start));

  start = Clock::now();
  std::string found;
  int lookups = 0;
  for (const std::string& h : hashes) {
    again.Find(h.substr(0, 8), found);
    ++lookups;
  }
  std::printf("  look-up by 8 digits: %.3f ms each\n", 1000 * Seconds(start) / lookups);

  start = Clock::now();
  VersionStore::PruneResult pruned = again.Prune(
      {0, use.bytes / 2}, [](const std::string&) { return false; },
      std::chrono::system_clock::now());
  std::printf("  prune to half: %zu removed, %zu kept (%.1f MB) in %.1f ms\n", pruned.removed,
              pruned.kept, static_cast<double>(pruned.keptBytes) / 1e6, 1000 * Seconds(start));
}

}  // namespace
}  // namespace tavo

int main(int argc, char** argv) {
  auto arg = [&](int i, long def) { return argc > i ? std::strtol(argv[i], nullptr, 10) : def; };
  const long versions = arg(1, 10000), distinct = arg(2, 500), kilobytes = arg(3, 1024),
             compareMb = arg(4, 20);
  if (versions < 1 || distinct < 1 || distinct > versions || kilobytes < 1 || compareMb < 1) {
    std::fprintf(stderr, "usage: %s [VERSIONS] [DISTINCT] [SIZE_KB] [COMPARE_MB]\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-version-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  tavo::Compare(dir, static_cast<std::size_t>(compareMb));
  tavo::Store(dir, static_cast<int>(versions), static_cast<int>(distinct),
              static_cast<std::size_t>(kilobytes));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
