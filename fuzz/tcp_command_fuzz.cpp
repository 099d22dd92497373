// Arbitrary bytes as TCP command lines: the fields a command takes always
// put the line back together, and every command line gets a reply without
// crashing, against a machine table of three machines.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "servers/tcp/tcp_commands.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tcp command invariant broken: %s\n", what);
  std::abort();
}

// The UI thread is the caller's own.
class InlineUi : public tavo::UiThread {
 public:
  bool Sync(std::function<void()> fn) override {
    fn();
    return true;
  }
  bool Post(std::function<void()> fn) override {
    fn();
    return true;
  }
  TimerId StartTimer(std::chrono::milliseconds, bool, std::function<void()>) override { return 0; }
  void StopTimer(TimerId) override {}
  bool IsUiThread() const override { return true; }
};

class Host : public tavo::TcpCommandHost {
 public:
  Host() {
    for (int r = 1; r <= 3; ++r) grid_.SetCell(r, 0, "M" + std::to_string(r));
  }
  tavo::StatusGrid& Grid() override { return grid_; }
  tavo::MachineTable& Records() override { return records_; }
  int MachineCount() const override { return 3; }
  bool ChannelActive(int) const override { return false; }
  bool ChannelRunning(int) const override { return false; }
  void RestartSoon(int) override {}
  bool StartFtpTransfer(int) override { return false; }

 private:
  tavo::StatusGrid grid_;
  tavo::MachineTable records_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  for (std::size_t n = 1; n <= 4; ++n) {
    auto f = tavo::TcpCommands::Fields(line, n);
    if (f.size() != n) Fail("wrong field count");
    std::string joined = f[0];
    for (std::size_t i = 1; i < n && joined.size() < line.size(); ++i) joined += ";" + f[i];
    if (joined != line) Fail("fields do not give the line back");
  }
  // Only commands that stay in memory: ini and directory commands read the
  // file system.
  static InlineUi ui;
  static Host host;
  static tavo::TcpCommands commands(ui, host);
  std::string verb = line.substr(0, line.find(';'));
  for (const char* safe : {"KONTAKT", "STATUS", "MASKIN", "MASKINER", "RESULTAT"})
    if (verb == safe) commands.Execute(line);
  return 0;
}
