// Two arbitrary programs compared as NC code. The first byte chooses the
// rules, the second where the rest is split into the two programs. The
// compare must never crash, hang or read out of range; a program is equal
// to itself, and equality does not depend on the order of the two.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "programs/nc_compare.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "compare invariant broken: %s\n", what);
  std::abort();
}

// A file in memory holding bytes; its path names it for the path layer.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("nc", MFD_CLOEXEC)) {
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      Fail("memfd");
  }
  ~MemoryFile() { ::close(fd_); }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using Status = tavo::NcCompareResult::Status;
  tavo::NcCompareOptions options;
  options.rules.keepBlockNumbers = data[0] & 1;
  options.rules.keepComments = data[0] & 2;
  options.rules.keepTapeCode = data[0] & 4;
  options.rules.tolerance = (data[0] & 8) ? 0.001 : 0;
  options.context = data[0] >> 6;
  options.maxEdits = (data[0] & 16) ? 8 : 2000;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = rest.size() * data[1] / 255;
  MemoryFile a(rest.substr(0, split)), b(rest.substr(split));

  std::string diff;
  auto out = [&diff](std::string_view line) {
    if (line.empty() || line.back() != '\n') Fail("a line without its end");
    diff += line;
  };
  if (tavo::CompareNcPrograms(a.Path(), a.Path(), options, out).status != Status::kEqual ||
      !diff.empty())
    Fail("a program differs from itself");
  const tavo::NcCompareResult ab = tavo::CompareNcPrograms(a.Path(), b.Path(), options, out);
  if (ab.status == Status::kFailed) Fail(ab.error.c_str());
  if (ab.status == Status::kDifferent) {
    if (ab.changedBlocks == 0 || !diff.starts_with("--- ")) Fail("a difference not shown");
  } else if (!diff.empty()) {
    Fail("output without a difference");
  }
  diff.clear();
  const tavo::NcCompareResult ba = tavo::CompareNcPrograms(b.Path(), a.Path(), options, out);
  if ((ab.status == Status::kEqual) != (ba.status == Status::kEqual)) Fail("not symmetric");
  return 0;
}
